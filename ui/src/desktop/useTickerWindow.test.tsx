import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, renderHook } from "../testing/render";
import { MAC, WINDOWS, fakeDesktop } from "./testEnv";
import { tickerText, type TickerItem } from "./ticker";
import { useTickerWindow } from "./useTickerWindow";
import { OFF_SESSION_PAUSE_MS, useTrayTitleTicker } from "./useTrayTitleTicker";

const A = { code: "600519", name: " 贵州茅台", changePercent: 1.234 };
const B = { code: "000001", name: "平安银行", changePercent: -0.5 };
const C = { code: "300750", name: "宁德时代", changePercent: 0 };

type Props = { items: TickerItem[]; enabled: boolean; intervalMs: number };

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("tickerText", () => {
  it.each([
    [A, "贵 1.23%"],
    [B, "平 -0.50%"],
    [{ code: "1", name: "𠀋字", changePercent: 2 }, "𠀋 2.00%"],
    [{ code: "1", name: "", changePercent: Number.NaN }, " 0.00%"],
  ])("%o reads %s", (item, text) => expect(tickerText(item)).toBe(text));
});

describe("useTickerWindow", () => {
  let d: ReturnType<typeof fakeDesktop>;
  beforeEach(() => {
    d = fakeDesktop(WINDOWS);
  });
  const mount = async (props: Props) => {
    const h = await renderHook((p: Props) => useTickerWindow(p.items, p.enabled, p.intervalMs, d.env), props);
    await flush();
    return h;
  };

  it.each([
    ["off", { items: [A], enabled: false, intervalMs: 3000 }],
    ["an empty list", { items: [], enabled: true, intervalMs: 3000 }],
  ])("a start with %s sends one hide and no data", async (_name, props) => {
    const h = await mount(props);
    expect(d.calls("setTickerWindow")).toEqual([{ visible: false, x: null, y: null }]);
    d.deliver("ticker:ready");
    expect(d.emitted).toEqual([]);
    await h.unmount();
    expect(d.calls("setTickerWindow")).toHaveLength(1);
  });

  it.each([
    [JSON.stringify({ x: 40, y: 900.5 }), 40, 900.5],
    [JSON.stringify({ x: 40 }), null, null],
    [JSON.stringify({ x: "40", y: 1 }), null, null],
    ["not json", null, null],
    [null, null, null],
  ])("shows at the stored position %s", async (stored, x, y) => {
    if (stored !== null) d.storage.setItem("tidewell_ticker_pos", stored);
    await mount({ items: [A], enabled: true, intervalMs: 3000 });
    expect(d.calls("setTickerWindow")).toEqual([{ visible: true, x, y }]);
  });

  it("sends the data when a shown value or the interval changes, and again on every ready", async () => {
    const h = await mount({ items: [A, B], enabled: true, intervalMs: 3000 });
    expect(d.emitted).toEqual([["ticker", "ticker:data", { stocks: [A, B], intervalMs: 3000 }]]);
    // A quote refresh that leaves code, name and change alike sends nothing.
    await h.rerender({ items: [{ ...A, price: 1700 } as TickerItem, { ...B }], enabled: true, intervalMs: 3000 });
    expect(d.emitted).toHaveLength(1);
    await h.rerender({ items: [{ ...A, changePercent: 1.3 }, B], enabled: true, intervalMs: 3000 });
    await h.rerender({ items: [{ ...A, changePercent: 1.3 }, B], enabled: true, intervalMs: 5000 });
    expect(d.emitted.map(([, , p]) => p)).toEqual([
      { stocks: [A, B], intervalMs: 3000 },
      { stocks: [{ ...A, changePercent: 1.3 }, B], intervalMs: 3000 },
      { stocks: [{ ...A, changePercent: 1.3 }, B], intervalMs: 5000 },
    ]);
    d.deliver("ticker:ready");
    d.deliver("ticker:ready");
    expect(d.emitted).toHaveLength(5);
    expect(d.emitted.at(-1)).toEqual([
      "ticker",
      "ticker:data",
      { stocks: [{ ...A, changePercent: 1.3 }, B], intervalMs: 5000 },
    ]);
    expect(d.calls("setTickerWindow")).toHaveLength(1);
  });

  it("sends only what the ticker shows of each row", async () => {
    const row = {
      ...A,
      price: 1700.5,
      volume: 12345,
      market: "sh",
      providerIds: { eastmoney: "1.600519" },
    } as TickerItem;
    await mount({ items: [row, B], enabled: true, intervalMs: 3000 });
    expect(d.emitted).toEqual([["ticker", "ticker:data", { stocks: [A, B], intervalMs: 3000 }]]);
  });

  it("signing out hides the window although the ticker stays on; unmounting while shown hides it too", async () => {
    const h = await mount({ items: [A], enabled: true, intervalMs: 3000 });
    await h.rerender({ items: [], enabled: true, intervalMs: 3000 });
    await flush();
    d.deliver("ticker:ready");
    expect(d.calls("setTickerWindow")).toEqual([
      { visible: true, x: null, y: null },
      { visible: false, x: null, y: null },
    ]);
    expect(d.emitted).toHaveLength(1);
    await h.rerender({ items: [B], enabled: true, intervalMs: 3000 });
    await flush();
    await h.unmount();
    await flush();
    expect(d.calls("setTickerWindow").slice(2)).toEqual([
      { visible: true, x: null, y: null },
      { visible: false, x: null, y: null },
    ]);
    expect(d.listening("ticker:ready")).toBe(0);
  });

  it("a failing command is logged, emit failures are ignored, and macOS or a browser does nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    d.invoke.mockRejectedValue("no window");
    vi.mocked(d.env.emitTo).mockRejectedValue("gone");
    await mount({ items: [A], enabled: true, intervalMs: 3000 });
    d.deliver("ticker:ready");
    await flush();
    expect(error).toHaveBeenCalledWith("窄条窗口切换失败:", "no window");

    for (const other of [fakeDesktop(MAC), fakeDesktop(WINDOWS, false)]) {
      const h = await renderHook(() => useTickerWindow([A], true, 3000, other.env), {});
      await flush();
      await h.unmount();
      expect(other.invoke).not.toHaveBeenCalled();
      expect(other.env.listen).not.toHaveBeenCalled();
    }
  });
});

describe("useTrayTitleTicker", () => {
  const mount = async (d: ReturnType<typeof fakeDesktop>, inSession: () => boolean, props: Props) => {
    const h = await renderHook(
      (p: Props) => useTrayTitleTicker(p.items, p.enabled, p.intervalMs, { ...d.env, inSession }),
      props,
    );
    await flush();
    return h;
  };
  const titles = (d: ReturnType<typeof fakeDesktop>) =>
    d.calls("setTrayTitle").map((a) => (a as { title: string }).title);
  const advance = async (ms: number) => {
    await act(async () => void vi.advanceTimersByTime(ms));
    await flush();
  };

  it("on macOS in the session rotates every interval, the index surviving list changes", async () => {
    vi.useFakeTimers();
    const d = fakeDesktop(MAC);
    const h = await mount(d, () => true, { items: [A, B, C], enabled: true, intervalMs: 3000 });
    expect(titles(d)).toEqual(["贵 1.23%"]);
    await advance(2999);
    expect(titles(d)).toHaveLength(1);
    await advance(1);
    expect(titles(d).at(-1)).toBe("平 -0.50%");
    // The list shrinks to two while the third would be next: the index wraps.
    await h.rerender({ items: [A, B], enabled: true, intervalMs: 3000 });
    await advance(3000);
    expect(titles(d).at(-1)).toBe("贵 1.23%");
    await h.rerender({ items: [], enabled: true, intervalMs: 3000 });
    await advance(3000);
    expect(titles(d).at(-1)).toBe("");
    await h.rerender({ items: [A, B], enabled: true, intervalMs: 3000 });
    await advance(3000);
    expect(titles(d).at(-1)).toBe("平 -0.50%");
    const before = titles(d).length;
    await h.rerender({ items: [A, B], enabled: false, intervalMs: 3000 });
    await advance(30_000);
    expect(
      titles(d)
        .slice(before)
        .every((t) => t === ""),
    ).toBe(true);
    expect(titles(d).length).toBeGreaterThan(before);
    await h.unmount();
  });

  it("outside the session keeps one security and checks again every 60 s; a failing title is logged and the loop goes on", async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const d = fakeDesktop(MAC);
    d.invoke.mockRejectedValueOnce("tray gone");
    let session = false;
    const h = await mount(d, () => session, { items: [A, B], enabled: true, intervalMs: 3000 });
    await advance(OFF_SESSION_PAUSE_MS - 1);
    expect(titles(d)).toEqual(["贵 1.23%"]);
    expect(warn).toHaveBeenCalledWith("[tray] setting the tray title failed:", "tray gone");
    await advance(1);
    expect(titles(d)).toEqual(["贵 1.23%", "贵 1.23%"]);
    session = true;
    await advance(OFF_SESSION_PAUSE_MS);
    expect(titles(d)).toEqual(["贵 1.23%", "贵 1.23%", "贵 1.23%"]);
    await advance(3000);
    expect(titles(d).at(-1)).toBe("平 -0.50%");
    await h.unmount();
    expect(titles(d).at(-1)).toBe("");
  });

  it("on Windows only clears the title once per change of enabled or interval", async () => {
    vi.useFakeTimers();
    const d = fakeDesktop(WINDOWS);
    const h = await mount(d, () => true, { items: [A, B], enabled: true, intervalMs: 3000 });
    await advance(10_000);
    await h.rerender({ items: [A], enabled: true, intervalMs: 3000 });
    await h.rerender({ items: [A], enabled: true, intervalMs: 5000 });
    await h.rerender({ items: [A], enabled: false, intervalMs: 5000 });
    await advance(10_000);
    expect(titles(d)).toEqual(["", "", ""]);
    await h.unmount();
  });
});
