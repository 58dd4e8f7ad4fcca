// Checks of the shell bridge that the start page runs once and shows.
import { sleep } from "./core/timers";
import { emitTo, hostInfo, invoke, listen } from "./shell";
import * as program from "./shell/program";

export type CheckState = "wait" | "ok" | "fail";
export interface CheckResult {
  name: string;
  state: CheckState;
  detail: string;
}

const show = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value));

function within<T>(
  promise: Promise<T>,
  ms: number,
): Promise<{ settled: true; value?: T; error?: unknown } | { settled: false }> {
  return Promise.race([
    promise.then(
      (value) => ({ settled: true as const, value }),
      (error: unknown) => ({ settled: true as const, error }),
    ),
    sleep(ms).then(() => ({ settled: false as const })),
  ]);
}

export async function runBridgeChecks(report: (result: CheckResult) => void): Promise<void> {
  const info = hostInfo();
  if (!info) {
    report({ name: "host", state: "fail", detail: "not running inside the desktop shell" });
    return;
  }
  report({ name: "host", state: "ok", detail: `${info.label} on ${info.platform}, shell ${info.shellVersion}` });

  try {
    report({ name: "plugin:app|version", state: "ok", detail: show(await invoke("plugin:app|version")) });
  } catch (error) {
    report({ name: "plugin:app|version", state: "fail", detail: show(error) });
  }

  // An own command with its required argument left out: the command table answers with its argument error.
  try {
    const value = await program.fetchQuotes({} as program.FetchQuotesArgs);
    report({ name: program.COMMANDS.fetchQuotes, state: "fail", detail: `resolved ${show(value)}` });
  } catch (error) {
    report({
      name: program.COMMANDS.fetchQuotes,
      state: typeof error === "string" ? "ok" : "fail",
      detail: show(error),
    });
  }

  // A message with a token other than this page's must never be answered.
  const handler = (
    window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(m: string): Promise<unknown> }> } }
  ).webkit?.messageHandlers?.tidewell;
  if (!handler) return;
  {
    const forged = handler.postMessage(JSON.stringify({ v: 1, token: "forged", cmd: "plugin:app|version", args: {} }));
    const outcome = await within(forged, 500);
    const answered = outcome.settled && outcome.value !== undefined && outcome.value !== null;
    report({
      name: "forged token",
      state: answered ? "fail" : "ok",
      detail: answered ? `answered ${show(outcome)}` : "dropped",
    });
  }

  // Leaving the app pages is refused: the page is still here afterwards.
  const before = location.href;
  location.assign("tidewell://elsewhere/");
  await sleep(300);
  report({
    name: "navigation away",
    state: location.href === before ? "ok" : "fail",
    detail: location.href === before ? "refused" : location.href,
  });
  await outsideWithoutClick(report);

  if (info.label === "main") await runDesktopChecks(report);
}

// Outside addresses that no click asked for: a frame, a script's navigation, a script's form post, a script's click
// on a link and a window opened without a click. Each is refused and opens nothing on the desktop (the shell's log
// shows each refusal); only the page's "outside link", clicked by a user, opens.
const REFUSED_OUTSIDE = ["frame", "assign", "form", "scripted-click", "open"].map(
  (p) => `https://refused.invalid/${p}`,
);

async function outsideWithoutClick(report: (result: CheckResult) => void): Promise<void> {
  const before = location.href;
  const [frameUrl, assignUrl, formUrl, clickUrl, openUrl] = REFUSED_OUTSIDE;
  const frame = document.createElement("iframe");
  frame.hidden = true;
  frame.src = frameUrl;
  const form = document.createElement("form");
  form.method = "post";
  form.action = formUrl;
  form.hidden = true;
  const link = document.createElement("a");
  link.href = clickUrl;
  link.hidden = true;
  document.body.append(frame, form, link);
  // One at a time: a navigation of the page replaces one still pending.
  for (const go of [
    () => location.assign(assignUrl),
    () => form.submit(),
    () => link.click(),
    () => window.open(openUrl),
  ]) {
    go();
    await sleep(300);
  }
  frame.remove();
  form.remove();
  link.remove();
  report({
    name: "outside navigations without a click",
    state: location.href === before ? "ok" : "fail",
    detail: location.href === before ? "refused" : location.href,
  });
}

// The desktop commands, from the main window only: the monitors, the ticker window (fed one security when its page
// is ready, so that it sizes itself), transparency and an alert toast whose click wakes this page, which then drains
// the pending navigations, closes the ticker and turns close-to-tray on.
async function runDesktopChecks(report: (result: CheckResult) => void): Promise<void> {
  const attempt = async (name: string, run: () => Promise<unknown>) => {
    try {
      report({ name, state: "ok", detail: show(await run()) });
    } catch (error) {
      report({ name, state: "fail", detail: show(error) });
    }
  };
  await listen("notification-navigation-wakeup", () => {
    void attempt("pending navigations", async () => {
      const pending = await program.listPendingNotificationNavigations();
      for (const p of pending) await program.ackPendingNotificationNavigation({ notificationId: p.notificationId });
      await program.setTickerWindow({ visible: false });
      await program.setCloseToTray({ enabled: true });
      return pending.map((p) => p.notificationId);
    });
  });
  await listen("ticker:ready", () => {
    const stocks = [{ code: "600519", name: "贵州茅台", changePercent: 1.25 }];
    emitTo("ticker", "ticker:data", { stocks, intervalMs: 3000 }).catch(() => undefined);
  });
  await attempt("plugin:window|available_monitors", () => invoke("plugin:window|available_monitors"));
  await attempt(program.COMMANDS.setTickerWindow, () => program.setTickerWindow({ visible: true, x: 100, y: 100 }));
  await attempt(program.COMMANDS.setWindowAlpha, () => program.setWindowAlpha({ alpha: 0.5 }));
  await attempt(program.COMMANDS.sendAlertNotification, () =>
    program.sendAlertNotification({
      title: "贵州茅台 突破 1700.00",
      body: "<b>价格 & 涨幅</b>",
      focusOnClick: true,
      navigation: {
        ownerUserId: "u-1",
        code: "600519",
        name: "贵州茅台",
        market: "sh",
        price: 1700.5,
        changePercent: 1.25,
        triggeredAt: "2024-03-15T09:30:00+08:00",
      },
    }),
  );
}
