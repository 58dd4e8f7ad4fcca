// What an error that escapes does to the page: the main window shows the launch-error page; the ticker window
// closes itself.

export function launchErrorReason(message: string): string {
  const m = message.toLowerCase();
  if (m.includes("resizeobserver")) return "resize_observer";
  if (m.includes("network") || m.includes("fetch")) return "network";
  if (m.includes("module") || m.includes("import")) return "module_load";
  if (m.includes("root")) return "root_missing";
  return "unknown";
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  try {
    return String(error);
  } catch {
    return "unknown error";
  }
}

export interface LaunchErrorDeps {
  doc: Document;
  isTicker: () => boolean;
  track: (event: string, props?: Record<string, unknown>) => void;
  closeWindow: () => Promise<unknown>;
}

export function tickerFailure(error: unknown, deps: Pick<LaunchErrorDeps, "doc" | "closeWindow">): void {
  console.error("[ticker] bootstrap failed, closing ticker window:", error);
  const root = deps.doc.getElementById("root");
  if (root) root.replaceChildren();
  Promise.resolve()
    .then(() => deps.closeWindow())
    .catch((closeError: unknown) => console.error("[ticker] close failed:", closeError));
}

export function showLaunchError(error: unknown, deps: LaunchErrorDeps): void {
  if (deps.isTicker()) {
    tickerFailure(error, deps);
    return;
  }
  const message = errorMessage(error);
  try {
    deps.track("launch_error", { reason: launchErrorReason(message) });
  } catch {
    // the page below matters more than the event
  }
  const root = deps.doc.getElementById("root");
  if (!root) return;
  const doc = deps.doc;
  const page = doc.createElement("div");
  page.className = "launch-error";
  page.style.cssText =
    "position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:#111827;color:#f9fafb;" +
    "font-family:system-ui,-apple-system,'Segoe UI',sans-serif;padding:24px;box-sizing:border-box;";
  const section = doc.createElement("section");
  section.style.cssText = "max-width:320px;line-height:1.6;";
  const heading = doc.createElement("h1");
  heading.style.cssText = "font-size:18px;margin:0 0 8px;";
  heading.textContent = "Tidemark启动失败";
  const paragraph = doc.createElement("p");
  paragraph.style.cssText = "font-size:14px;color:#d1d5db;margin:0;word-break:break-word;";
  paragraph.textContent = message;
  section.append(heading, paragraph);
  page.append(section);
  root.replaceChildren(page);
}

// Sends every uncaught error and unhandled rejection to `onError`, except the harmless ResizeObserver loop notice.
export function installGlobalHandlers(win: Window, onError: (error: unknown) => void): () => void {
  const onErrorEvent = (event: ErrorEvent) => {
    const text = `${event.error instanceof Error ? event.error.message : ""} ${event.message ?? ""}`;
    if (text.includes("ResizeObserver loop")) {
      event.preventDefault();
      return;
    }
    onError(event.error ?? event.message);
  };
  const onRejection = (event: PromiseRejectionEvent) => onError(event.reason);
  win.addEventListener("error", onErrorEvent);
  win.addEventListener("unhandledrejection", onRejection);
  return () => {
    win.removeEventListener("error", onErrorEvent);
    win.removeEventListener("unhandledrejection", onRejection);
  };
}
