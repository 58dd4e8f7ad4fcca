import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTimerSet } from "../core/timers";
import type { KlineBar, KlinePeriod } from "../market/kline";
import type { ChartBar, ChartCreateOptions, ChartModule, DetailChart } from "./chart";
import { CHART_INIT_FAILED, DetailChartController, type ChartInputs } from "./chartController";

const MINUTE = 60_000;
const at = (hm: string) => Date.parse(`2026-03-04T${hm}:00+08:00`);
const bar = (ts: number, close: number): KlineBar => ({
  ts,
  open: close,
  high: close + 1,
  low: close - 1,
  close,
  volume: 100,
  amount: 1000,
});

// The chart module's stand-in: a chart that asks for bars on setPeriod and reload, and records what it is given.
function fakeModule(create: "ok" | "null" | "throw" = "ok") {
  const log = {
    given: [] as ChartBar[][],
    lastBars: [] as ChartBar[],
    widths: [] as number[],
    offsets: [] as number[],
    disposed: 0,
  };
  let options!: ChartCreateOptions;
  let period: KlinePeriod = "day";
  const ask = () => options.requestBars(period, (b) => log.given.push(b));
  const chart: DetailChart = {
    setSymbol: vi.fn(),
    setLook: vi.fn(),
    setZoomScroll: vi.fn(),
    setPeriod: (p) => {
      period = p;
      ask();
    },
    reload: ask,
    setLastBar: (b) => log.lastBars.push(b),
    setMainIndicator: vi.fn(),
    setSubIndicator: vi.fn(),
    subValues: (index) => [index * 1000, 2, 3],
    barCount: () => log.given.at(-1)?.length ?? 0,
    toPixels: (points) => points.map((p, i) => ({ x: i, y: p.value })),
    getBarWidth: () => 6,
    setBarWidth: (w) => log.widths.push(w),
    setRightOffset: (o) => log.offsets.push(o),
    paneHeights: () => ({ main: 100, sub: 40 }),
    plotHeight: () => 180,
    drawWidth: () => 484,
    setSubPaneHeight: vi.fn(),
    resize: vi.fn(),
    fitAxisGaps: vi.fn(),
    dispose: () => void log.disposed++,
  };
  const module: ChartModule = {
    createDetailChart: (_el, o) => {
      if (create === "throw") throw new Error("no canvas");
      if (create === "null") return null;
      options = o;
      return chart;
    },
  };
  return { log, chart, module, options: () => options };
}

function setup(over: Partial<ChartInputs> = {}, create: "ok" | "null" | "throw" = "ok") {
  const fake = fakeModule(create);
  const pending: { period: KlinePeriod; force: boolean; resolve(b: KlineBar[]): void; reject(e: unknown): void }[] = [];
  const tracked: [string, Record<string, unknown>][] = [];
  const timers = createTimerSet();
  const controller = new DetailChartController({
    timers,
    trackEvent: (event, props) => tracked.push([event, props]),
    reducedMotion: () => false,
    colors: () => ({
      up: "#f00",
      down: "#0f0",
      brand: "#fa0",
      textPrimary: "#fff",
      textSecondary: "#888",
      bgSecondary: "#222",
    }),
  });
  const inputs: ChartInputs = {
    stock: { code: "600519", price: 10 },
    chartMarket: "sh",
    period: "day",
    subIndicator: "VOL",
    match: null,
    loadBars: (period, force) => new Promise((resolve, reject) => pending.push({ period, force, resolve, reject })),
    loadChartModule: async () => fake.module,
    inSession: () => true,
    ...over,
  };
  controller.follow(inputs);
  const el = document.createElement("div");
  return { controller, fake, pending, tracked, inputs, el, timers };
}

const flush = async (ms = 0) => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  vi.advanceTimersByTime(ms);
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("DetailChartController", () => {
  it("creates the chart, answers only the newest bar request, and forces the bars of a retry", async () => {
    const { controller, fake, pending, tracked, el } = setup();
    controller.create(el, "sh.600519");
    await flush();
    expect(controller.getState().created).toBe(true);
    expect(fake.chart.setSymbol).toHaveBeenCalledWith("sh.600519");
    controller.showPeriod("day", 1);
    controller.retry();
    expect(pending.map((p) => p.force)).toEqual([false, true]);
    // The first request's late answer is dropped, also once the second failed.
    pending[1].reject(new Error("暂无可用K线数据"));
    await flush();
    pending[0].resolve([bar(1, 10)]);
    await flush();
    expect(fake.log.given).toEqual([[]]);
    expect(controller.getState()).toMatchObject({ status: "error", error: "暂无可用K线数据" });
    controller.retry();
    pending[2].resolve([bar(1, 10), bar(2, 11)]);
    await flush();
    expect(fake.log.given.at(-1)).toHaveLength(2);
    expect(controller.getState()).toMatchObject({ status: "ready", error: "" });
    expect(tracked).toEqual([["kline_view", { code: "600519", market: "sh", period: "day" }]]);
  });

  it.each([
    ["a module that fails to load", "ok" as const, true],
    ["a creation that gives null", "null" as const, false],
    ["a creation that throws", "throw" as const, false],
  ])("reports %s, and a retry without a chart asks for a new one", async (_name, create, reject) => {
    const { controller, el } = setup(
      reject ? { loadChartModule: () => Promise.reject(new Error("chunk")) } : {},
      create,
    );
    controller.create(el, "sh.600519");
    await flush();
    expect(controller.getState()).toMatchObject({
      status: "error",
      error: CHART_INIT_FAILED,
      created: false,
      attempt: 0,
    });
    controller.retry();
    expect(controller.getState()).toMatchObject({ status: "loading", error: "", attempt: 1 });
  });

  it("disposes of the chart and voids its load; no frame or timer runs after it and its owner's timers are gone", async () => {
    const { controller, fake, pending, el, timers } = setup();
    const destroy = controller.create(el, "sh.600519");
    await flush();
    controller.showPeriod("day", 1);
    const apply = vi.fn();
    controller.dim(apply, true);
    const listener = vi.fn();
    controller.subscribe(listener);
    destroy();
    controller.dispose();
    timers.dispose();
    pending[0].resolve([bar(1, 10)]);
    await flush(1000);
    expect(fake.log.disposed).toBe(1);
    expect(fake.log.given).toEqual([]);
    expect(apply).not.toHaveBeenCalled();
    expect(controller.getState().created).toBe(false);
    // Only the disposal's own change reached the view.
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("lets the skeleton leave over 120 ms after the first bars, and dims a choice for 120 ms", async () => {
    const { controller, pending, el } = setup();
    controller.create(el, "sh.600519");
    await flush();
    controller.showPeriod("day", 1);
    pending[0].resolve([bar(1, 10)]);
    await flush();
    expect(controller.getState().skeleton).toBe("leaving");
    await flush(120);
    expect(controller.getState().skeleton).toBe("gone");
    const apply = vi.fn();
    controller.dim(apply, true);
    expect([controller.getState().switching, apply.mock.calls.length]).toEqual([true, 0]);
    await flush(120);
    expect(apply).toHaveBeenCalledTimes(1);
    await flush(20);
    expect(controller.getState().switching).toBe(false);
  });

  it.each([
    ["day in session", "day" as const, true, { close: 12, high: 14, low: 8 }],
    ["intraday in session", "minute" as const, true, { close: 12, high: 12, low: 9 }],
    ["day out of session", "day" as const, false, null],
  ])("moves the last bar with the price: %s", async (_name, period, inSession, moved) => {
    const { controller, fake, pending, inputs, el } = setup({ period, inSession: () => inSession });
    controller.create(el, "sh.600519");
    await flush();
    controller.showPeriod(period, 1);
    pending[0].resolve([bar(1, 10)]);
    await flush();
    fake.log.lastBars.length = 0;
    controller.follow({ ...inputs, stock: { code: "600519", price: 12, high: 14, low: 8 } });
    controller.liveBar();
    expect(fake.log.lastBars.map(({ close, high, low }) => ({ close, high, low }))).toEqual(moved ? [moved] : []);
    expect(controller.currentBars().at(-1)!.close).toBe(moved ? 12 : 10);
  });

  it("fills 242 intraday slots and writes the legend at the crosshair's bar, else the last", async () => {
    const { controller, fake, pending, el } = setup({ period: "minute" });
    controller.create(el, "sh.600519");
    await flush();
    controller.showPeriod("minute", 1);
    pending[0].resolve(Array.from({ length: 121 }, (_, i) => bar(at("09:30") + i * MINUTE, 10)));
    await flush(20);
    expect([fake.log.widths.at(-1), fake.log.offsets.at(-1)]).toEqual([2, 484 - 121 * 2]);
    controller.refreshLegend();
    expect(controller.getState().legend).toEqual({
      params: "(5,10)",
      values: [
        { label: "量", value: "12.0万" },
        { label: "MA5", value: "2.00" },
        { label: "MA10", value: "3.00" },
      ],
    });
    fake.options().crosshair(500);
    expect(controller.getState().legend.values[0].value).toBe("12.0万");
    fake.options().crosshair(3);
    expect(controller.getState().legend.values[0].value).toBe("3000");
  });

  it("lays each intraday bar on the slot of its own minute, the afternoon from 13:00", async () => {
    const { controller, fake, pending, el } = setup({ period: "minute", inSession: () => false });
    controller.create(el, "sh.600519");
    await flush();
    controller.showPeriod("minute", 1);
    // The sources' 241 points: 09:30 to 11:30, then 13:01 to 15:00.
    const morning = Array.from({ length: 121 }, (_, i) => bar(at("09:30") + i * MINUTE, 10 + i / 100));
    const afternoon = Array.from({ length: 120 }, (_, i) => bar(at("13:01") + i * MINUTE, 12 + i / 100));
    pending[0].resolve([...morning, ...afternoon]);
    await flush(20);
    const given = fake.log.given.at(-1)!;
    expect(given).toHaveLength(242);
    expect([given[120].timestamp, given[121].timestamp, given[122].timestamp, given[241].timestamp]).toEqual([
      at("11:30"),
      at("13:00"),
      at("13:01"),
      at("15:00"),
    ]);
    // 13:00 keeps the morning's close with no volume and shows no tooltip.
    expect(given[121]).toMatchObject({ close: 11.2, volume: 0 });
    expect([fake.log.widths.at(-1), fake.log.offsets.at(-1)]).toEqual([2, 0]);
    fake.options().crosshair(121);
    expect(controller.getState().tooltip).toBeNull();
    fake.options().crosshair(241);
    expect(controller.getState().tooltip?.[1]).toEqual({ label: "收", value: "13.19" });
  });
});
