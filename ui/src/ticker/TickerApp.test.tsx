import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LogicalSize } from "../shell/window";
import { fakeWindow } from "../desktop/testEnv";
import { MemoryStorage } from "../testing/memoryStorage";
import { flush, render } from "../testing/render";
import { TickerApp, type TickerEnv } from "./TickerApp";

const A = { code: "600519", name: "贵州茅台", changePercent: 1.234 };
const B = { code: "000001", name: "平安银行", changePercent: -0.5 };
const C = { code: "300750", name: "宁德时代", changePercent: 0 };

function setup(options: { scale?: number; width?: number } = {}) {
  const win = fakeWindow({ scale: options.scale });
  const storage = new MemoryStorage();
  const order: string[] = [];
  let onData: ((payload: unknown) => void) | null = null;
  const env: TickerEnv = {
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      order.push(`listen ${event}`);
      onData = handler;
      return () => {
        order.push(`unlisten ${event}`);
        onData = null;
      };
    }),
    emit: vi.fn(async (event: string) => void order.push(`emit ${event}`)),
    window: async () => win.shell,
    storage: () => storage,
    track: vi.fn(),
    // Wider for longer texts, so that each item asks for its own width.
    measure: (chip) => (options.width ?? 10) * (chip.textContent?.length ?? 0) + 0.2,
    watchSize: vi.fn(() => () => {}),
  };
  return {
    env,
    win,
    storage,
    order,
    data: async (payload: unknown) => {
      await act(async () => onData?.(payload));
      await flush();
    },
  };
}

const shownText = (root: HTMLElement) => root.querySelector(".ticker-line")?.textContent ?? null;

describe("TickerApp", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reports its page, listens, then asks for the data; with no items shows an empty root", async () => {
    const t = setup();
    const r = await render(<TickerApp env={t.env} />);
    await flush();
    expect(t.env.track).toHaveBeenCalledWith("page_view", { page: "ticker", source: "ticker_window" });
    expect(t.order).toEqual(["listen ticker:data", "emit ticker:ready"]);
    expect(r.container.querySelector(".ticker-root")!.childElementCount).toBe(0);
    await t.data({ stocks: "bad" });
    expect(r.container.querySelector(".ticker-root")!.childElementCount).toBe(0);
    expect(t.win.win.setSize).not.toHaveBeenCalled();
    await r.unmount();
    expect(t.order.at(-1)).toBe("unlisten ticker:data");
    expect(t.env.emit).toHaveBeenCalledTimes(1);
  });

  it("one item shows and never rotates; the chip is a drag region with its tooltip", async () => {
    const t = setup();
    const r = await render(<TickerApp env={t.env} />);
    await flush();
    await t.data({ stocks: [A] });
    expect(shownText(r.container)).toBe("贵 1.23%");
    const chip = r.container.querySelector(".ticker-chip")!;
    expect(chip.getAttribute("title")).toBe("Tidemark · 按住可拖动");
    expect(chip.hasAttribute("data-tidewell-drag-region")).toBe(true);
    expect(r.container.querySelector(".ticker-viewport")!.hasAttribute("data-tidewell-drag-region")).toBe(true);
    await act(async () => void vi.advanceTimersByTime(30_000));
    expect(shownText(r.container)).toBe("贵 1.23%");
    expect(r.container.querySelector(".leaving")).toBeNull();
    await r.unmount();
  });

  it("rotates A, B, C every 3 s with a 320 ms exit, and a list shrunk to one while C shows goes back to the first", async () => {
    const t = setup();
    const r = await render(<TickerApp env={t.env} />);
    await flush();
    await t.data({ stocks: [A, B, C], intervalMs: 0 });
    const at = async (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
    const timeline: [number, string | null, boolean][] = [];
    const note = (ms: number) =>
      timeline.push([ms, shownText(r.container), r.container.querySelector(".leaving") !== null]);
    note(0);
    await at(2999);
    note(2999);
    await at(1);
    note(3000);
    await at(319);
    note(3319);
    await at(1);
    note(3320);
    await at(3000);
    await at(320);
    note(6320);
    expect(timeline).toEqual([
      [0, "贵 1.23%", false],
      [2999, "贵 1.23%", false],
      [3000, "贵 1.23%", true],
      [3319, "贵 1.23%", true],
      [3320, "平 -0.50%", false],
      [6320, "宁 0.00%", false],
    ]);
    await t.data({ stocks: [B], intervalMs: 5000 });
    expect(shownText(r.container)).toBe("平 -0.50%");
    await at(20_000);
    expect(shownText(r.container)).toBe("平 -0.50%");
    await t.data({ stocks: [A, B], intervalMs: 5000 });
    await at(5320);
    expect(shownText(r.container)).toBe("平 -0.50%");
    await r.unmount();
  });

  it("slides the line out and the next one in through seven samples each, on time across a poll mid-slide", async () => {
    const t = setup();
    const r = await render(<TickerApp env={t.env} />);
    await flush();
    await t.data({ stocks: [A, B], intervalMs: 3000 });
    const line = () => r.container.querySelector<HTMLElement>(".ticker-line")!;
    const look = () => [
      line().textContent,
      line().classList.contains("leaving"),
      line().style.transform,
      line().style.opacity,
    ];
    // The first line enters too; at rest its class alone places it.
    expect(look()).toEqual(["贵 1.23%", false, "translateY(11.8px)", "0.16"]);
    let now = 0;
    const seen: [number, ...unknown[]][] = [];
    const to = async (ms: number) => {
      await act(async () => void vi.advanceTimersByTime(ms - now));
      now = ms;
      seen.push([ms - 3000, ...look()]);
    };
    for (const ms of [2999, 3000, 3031, 3032, 3064, 3096, 3128, 3160, 3223, 3224, 3319]) await to(ms);
    await to(3320);
    await to(3383);
    // Fresh quotes while the line enters neither restart nor hold its slide.
    await t.data({
      stocks: [
        { ...A, changePercent: 2 },
        { ...B, changePercent: -0.75 },
      ],
      intervalMs: 3000,
    });
    for (const ms of [3384, 3416, 3448, 3480, 3543, 3544, 5999]) await to(ms);
    const out = (y: number, o: number) => ["贵 1.23%", true, `translateY(${y}px)`, String(o)];
    const into = (text: string, y: number, o: number) => [text, false, `translateY(${y}px)`, String(o)];
    expect(seen).toEqual([
      [-1, "贵 1.23%", false, "", ""],
      [0, ...out(-2.2, 0.84)],
      [31, ...out(-2.2, 0.84)],
      [32, ...out(-7, 0.5)],
      [64, ...out(-9.6, 0.31)],
      [96, ...out(-11.2, 0.2)],
      [128, ...out(-12.3, 0.12)],
      [160, ...out(-13.5, 0.04)],
      [223, ...out(-13.5, 0.04)],
      [224, "贵 1.23%", true, "", ""],
      [319, "贵 1.23%", true, "", ""],
      [320, ...into("平 -0.50%", 11.8, 0.16)],
      [383, ...into("平 -0.50%", 7, 0.5)],
      [384, ...into("平 -0.75%", 4.4, 0.69)],
      [416, ...into("平 -0.75%", 2.8, 0.8)],
      [448, ...into("平 -0.75%", 1.7, 0.88)],
      [480, ...into("平 -0.75%", 0.5, 0.96)],
      [543, ...into("平 -0.75%", 0.5, 0.96)],
      [544, "平 -0.75%", false, "", ""],
      [2999, "平 -0.75%", false, "", ""],
    ]);
    // Nothing steps while the line rests: only the rotation's timer waits.
    expect(vi.getTimerCount()).toBe(1);
    await r.unmount();
  });

  it("stops rotating while the window is hidden and goes on from the shown item when it shows again", async () => {
    let hidden = false;
    const visibility = vi
      .spyOn(document, "visibilityState", "get")
      .mockImplementation(() => (hidden ? "hidden" : "visible"));
    const setHidden = (value: boolean) =>
      act(async () => {
        hidden = value;
        document.dispatchEvent(new Event("visibilitychange"));
      });
    const t = setup();
    const r = await render(<TickerApp env={t.env} />);
    await flush();
    await t.data({ stocks: [A, B, C], intervalMs: 3000 });
    const at = async (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
    await at(3320);
    expect(shownText(r.container)).toBe("平 -0.50%");
    // Hidden while the line enters: it rests at once and nothing is left stepping.
    await setHidden(true);
    expect(vi.getTimerCount()).toBe(0);
    const line = r.container.querySelector<HTMLElement>(".ticker-line")!;
    expect([line.style.transform, line.style.opacity]).toEqual(["", ""]);
    await at(60_000);
    expect(shownText(r.container)).toBe("平 -0.50%");
    // Shown again, the line stays at rest: it slides only when it changes.
    await setHidden(false);
    expect([line.style.transform, line.style.opacity]).toEqual(["", ""]);
    expect(vi.getTimerCount()).toBe(1);
    await at(2999);
    expect(shownText(r.container)).toBe("平 -0.50%");
    await at(321);
    expect(shownText(r.container)).toBe("宁 0.00%");
    await r.unmount();
    visibility.mockRestore();
  });

  it("sizes the window to the chip's width rounded up x 24 whenever that width changes, and only then", async () => {
    const t = setup();
    const r = await render(<TickerApp env={t.env} />);
    await flush();
    const stocks = [A, { ...B, name: "平安银行", changePercent: -10.5 }, { ...A, code: "600000" }];
    await t.data({ stocks, intervalMs: 1000 });
    await act(async () => void vi.advanceTimersByTime(1320));
    await flush();
    const sizes = () => t.win.win.setSize.mock.calls.map(([s]) => s);
    expect(sizes()).toEqual([new LogicalSize(71, 24), new LogicalSize(91, 24)]);
    // Fresh data of the same widths asks for nothing; the third item is narrower again; the first after it is as
    // wide as the third, so the window already has its width.
    await t.data({ stocks: stocks.map((s) => ({ ...s })), intervalMs: 1000 });
    expect(sizes()).toHaveLength(2);
    await act(async () => void vi.advanceTimersByTime(1000));
    await flush();
    expect(sizes()).toEqual([new LogicalSize(71, 24), new LogicalSize(91, 24), new LogicalSize(71, 24)]);
    await act(async () => void vi.advanceTimersByTime(1000));
    await flush();
    expect(r.container.querySelector(".ticker-line")?.getAttribute("data-code")).toBe(A.code);
    expect(sizes()).toHaveLength(3);

    const zero = setup({ width: 0 });
    const z = await render(<TickerApp env={{ ...zero.env, measure: () => 0 }} />);
    await flush();
    await zero.data({ stocks: [A] });
    expect(zero.win.win.setSize).not.toHaveBeenCalled();
    await z.unmount();
    await r.unmount();
  });

  it("fits the window again when the chip's own width changes with the same text, and stops watching with the chip", async () => {
    const t = setup();
    let fontWidth = 7;
    let changed: (() => void) | null = null;
    const stop = vi.fn();
    const watchSize = vi.fn((_chip: HTMLElement, cb: () => void) => {
      changed = cb;
      return stop;
    });
    const env = { ...t.env, measure: (chip: HTMLElement) => fontWidth * (chip.textContent?.length ?? 0), watchSize };
    const r = await render(<TickerApp env={env} />);
    await flush();
    // One item: the rotation never changes the shown text, so only the watch can notice the font.
    await t.data({ stocks: [A], intervalMs: 1000 });
    await act(async () => void vi.advanceTimersByTime(2500));
    await flush();
    const sizes = () => t.win.win.setSize.mock.calls.map(([s]) => s);
    expect(sizes()).toEqual([new LogicalSize(49, 24)]);
    expect(watchSize).toHaveBeenCalledTimes(1);
    fontWidth = 8;
    await act(async () => changed?.());
    await flush();
    expect(sizes()).toEqual([new LogicalSize(49, 24), new LogicalSize(56, 24)]);
    // A change that leaves the width as it is asks for nothing.
    await act(async () => changed?.());
    await flush();
    expect(sizes()).toHaveLength(2);
    await t.data({ stocks: [] });
    expect(stop).toHaveBeenCalledTimes(1);
    await r.unmount();
  });

  it.each([
    [1, { x: 300, y: 1000 }],
    [2, { x: 150, y: 500 }],
  ])("at scale %d a move to (300, 1000) physical is stored as %o", async (scale, stored) => {
    const t = setup({ scale });
    const r = await render(<TickerApp env={t.env} />);
    await flush();
    t.win.move(300, 1000);
    await flush();
    expect(JSON.parse(t.storage.getItem("tidewell_ticker_pos")!)).toEqual(stored);
    t.storage.failing = true;
    t.win.move(1, 1);
    await flush();
    await r.unmount();
    expect(t.win.listeners()).toBe(0);
  });
});
