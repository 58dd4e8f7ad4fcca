import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LogicalSize, PhysicalPosition, type Monitor } from "../shell/window";
import { flush, render, renderHook } from "../testing/render";
import { MAC, WINDOWS, fakeDesktop, fakeWindow } from "./testEnv";
import { useAutostart, type AutostartEnv } from "./useAutostart";
import { useBackgroundDrag } from "./useBackgroundDrag";
import { placeSavedPosition, useWindowMemory } from "./useWindowMemory";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
  delete document.documentElement.dataset.stockReordering;
});

// A promise the test settles by hand.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("useAutostart", () => {
  const makeEnv = (overrides: Partial<AutostartEnv> = {}) => {
    let state = false;
    const env: AutostartEnv = {
      inHost: () => true,
      isEnabled: vi.fn(async () => state),
      enable: vi.fn(async () => void (state = true)),
      disable: vi.fn(async () => void (state = false)),
      win: window,
      doc: document,
      ...overrides,
    };
    return { env, set: (v: boolean) => (state = v) };
  };

  it("reads the state at start, on focus and when the page becomes visible; outside the host it is unavailable", async () => {
    const { env, set } = makeEnv();
    const read = deferred<boolean>();
    vi.mocked(env.isEnabled).mockImplementationOnce(() => read.promise);
    const h = await renderHook(() => useAutostart(env), {});
    expect(h.result.current.loading).toBe(true);
    await act(async () => read.resolve(false));
    expect(h.result.current).toMatchObject({ enabled: false, loading: false, available: true, error: null });
    set(true);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(h.result.current.enabled).toBe(true);
    set(false);
    await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
    await flush();
    expect(h.result.current.enabled).toBe(false);
    expect(env.isEnabled).toHaveBeenCalledTimes(3);
    await h.unmount();

    const outside = makeEnv({ inHost: () => false });
    const o = await renderHook(() => useAutostart(outside.env), {});
    await flush();
    await act(async () => o.result.current.toggle());
    expect(o.result.current).toMatchObject({ available: false, loading: false, enabled: false });
    expect(outside.env.isEnabled).not.toHaveBeenCalled();
    expect(outside.env.enable).not.toHaveBeenCalled();
    await o.unmount();
  });

  it("only the newest read writes the state", async () => {
    const first = deferred<boolean>();
    const second = deferred<boolean>();
    const reads = [first.promise, second.promise];
    const { env } = makeEnv({ isEnabled: vi.fn(() => reads.shift() ?? Promise.resolve(false)) });
    const h = await renderHook(() => useAutostart(env), {});
    await act(async () => void h.result.current.refresh());
    await act(async () => second.resolve(false));
    await act(async () => first.resolve(true));
    await flush();
    expect(h.result.current).toMatchObject({ enabled: false, loading: false });
    await h.unmount();
  });

  it("a failed read shows its text and warns", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { env } = makeEnv({ isEnabled: vi.fn(async () => Promise.reject("denied")) });
    const h = await renderHook(() => useAutostart(env), {});
    await flush();
    expect(h.result.current).toMatchObject({ error: "无法读取开机自启状态", loading: false });
    expect(warn).toHaveBeenCalledWith("[autostart] 读取系统登录项失败", "denied");
    await h.unmount();
  });

  it.each([
    [false, "enable", "开启开机自启失败，请重试"],
    [true, "disable", "关闭开机自启失败，请重试"],
  ] as const)(
    "from %s a toggle calls %s; a refusal reads %s, a success takes the state read after it",
    async (start, call, text) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
      const { env, set } = makeEnv();
      set(start);
      const h = await renderHook(() => useAutostart(env), {});
      await flush();
      vi.mocked(env[call]).mockRejectedValueOnce("refused");
      await act(async () => h.result.current.toggle());
      expect(h.result.current).toMatchObject({ enabled: start, error: text });
      expect(warn).toHaveBeenCalledWith("[autostart] 更新系统登录项失败", "refused");
      await act(async () => h.result.current.toggle());
      expect(env[call]).toHaveBeenCalledTimes(2);
      expect(h.result.current).toMatchObject({ enabled: !start, error: null });
      await h.unmount();
    },
  );

  it("a toggle is ignored while a read runs, and a read is skipped while a toggle runs", async () => {
    const read = deferred<boolean>();
    const { env } = makeEnv();
    vi.mocked(env.isEnabled).mockImplementationOnce(() => read.promise);
    const h = await renderHook(() => useAutostart(env), {});
    await act(async () => void h.result.current.toggle());
    expect(env.enable).not.toHaveBeenCalled();
    await act(async () => read.resolve(false));
    await flush();

    const enabling = deferred<void>();
    vi.mocked(env.enable).mockImplementationOnce(() => enabling.promise);
    let toggled: Promise<void> | undefined;
    await act(async () => void (toggled = h.result.current.toggle()));
    await act(async () => h.result.current.refresh());
    expect(env.isEnabled).toHaveBeenCalledTimes(1);
    await act(async () => {
      enabling.resolve();
      await toggled;
    });
    expect(env.isEnabled).toHaveBeenCalledTimes(2);
    await h.unmount();
  });
});

describe("useWindowMemory", () => {
  const primary: Monitor = { name: "A", position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };
  const second: Monitor = {
    name: "B",
    position: { x: 1920, y: -200 },
    size: { width: 2560, height: 1440 },
    scaleFactor: 2,
  };

  it.each([
    ["on the monitor that holds it, kept", { x: 2500, y: 300 }, [primary, second], primary, { x: 2500, y: 300 }],
    [
      "on the second monitor near its corner, clamped there",
      { x: 4470, y: 1230 },
      [primary, second],
      primary,
      { x: 4360, y: 1120 },
    ],
    ["off every monitor, pulled onto the current one", { x: 5000, y: -900 }, [primary], primary, { x: 1800, y: 0 }],
    ["off every monitor with no current one, kept", { x: 5000, y: -900 }, [primary], null, { x: 5000, y: -900 }],
    ["with unreadable monitors, kept", { x: 5000, y: -900 }, null, primary, { x: 5000, y: -900 }],
  ])("a saved position %s", (_name, saved, monitors, current, placed) => {
    expect(placeSavedPosition(saved, monitors, current)).toEqual(placed);
  });

  const mount = async (stored: Record<string, unknown>, win = fakeWindow()) => {
    const d = fakeDesktop(WINDOWS);
    for (const [k, v] of Object.entries(stored)) d.storage.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
    d.env.window = async () => win.shell;
    const h = await renderHook(() => useWindowMemory(d.env), {});
    await flush();
    return { h, d, win };
  };

  it("restores 200 x 100 as 300 x 220 and a position on an attached second monitor as it was", async () => {
    const win = fakeWindow({ monitors: [primary, second], current: primary });
    await mount(
      { tidewell_window_size: { width: 200, height: 100 }, tidewell_window_position: { x: 2500, y: 300 } },
      win,
    );
    expect(win.win.setSize).toHaveBeenCalledWith(new LogicalSize(300, 220));
    expect(win.win.setPosition).toHaveBeenCalledWith(new PhysicalPosition(2500, 300));
    expect(win.win.currentMonitor).not.toHaveBeenCalled();
  });

  it("pulls a position on a detached monitor onto the current one with 120 px showing", async () => {
    const win = fakeWindow({ monitors: [primary], current: primary });
    await mount({ tidewell_window_position: { x: 3000, y: 1500 } }, win);
    expect(win.win.setPosition).toHaveBeenCalledWith(new PhysicalPosition(1800, 960));
    expect(win.win.setSize).not.toHaveBeenCalled();
  });

  it.each([
    ["nothing stored", {}],
    [
      "text numbers",
      { tidewell_window_size: { width: "900", height: 700 }, tidewell_window_position: { x: 1, y: "2" } },
    ],
    ["unparsable text", { tidewell_window_size: "{", tidewell_window_position: "[1,2]" }],
  ])("with %s restores nothing", async (_name, stored) => {
    const { win } = await mount(stored);
    expect(win.win.setSize).not.toHaveBeenCalled();
    expect(win.win.setPosition).not.toHaveBeenCalled();
  });

  it("saves the position and the logical size 500 ms after the last move or resize, and stops when the page goes", async () => {
    vi.useFakeTimers();
    const win = fakeWindow({ scale: 2 });
    const { h, d } = await mount({}, win);
    win.move(10, 10);
    await act(async () => void vi.advanceTimersByTime(300));
    win.move(640, 480);
    win.resize(1000, 801);
    await act(async () => void vi.advanceTimersByTime(499));
    expect(d.storage.map.size).toBe(0);
    await act(async () => void vi.advanceTimersByTime(1));
    await flush();
    expect(JSON.parse(d.storage.getItem("tidewell_window_position")!)).toEqual({ x: 640, y: 480 });
    expect(JSON.parse(d.storage.getItem("tidewell_window_size")!)).toEqual({ width: 500, height: 401 });
    win.resize(400, 300);
    await act(async () => void vi.advanceTimersByTime(500));
    await flush();
    expect(JSON.parse(d.storage.getItem("tidewell_window_size")!)).toEqual({ width: 300, height: 220 });
    win.move(1, 2);
    await h.unmount();
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(JSON.parse(d.storage.getItem("tidewell_window_position")!)).toEqual({ x: 640, y: 480 });
    expect(win.listeners()).toBe(0);
  });

  it("logs a failed set-up, and does nothing outside the host", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const win = fakeWindow();
    win.win.setSize.mockRejectedValueOnce("denied");
    await mount({ tidewell_window_size: { width: 500, height: 400 } }, win);
    expect(error).toHaveBeenCalledWith("窗口位置/尺寸记忆初始化失败:", "denied");

    const d = fakeDesktop(WINDOWS, false);
    const spy = vi.fn(d.env.window);
    d.env.window = spy;
    const h = await renderHook(() => useWindowMemory(d.env), {});
    await flush();
    expect(spy).not.toHaveBeenCalled();
    await h.unmount();
  });
});

describe("useBackgroundDrag", () => {
  function Page() {
    return (
      <div data-tidewell-drag-region="" id="region" style={{ width: 400, height: 300 }}>
        <button id="button">
          <span id="inside-button">x</span>
        </button>
        <div data-stock-reorder-row="" id="row" />
        <div data-tidewell-no-drag="" id="chart">
          <canvas id="in-chart" />
        </div>
        <div contentEditable="true" id="editable" suppressContentEditableWarning>
          <span id="in-editable">t</span>
        </div>
      </div>
    );
  }
  const move = async (id: string, x = 100, y = 100) =>
    act(async () => {
      const target = id === "outside" ? document.body : document.getElementById(id)!;
      target.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: x, clientY: y }));
    });

  it("on macOS follows the pointer: on over empty drag regions only, sent on changes, back on when it goes", async () => {
    const d = fakeDesktop(MAC);
    const r = await render(<Page />);
    const h = await renderHook(
      () => useBackgroundDrag({ ...d.env, win: { innerWidth: 400, innerHeight: 300 } as Window }),
      {},
    );
    await flush();
    const sent = () => d.calls("setBackgroundDrag").map((a) => (a as { enabled: boolean }).enabled);
    expect(sent()).toEqual([false]);
    await move("region");
    await move("region", 120, 120);
    expect(sent()).toEqual([false, true]);
    const cases: [string, number, number, boolean][] = [
      ["inside-button", 100, 100, false],
      ["region", 200, 150, true],
      ["row", 100, 100, false],
      ["region", 200, 150, true],
      ["in-editable", 100, 100, false],
      ["region", 200, 150, true],
      ["in-chart", 100, 100, false],
      ["region", 200, 150, true],
      ["region", 5, 150, false],
      ["region", 200, 150, true],
      ["region", 200, 295, false],
      ["region", 200, 150, true],
      ["outside", 200, 150, false],
    ];
    for (const [id, x, y, wanted] of cases) {
      await move(id, x, y);
      expect([id, x, y, sent().at(-1)]).toEqual([id, x, y, wanted]);
    }
    await move("region", 200, 150);
    document.documentElement.dataset.stockReordering = "true";
    await move("region", 210, 150);
    expect(sent().at(-1)).toBe(false);
    const count = sent().length;
    await h.unmount();
    expect(sent().slice(count)).toEqual([true]);
    await r.unmount();
  });

  it("does nothing on Windows", async () => {
    const d = fakeDesktop(WINDOWS);
    const r = await render(<Page />);
    const h = await renderHook(() => useBackgroundDrag(d.env), {});
    await move("region");
    await h.unmount();
    expect(d.invoke).not.toHaveBeenCalled();
    await r.unmount();
  });
});
