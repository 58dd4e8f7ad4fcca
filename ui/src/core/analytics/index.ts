// The page's analytics, wired to the browser, the shell and the account client (which the frame hands in when it
// builds it, so that this layer does not import it). Built once per window at boot; views reach it through the
// services provider (`useAnalytics`).
import { emit, isInHost, listen } from "../../shell";
import { createAnalytics, type Analytics } from "./analytics";
import { systemClock } from "../clock";
import { pageStorage } from "../pageStorage";
import { useService } from "../servicesContext";

export type { Analytics } from "./analytics";

export interface AnalyticsAccount {
  userId: () => string | null;
  accessToken: () => string | null;
  apiBase: () => string;
}

const storage = (kind: "sessionStorage") => () => {
  try {
    return window[kind];
  } catch {
    return null;
  }
};

export const isTickerPage = () => new URLSearchParams(window.location.search).get("view") === "ticker";

export const createBrowserAnalytics = (account: AnalyticsAccount): Analytics =>
  createAnalytics({
    local: pageStorage,
    session: storage("sessionStorage"),
    now: () => systemClock.now(),
    monotonic: () => systemClock.monotonic(),
    fetch: (url, init) => window.fetch(url, init),
    randomUUID: () => globalThis.crypto?.randomUUID?.(),
    isTicker: isTickerPage,
    emit: (event, payload) => emit(event, payload),
    listen: (event, handler) => listen(event, (message) => handler(message.payload)),
    userId: () => account.userId(),
    accessToken: () => account.accessToken(),
    apiBase: () => account.apiBase(),
    platformText: () => `${navigator.platform} ${navigator.userAgent}`,
    shellVersion: () =>
      isInHost() ? import("../../shell/app").then((m) => m.getVersion()) : Promise.reject(new Error("not in host")),
    buildVersion: (import.meta.env.VITE_TIDEWELL_VERSION as string | undefined) ?? "dev",
    isOnline: () => navigator.onLine !== false,
    win: window,
    doc: document,
  });

// The window's analytics, from the services provider.
export const useAnalytics = (): Analytics => useService("analytics");
