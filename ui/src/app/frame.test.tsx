import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush, render, renderHook } from "../testing/render";
import { installGlobalHandlers, launchErrorReason, showLaunchError, tickerFailure } from "./launchError";
import { MotionLayer } from "./MotionLayer";
import { useViewSwitch } from "./useViewSwitch";

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("launch error", () => {
  it.each([
    ["ResizeObserver loop completed", "resize_observer"],
    ["NetworkError when attempting to fetch resource", "network"],
    ["Failed to fetch dynamically imported module", "network"],
    ["error loading dynamically imported Module", "module_load"],
    ["root element missing", "root_missing"],
    ["x is undefined", "unknown"],
  ])("%s gives %s", (message, reason) => expect(launchErrorReason(message)).toBe(reason));

  it("shows the message as plain text and sends launch_error", () => {
    document.body.innerHTML = '<div id="root"><p>old</p></div>';
    const track = vi.fn();
    const message = '<img src=x onerror="alert(1)"><b>bold</b>';
    showLaunchError(new Error(message), { doc: document, isTicker: () => false, track, closeWindow: vi.fn() });
    const root = document.getElementById("root")!;
    expect(root.querySelector("h1")!.textContent).toBe("Tidemark启动失败");
    expect(root.querySelector("p")!.textContent).toBe(message);
    expect(root.querySelector("img, b")).toBeNull();
    expect(track).toHaveBeenCalledWith("launch_error", { reason: "unknown" });
  });

  it("leaves a page without root alone; in the ticker window empties the root and closes the window", async () => {
    document.body.innerHTML = "<main>kept</main>";
    showLaunchError("boom", { doc: document, isTicker: () => false, track: vi.fn(), closeWindow: vi.fn() });
    expect(document.body.innerHTML).toBe("<main>kept</main>");

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    document.body.innerHTML = '<div id="root"><span>chip</span></div>';
    const closeWindow = vi.fn(() => Promise.reject("denied"));
    const track = vi.fn();
    showLaunchError("boom", { doc: document, isTicker: () => true, track, closeWindow });
    await flush();
    expect(document.getElementById("root")!.innerHTML).toBe("");
    expect(closeWindow).toHaveBeenCalled();
    expect(track).not.toHaveBeenCalled();
    expect(error.mock.calls).toEqual([
      ["[ticker] bootstrap failed, closing ticker window:", "boom"],
      ["[ticker] close failed:", "denied"],
    ]);
    tickerFailure("again", { doc: document, closeWindow: async () => undefined });
  });

  it("routes uncaught errors and rejections, but not the ResizeObserver notice", () => {
    const onError = vi.fn();
    const off = installGlobalHandlers(window, onError);
    const ro = new ErrorEvent("error", { message: "ResizeObserver loop limit exceeded", cancelable: true });
    window.dispatchEvent(ro);
    expect(ro.defaultPrevented).toBe(true);
    const boom = new Error("boom");
    window.dispatchEvent(new ErrorEvent("error", { error: boom, message: "boom" }));
    const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(rejection, "reason", { value: "late" });
    window.dispatchEvent(rejection);
    off();
    window.dispatchEvent(new ErrorEvent("error", { message: "after" }));
    expect(onError.mock.calls).toEqual([[boom], ["late"]]);
  });
});

describe("view switching", () => {
  it("moves the rail at once, fades out for 80 ms, enters for 120 ms; a second switch cancels the pending steps", async () => {
    vi.useFakeTimers();
    const h = await renderHook(() => useViewSwitch("market"), {});
    const state = () => [h.result.current.activeView, h.result.current.shownView, h.result.current.phase];
    let from: string | null = null;
    await act(async () => void (from = h.result.current.begin("ai")));
    expect(from).toBe("market");
    expect(state()).toEqual(["ai", "market", "exiting"]);
    await act(async () => vi.advanceTimersByTime(79));
    expect(state()).toEqual(["ai", "market", "exiting"]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(state()).toEqual(["ai", "ai", "entering"]);
    await act(async () => void (from = h.result.current.begin("ai")));
    expect(from).toBeNull();
    await act(async () => vi.advanceTimersByTime(119));
    expect(state()).toEqual(["ai", "ai", "entering"]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(state()).toEqual(["ai", "ai", "idle"]);

    await act(async () => void h.result.current.begin("alerts"));
    await act(async () => vi.advanceTimersByTime(60));
    await act(async () => void h.result.current.begin("user"));
    await act(async () => vi.advanceTimersByTime(79));
    expect(state()).toEqual(["user", "ai", "exiting"]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(state()).toEqual(["user", "user", "entering"]);
    await h.unmount();
  });
});

describe("MotionLayer", () => {
  it("mounts on the next frame and unmounts 120 ms after it is hidden, marked exiting meanwhile", async () => {
    vi.useFakeTimers();
    const r = await render(
      <MotionLayer kind="panel" show={true}>
        x
      </MotionLayer>,
    );
    expect(r.container.innerHTML).toBe("");
    await act(async () => vi.advanceTimersToNextFrame());
    const layer = r.container.querySelector(".motion-layer")!;
    expect(layer.className).toBe("motion-layer motion-panel");
    await r.rerender(
      <MotionLayer kind="panel" show={false}>
        x
      </MotionLayer>,
    );
    expect(layer.className).toBe("motion-layer motion-panel exiting");
    expect(layer.getAttribute("aria-hidden")).toBe("true");
    await act(async () => vi.advanceTimersByTime(119));
    expect(r.container.querySelector(".motion-layer")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(r.container.innerHTML).toBe("");
    await r.unmount();
  });
});
