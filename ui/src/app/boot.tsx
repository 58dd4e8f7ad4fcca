// Start of the page: the ticker window or the main application, the per-launch services of the main window,
// and the routes by which an escaping error ends in the launch-error page.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { makeUuid } from "../core/analytics/analytics";
import { ServicesProvider } from "../core/servicesContext";
import { setTraceId, subscribeTelemetry } from "../core/telemetry";
import { createTimerSet } from "../core/timers";
import { AuthStateBridge } from "../auth/AuthStateBridge";
import { App } from "./App";
import { createServices, createWindowBasics } from "./compositionRoot";
import { installDragRegions } from "./dragRegions";
import { installGlobalHandlers, showLaunchError, tickerFailure, type LaunchErrorDeps } from "./launchError";
import { TickerApp, tickerEnv } from "../ticker/TickerApp";

const TOKEN_WAIT_MS = 2000;
const closeWindow = () => import("../shell/window").then((m) => m.getCurrentWindow().close());

export interface BootOptions {
  win?: Window;
  doc?: Document;
  // Pages other than the two windows' own, chosen by a query flag (the shell's bridge checks).
  extraPages?: Record<string, () => ReactNode>;
}

export function boot({ win = window, doc = document, extraPages = {} }: BootOptions = {}): void {
  const query = new URLSearchParams(win.location.search);
  const isTicker = query.get("view") === "ticker";
  // Both windows have an account client and analytics (the ticker's forwards its events to the main window).
  const { auth, analytics } = createWindowBasics();
  const deps: LaunchErrorDeps = { doc, isTicker: () => isTicker, track: analytics.trackEvent, closeWindow };
  const fail = (error: unknown) => showLaunchError(error, deps);
  installGlobalHandlers(win, fail);
  installDragRegions(doc);

  const extra = Object.keys(extraPages).find((flag) => query.has(flag));
  try {
    const container = doc.getElementById("root");
    if (!container) throw new Error("root element missing");
    const root = createRoot(container, { onUncaughtError: (error) => fail(error) });
    if (isTicker) {
      doc.documentElement.setAttribute("data-view", "ticker");
      root.render(<TickerApp env={tickerEnv(analytics.trackEvent)} />);
      return;
    }
    if (extra) {
      root.render(<StrictMode>{extraPages[extra]()}</StrictMode>);
      return;
    }
    setTraceId(makeUuid(() => globalThis.crypto?.randomUUID?.()));
    const services = createServices({ auth, analytics });
    subscribeTelemetry(services.bus);
    // The access token comes from the secret store; the first usage events wait for it (at most a moment), so that
    // they carry the signed-in user. The frame does not wait: it paints at once and shows what depends on the
    // account once the account state is known.
    const tokenWait = createTimerSet();
    const tokenLoaded = Promise.race([services.auth.ready(), tokenWait.sleep(TOKEN_WAIT_MS)]).finally(() =>
      tokenWait.dispose(),
    );
    root.render(
      <StrictMode>
        <ServicesProvider services={services}>
          <AuthStateBridge />
          <App />
        </ServicesProvider>
      </StrictMode>,
    );
    void tokenLoaded.then(() => analytics.startAnalytics({ isColdStart: true })).catch(fail);
  } catch (error) {
    if (isTicker) tickerFailure(error, deps);
    else fail(error);
  }
}
