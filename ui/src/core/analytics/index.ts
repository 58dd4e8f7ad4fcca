// The page's analytics, wired to the browser, the shell and the account client (which the frame connects at start,
// so that this layer does not import it).
import { emit, isInHost, listen } from "../../shell";
import { createAnalytics } from "./analytics";
import { pageStorage } from "../pageStorage";

export interface AnalyticsAccount {
  userId: () => string | null;
  accessToken: () => string | null;
  apiBase: () => string;
}

let account: AnalyticsAccount | null = null;

export function connectAnalyticsAccount(next: AnalyticsAccount): void {
  account = next;
}

const connected = (): AnalyticsAccount => {
  if (!account) throw new Error("analytics: no account client connected");
  return account;
};

const storage = (kind: "sessionStorage") => () => {
  try {
    return window[kind];
  } catch {
    return null;
  }
};

export const isTickerPage = () => new URLSearchParams(window.location.search).get("view") === "ticker";

export const analytics = createAnalytics({
  local: pageStorage,
  session: storage("sessionStorage"),
  now: () => Date.now(),
  fetch: (url, init) => window.fetch(url, init),
  randomUUID: () => globalThis.crypto?.randomUUID?.(),
  isTicker: isTickerPage,
  emit: (event, payload) => emit(event, payload),
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  userId: () => account?.userId() ?? null,
  accessToken: () => account?.accessToken() ?? null,
  apiBase: () => connected().apiBase(),
  platformText: () => `${navigator.platform} ${navigator.userAgent}`,
  shellVersion: () =>
    isInHost() ? import("../../shell/app").then((m) => m.getVersion()) : Promise.reject(new Error("not in host")),
  buildVersion: (import.meta.env.VITE_TIDEWELL_VERSION as string | undefined) ?? "dev",
  isOnline: () => navigator.onLine !== false,
  win: window,
  doc: document,
});

export const {
  trackEvent,
  trackOncePerSession,
  trackWatchlistAdd,
  setAnalyticsPage,
  startAnalytics,
  flushAnalytics,
  listenForwardedEvents,
} = analytics;
