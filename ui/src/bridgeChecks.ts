// Checks of the shell bridge that the start page runs once and shows.
import { hostInfo, invoke } from "./shell";

export type CheckState = "wait" | "ok" | "fail";
export interface CheckResult {
  name: string;
  state: CheckState;
  detail: string;
}

const show = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value));

function within<T>(promise: Promise<T>, ms: number): Promise<{ settled: true; value?: T; error?: unknown } | { settled: false }> {
  return Promise.race([
    promise.then(
      (value) => ({ settled: true as const, value }),
      (error: unknown) => ({ settled: true as const, error }),
    ),
    new Promise<{ settled: false }>((resolve) => setTimeout(() => resolve({ settled: false }), ms)),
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
    const value = await invoke("fetch_quotes", {});
    report({ name: "fetch_quotes", state: "fail", detail: `resolved ${show(value)}` });
  } catch (error) {
    report({ name: "fetch_quotes", state: typeof error === "string" ? "ok" : "fail", detail: show(error) });
  }

  // A message with a token other than this page's must never be answered.
  const handler = (window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(m: string): Promise<unknown> }> } })
    .webkit?.messageHandlers?.tidewell;
  if (!handler) return;
  {
    const forged = handler.postMessage(JSON.stringify({ v: 1, token: "forged", cmd: "plugin:app|version", args: {} }));
    const outcome = await within(forged, 500);
    const answered = outcome.settled && outcome.value !== undefined && outcome.value !== null;
    report({ name: "forged token", state: answered ? "fail" : "ok", detail: answered ? `answered ${show(outcome)}` : "dropped" });
  }

  // Leaving the app pages is refused: the page is still here afterwards.
  const before = location.href;
  location.assign("tidewell://elsewhere/");
  await new Promise((resolve) => setTimeout(resolve, 300));
  report({ name: "navigation away", state: location.href === before ? "ok" : "fail", detail: location.href === before ? "refused" : location.href });
}
