import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseAShareCode, type AssetKey } from "../market/identity";
import type { KlineBar, KlinePeriod } from "../market/kline";
import { recordingAnalytics } from "../testing/analytics";
import { click, render } from "../testing/render";
import type { ChartBar, ChartCreateOptions, DetailChart } from "./chart";
import { legendValueText } from "./format";
import { IndicatorWheel } from "./IndicatorWheel";
import { StockDetail, nextCompact, similarityPath, type DetailDeps, type DetailStock } from "./StockDetail";

const analytics = recordingAnalytics();
const tracked = analytics.tracked as [string, Record<string, unknown>][];

const DAY = 86_400_000;
const bars = (n: number, start = Date.UTC(2025, 0, 1, 7), step = DAY): KlineBar[] =>
  Array.from({ length: n }, (_, i) => {
    const close = 10 + Math.sin(i / 3) + i / 50;
    return {
      ts: start + i * step,
      open: close,
      high: close + 0.5,
      low: close - 0.5,
      close,
      volume: 1000 + i,
      amount: 10000 + i,
    };
  });

const stockOf = (asset: AssetKey, extra: Partial<DetailStock> = {}): DetailStock => ({
  ...asset,
  code: asset.symbol,
  name: "贵州茅台",
  price: 10.5,
  changePercent: 1.2,
  ...extra,
});
const MOUTAI = stockOf(parseAShareCode("600519")!);
const US = stockOf(
  { market: "us", symbol: "AAPL", instrumentType: "stock", currency: "USD", providerIds: { eastmoney: "105.AAPL" } },
  { name: "Apple", code: "AAPL" },
);

// The chart adapter's stand-in: records what the view asks and answers bar requests through the view's loader.
function fakeChartModule() {
  const state = {
    options: undefined as ChartCreateOptions | undefined,
    period: undefined as KlinePeriod | undefined,
    given: [] as ChartBar[][],
    lastBar: [] as ChartBar[],
    main: [] as (string | null)[],
    sub: [] as (string | null)[],
    zoom: [] as boolean[],
    widths: [] as number[],
    offsets: [] as number[],
    subHeights: [] as number[],
    values: [1, 2, 3] as (number | undefined)[],
    heights: { main: 0, sub: 0 },
    plot: 180,
    draw: 360,
    disposed: 0,
    create: "ok" as "ok" | "null" | "throw",
  };
  const ask = () => state.options!.requestBars(state.period!, (b) => state.given.push(b));
  const chart: DetailChart = {
    setSymbol: vi.fn(),
    setLook: vi.fn(),
    setZoomScroll: (on) => state.zoom.push(on),
    setPeriod: (p) => {
      state.period = p;
      ask();
    },
    reload: () => ask(),
    setLastBar: (b) => state.lastBar.push(b),
    setMainIndicator: (c) => state.main.push(c?.name ?? null),
    setSubIndicator: (c) => state.sub.push(c?.name ?? null),
    subValues: () => state.values,
    barCount: () => state.given.at(-1)?.length ?? 0,
    toPixels: (points) => points.map((p, i) => ({ x: i * 10, y: p.value })),
    getBarWidth: () => 6,
    setBarWidth: (w) => state.widths.push(w),
    setRightOffset: (o) => state.offsets.push(o),
    paneHeights: () => state.heights,
    plotHeight: () => state.plot,
    drawWidth: () => state.draw,
    setSubPaneHeight: (h) => state.subHeights.push(h),
    resize: vi.fn(),
    fitAxisGaps: vi.fn(),
    dispose: () => void state.disposed++,
  };
  const module = {
    createDetailChart: (_el: HTMLElement, options: ChartCreateOptions) => {
      if (state.create === "throw") throw new Error("no canvas");
      if (state.create === "null") return null;
      state.options = options;
      return chart;
    },
  };
  return { state, chart, module };
}

// Sizes that the layout reads: the view (".stock-detail") and the chart container.
const sizes = { view: { width: 400, height: 300 }, chart: { width: 400, height: 200 } };
let observers: (() => void)[] = [];
const mounted: { unmount(): Promise<void> }[] = [];
class FakeResizeObserver {
  constructor(private cb: () => void) {
    observers.push(() => this.cb());
  }
  observe() {}
  disconnect() {}
}
const resizeTo = async (width: number, height: number) => {
  sizes.view = { width, height };
  sizes.chart = { width, height: height - 90 };
  await act(async () => observers.forEach((o) => o()));
};

async function setup(
  options: {
    stock?: DetailStock;
    override?: "sh" | "sz" | "bj";
    deps?: Partial<DetailDeps>;
    kline?: (period: KlinePeriod, force: boolean) => Promise<KlineBar[]>;
  } = {},
) {
  const fake = fakeChartModule();
  const klineCalls: { period: KlinePeriod; options: unknown }[] = [];
  const loadKline = vi.fn(async (_asset: unknown, period: KlinePeriod, o: { force?: boolean }) => {
    klineCalls.push({ period, options: o });
    return options.kline ? options.kline(period, !!o.force) : bars(60);
  });
  const loadHistoryNews = vi.fn(async () => [
    { id: "1", title: "贵州茅台：分红公告", publishedAt: Date.UTC(2025, 0, 2), source: "东方财富公告", category: "" },
  ]);
  const deps: Partial<DetailDeps> = {
    loadKline,
    loadHistoryNews,
    getEtfFundamentals: vi.fn(async () => {
      throw new Error("unused");
    }),
    loadChartModule: async () => fake.module,
    inSession: () => true,
    ...options.deps,
  };
  const onClose = vi.fn();
  const onAskAi = vi.fn();
  const stock = options.stock ?? MOUTAI;
  const el = (props: Partial<{ stock: DetailStock }> = {}) => (
    <StockDetail
      stock={props.stock ?? stock}
      marketOverride={options.override}
      onClose={onClose}
      onAskAi={onAskAi}
      deps={deps}
    />
  );
  const r = await render(el(), analytics);
  mounted.push(r);
  await settle();
  const q = <T extends Element = HTMLElement>(sel: string) => r.container.querySelector<T>(sel);
  return {
    r,
    fake,
    deps,
    klineCalls,
    loadKline,
    loadHistoryNews,
    onClose,
    onAskAi,
    q,
    rerender: (s: DetailStock) => r.rerender(el({ stock: s })),
  };
}

const settle = async (ms = 0) => {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
    vi.advanceTimersByTime(ms);
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
};

beforeEach(() => {
  vi.useFakeTimers();
  tracked.length = 0;
  observers = [];
  sizes.view = { width: 400, height: 300 };
  sizes.chart = { width: 400, height: 200 };
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const s = this.classList.contains("stock-detail") ? sizes.view : sizes.chart;
    return { ...s, x: 0, y: 0, top: 0, left: 0, right: s.width, bottom: s.height, toJSON: () => s } as DOMRect;
  });
});
afterEach(async () => {
  for (const r of mounted.splice(0)) await r.unmount().catch(() => undefined);
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("StockDetail", () => {
  it("opens on day with MA and VOL, names the chart's symbol by the override, and counts each load", async () => {
    const index = stockOf(parseAShareCode("000001")!, { name: "上证指数" });
    const { fake, q, r, klineCalls } = await setup({ stock: index, override: "sh" });
    expect(fake.chart.setSymbol).toHaveBeenCalledWith("sh.000001");
    expect(klineCalls).toEqual([{ period: "day", options: { force: false, market: "sh" } }]);
    expect(fake.state.given.at(-1)).toHaveLength(60);
    expect(fake.state.given.at(-1)![0]).toMatchObject({ timestamp: bars(1)[0].ts, turnover: bars(1)[0].amount });
    expect(fake.state.main.at(-1)).toBe("MA");
    expect(fake.state.sub.at(-1)).toBe("VOL");
    expect(tracked).toContainEqual(["kline_view", { code: "000001", market: "sh", period: "day" }]);
    expect([...r.container.querySelectorAll('[role="tab"]')].map((t) => t.textContent)).toEqual([
      "分",
      "日",
      "周",
      "月",
    ]);
    // The skeleton leaves 120 ms after the first bars.
    expect(q('[aria-label="图表加载中"]')).not.toBeNull();
    await settle(120);
    expect(q('[aria-label="图表加载中"]')).toBeNull();
    expect(q(".quote-metrics")).not.toBeNull();
  });

  it("shows three tabs for a us security", async () => {
    const { r } = await setup({ stock: US });
    expect([...r.container.querySelectorAll('[role="tab"]')].map((t) => t.getAttribute("title"))).toEqual([
      "日K",
      "周K",
      "月K",
    ]);
  });

  it("drops a load whose counter has moved on", async () => {
    const pending: Record<string, (b: KlineBar[]) => void> = {};
    const { fake, q } = await setup({ kline: (period) => new Promise((res) => (pending[period] = res)) });
    await click(q('[role="tab"][title="周K"]')!);
    await settle(120);
    expect(fake.state.period).toBe("week");
    // The week's bars arrive first, then the day's late answer: only the week's reach the chart.
    pending.week(bars(30));
    await settle();
    pending.day(bars(90));
    await settle();
    expect(fake.state.given.map((b) => b.length)).toEqual([30]);
    expect(tracked.filter(([e]) => e === "kline_view").map(([, p]) => p.period)).toEqual(["week"]);
    expect(tracked).toContainEqual([
      "kline_period_change",
      { code: "600519", market: "sh", from: "day", period: "week" },
    ]);
  });

  it.each([
    ["the loader's own message", new Error("暂无可用K线数据"), "暂无可用K线数据"],
    ["a command failure", "东财K线请求失败: HTTP 502", "K线加载失败"],
    ["a MarketError of the command", { code: "SOURCE_TIMEOUT", message: "超时" }, "K线加载失败"],
  ])("shows %s, and its retry is forced", async (_name, failure, text) => {
    let fail = true;
    const { q, klineCalls, fake } = await setup({ kline: async () => (fail ? Promise.reject(failure) : bars(60)) });
    expect(q(".chart-error")!.textContent).toContain(text);
    expect(fake.state.given.at(-1)).toEqual([]);
    fail = false;
    await click([...q(".chart-error")!.querySelectorAll("button")].find((b) => b.textContent === "重试")!);
    await settle();
    expect(klineCalls.map((c) => c.options)).toEqual([
      { force: false, market: undefined },
      { force: true, market: undefined },
    ]);
    expect(q(".chart-error")).toBeNull();
  });

  it.each([
    [
      "a chunk that fails to load",
      { loadChartModule: () => Promise.reject(new Error("Failed to fetch dynamically imported module")) },
    ],
  ])("shows 图表初始化失败 for %s", async (_name, deps) => {
    const { q } = await setup({ deps });
    expect(q(".chart-error")!.textContent).toContain("图表初始化失败");
  });

  it.each(["null", "throw"] as const)("shows 图表初始化失败 when creation gives %s", async (how) => {
    const fake = fakeChartModule();
    fake.state.create = how;
    const { q } = await setup({ deps: { loadChartModule: async () => fake.module } });
    expect(q(".chart-error")!.textContent).toContain("图表初始化失败");
  });

  it("moves the last bar with the price at 10:00 Beijing time, not at 12:00, for every market", async () => {
    const { isRegularSession } = await import("../market/sessions");
    const inSession = () => isRegularSession(Date.now(), "sh");
    for (const [time, moves] of [
      ["2026-03-04T10:00:00+08:00", true],
      ["2026-03-04T12:00:00+08:00", false],
    ] as const) {
      vi.setSystemTime(new Date(time));
      const { fake, rerender, r, klineCalls } = await setup({ stock: US, deps: { inSession } });
      const last = bars(60).at(-1)!;
      await rerender({ ...US, price: last.close + 2, high: last.high + 3 });
      await settle();
      const moved = {
        timestamp: last.ts,
        open: last.open,
        high: last.high + 3,
        low: last.low,
        close: last.close + 2,
        volume: last.volume,
        turnover: last.amount,
      };
      // In the session the loaded bars already close at the price the view was opened with.
      if (moves) {
        const low = Math.min(last.low, 10.5);
        expect(fake.state.lastBar).toEqual([
          { ...moved, high: Math.max(last.high, 10.5), low, close: 10.5 },
          { ...moved, low },
        ]);
      } else expect(fake.state.lastBar).toEqual([]);
      // A changed changePercent reloads through the loader instead, and the reloaded last bar follows the price.
      await rerender({ ...US, price: last.close + 2, high: last.high + 3, changePercent: -3 });
      await settle();
      expect(klineCalls).toHaveLength(2);
      expect(fake.state.given).toHaveLength(2);
      expect(fake.state.lastBar.at(-1)).toEqual(moves ? moved : undefined);
      expect(fake.chart.setLook).toHaveBeenLastCalledWith("day", "#36B7B5");
      await r.unmount();
    }
  });

  it("turns compact below 380 x 300 and back only at 420 x 336", async () => {
    const { r, q } = await setup();
    const compact = () => r.container.querySelector(".stock-detail")!.classList.contains("compact");
    const steps: [number, number, boolean][] = [
      [400, 300, false],
      [379, 300, true],
      [419, 400, true],
      [420, 335, true],
      [420, 336, false],
      [400, 299, true],
      [500, 500, false],
    ];
    for (const [w, h, want] of steps) {
      await resizeTo(w, h);
      expect([w, h, compact()]).toEqual([w, h, want]);
      if (want) {
        expect(q('[aria-label="主图指标"]')).toBeNull();
        expect(q(".stock-detail-sub-row")).toBeNull();
        expect(q(".history-button")).toBeNull();
        expect(q(".quote-metrics")).toBeNull();
      }
    }
    expect(nextCompact(false, 380, 300)).toBe(false);
  });

  it("sizes the sub pane at 30 % of the container's pane room, at least 32 px, whatever the panes' last heights", async () => {
    const { fake, r } = await setup();
    fake.state.heights = { main: 0, sub: 111 };
    fake.state.plot = 200;
    await resizeTo(401, 300);
    await settle(20);
    expect(fake.state.subHeights.at(-1)).toBe(60);
    expect(
      (r.container.querySelector(".stock-detail-stage") as HTMLElement).style.getPropertyValue(
        "--stock-detail-sub-top",
      ),
    ).toBe("141px");
  });

  it("fills 242 slots in intraday, with zoom and scroll off", async () => {
    const { fake, q } = await setup({
      kline: async (p) => (p === "minute" ? bars(121, Date.UTC(2025, 0, 2, 1, 30), 60_000) : bars(60)),
    });
    fake.state.draw = 484;
    await click(q('[role="tab"][title="分时"]')!);
    await settle(120);
    await settle(20);
    expect(fake.state.zoom.at(-1)).toBe(false);
    expect(fake.state.widths.at(-1)).toBe(2);
    expect(fake.state.offsets.at(-1)).toBe(484 - 121 * 2);
    expect(fake.state.main.at(-1)).toBeNull();
    const history = q<HTMLButtonElement>(".history-button")!;
    expect(history.disabled).toBe(true);
    expect(history.title).toBe("历史相似适用于日K、周K和月K");
  });

  it("writes the legend as (params) and labelled values, at the crosshair's bar or the last one", async () => {
    const { fake, q } = await setup();
    fake.state.values = [123_456_789, 56_789, undefined];
    await act(async () => fake.state.options!.crosshair(3));
    expect(q(".sub-legend")!.textContent).toBe("VOL(5,10)量 1.2亿MA5 5.7万MA10 --");
    expect([
      legendValueText(1234.5, false),
      legendValueText(0.1234, false),
      legendValueText(-56_789, true),
      legendValueText(NaN, false),
    ]).toEqual(["1235", "0.12", "-5.7万", "--"]);
  });

  it("hides the main indicator while a match is shown; Escape closes the panel first, then the view", async () => {
    const other = vi.fn();
    window.addEventListener("keydown", other);
    const { fake, q, onClose, loadHistoryNews, onAskAi } = await setup();
    await click(q(".history-button")!);
    await settle(20);
    expect(fake.state.main.at(-1)).toBeNull();
    expect(q(".similarity-line path")!.getAttribute("d")).toMatch(/^M \d+\.\d,\d+\.\d( L \d+\.\d,\d+\.\d){19}$/);
    expect(loadHistoryNews).toHaveBeenCalledTimes(1);
    expect(q(".similarity-news")!.textContent).toContain("分红公告");
    await click([...q(".similarity-panel")!.querySelectorAll("button")].find((b) => b.textContent === "问 AI ↳")!);
    expect(onAskAi.mock.calls[0][0]).toContain("同期公告：分红公告。");
    await act(
      async () => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
    );
    expect(q(".similarity-panel")).toBeNull();
    expect(fake.state.main.at(-1)).toBe("MA");
    expect(onClose).not.toHaveBeenCalled();
    await act(
      async () => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
    );
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    window.removeEventListener("keydown", other);
  });

  it.each([
    ["too few bars", 15, undefined, "历史K线不足，暂时无法比较", "重试"],
    ["its own failure", 60, () => Promise.reject(new Error("股票代码格式无效")), "股票代码格式无效", "重试资讯"],
    ["a command failure", 60, () => Promise.reject("公告接口超时"), "同期公开消息加载失败", "重试资讯"],
  ])("shows %s in the history panel", async (_name, n, news, text, button) => {
    const { q } = await setup({ kline: async () => bars(n), deps: news ? { loadHistoryNews: news } : {} });
    await click(q(".history-button")!);
    await settle();
    const status = q(".similarity-status")!;
    expect(status.textContent).toBe(`${text}${button}`);
  });

  it.each([
    ["an index from the index bar", stockOf(parseAShareCode("000001")!, { name: "上证指数" }), "sh" as const, 0],
    ["a watchlist row sz 000001", stockOf(parseAShareCode("000001")!, { name: "平安银行" }), undefined, 1],
  ])("asks announcements for %s only when it is no index", async (_name, stock, override, calls) => {
    const { q, loadHistoryNews, onAskAi } = await setup({ stock, override });
    await click(q(".history-button")!);
    await settle();
    expect(loadHistoryNews).toHaveBeenCalledTimes(calls);
    if (calls === 0) {
      expect(q(".similarity-status")!.textContent).toBe("相似段起点前后 7 日暂无公开公告");
      await click([...q(".similarity-panel")!.querySelectorAll("button")].find((b) => b.textContent === "问 AI ↳")!);
      expect(onAskAi.mock.calls[0][0]).toContain("同期未检索到公开公告。");
    }
  });

  it("switches the indicator after a 120 ms dim and reports it", async () => {
    const { fake, q } = await setup();
    await act(async () =>
      q(".stock-detail-sub-row .indicator-wheel")!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "End", bubbles: true }),
      ),
    );
    expect(q(".stock-detail-stage")!.classList.contains("switching")).toBe(true);
    expect(fake.state.sub.at(-1)).toBe("VOL");
    await settle(120);
    await settle(20);
    expect(fake.state.sub.at(-1)).toBe("RSI");
    expect(q(".stock-detail-stage")!.classList.contains("switching")).toBe(false);
    expect(tracked).toContainEqual(["detail_indicator_toggle", { indicator: "rsi", slot: "sub", code: "600519" }]);
  });

  it("applies a choice at once without dimming, and drops the skeleton at once, under reduced motion", async () => {
    vi.stubGlobal("matchMedia", (query: string) => ({
      matches: query.includes("reduce"),
      media: query,
      addEventListener() {},
      removeEventListener() {},
    }));
    const { fake, q } = await setup();
    expect(q('[aria-label="图表加载中"]')).toBeNull();
    await click(q('[role="tab"][title="月K"]')!);
    expect(fake.state.period).toBe("month");
    expect(q(".stock-detail-stage")!.classList.contains("switching")).toBe(false);
  });

  it("disposes of the chart and voids its load on unmount", async () => {
    let resolve!: (b: KlineBar[]) => void;
    const { fake, r } = await setup({ kline: () => new Promise((res) => (resolve = res)) });
    await r.unmount();
    resolve(bars(60));
    await settle();
    expect(fake.state.disposed).toBe(1);
    expect(fake.state.given).toEqual([]);
  });
});

describe("ETF detail", () => {
  const ETF = stockOf(parseAShareCode("510300")!, { name: "沪深300ETF" });
  const result = (asset: AssetKey) => ({
    kind: "etfFundamentals",
    asset,
    name: "沪深300ETF",
    navPerShare: 3.9051,
    navAsOf: "2026-03-03",
    iopv: null,
    iopvAsOf: null,
    premiumDiscountPercent: null,
    aum: null,
    aumCurrency: null,
    aumAsOf: null,
    fees: null,
    holdings: [],
    holdingsAsOf: null,
    sources: [{ name: "上交所", url: "https://a.example/", dataDate: null }],
    missingSections: ["aum", "fees", "holdings", "iopv", "premiumDiscount"],
    limitations: ["免费源有限"],
    warnings: ["<b>注意</b>"],
    degraded: true,
    isStale: true,
  });

  it.each([
    ["its own result", () => result(parseAShareCode("510300")!), "3.9051"],
    ["a result of another asset", () => result(parseAShareCode("510500")!), "正在读取免费公开基金资料…"],
    ["its own failure", () => Promise.reject(new Error("ETF溢折价计算口径不一致")), "ETF溢折价计算口径不一致重试"],
    [
      "a command failure",
      () => Promise.reject({ code: "SOURCE_UNAVAILABLE", message: "x" }),
      "ETF基金资料加载失败重试",
    ],
  ])("shows %s", async (_name, answer, text) => {
    const getEtfFundamentals = vi.fn(async () => answer() as never);
    const { q } = await setup({ stock: ETF, deps: { getEtfFundamentals } });
    await settle(1);
    expect(getEtfFundamentals).toHaveBeenCalledTimes(1);
    expect(q(".etf-panel")!.textContent).toContain(text);
    expect(q(".quote-metrics")).toBeNull();
  });

  it("lists the notes in order, as text, and retries with force", async () => {
    const getEtfFundamentals = vi.fn(async () => result(parseAShareCode("510300")!) as never);
    const { q } = await setup({ stock: ETF, deps: { getEtfFundamentals } });
    await settle(1);
    expect(q(".etf-notes summary")!.textContent).toBe("数据说明 · 5 项缺口");
    expect([...q(".etf-notes")!.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "当前展示24小时内陈旧缓存",
      "<b>注意</b>",
      "免费源有限",
      "缺口：aum、fees、holdings、iopv、premiumDiscount",
      "来源：上交所",
    ]);
    expect(q(".etf-notes b")).toBeNull();
    expect(q(".etf-empty")!.textContent).toBe("免费源暂未覆盖");
    expect(q(".etf-panel")!.classList.contains("degraded")).toBe(true);
    expect(q('.etf-figure[title="截至 2026-03-03"]')!.textContent).toContain("单位净值");
  });
});

describe("IndicatorWheel", () => {
  const NAMES = ["VOL", "MACD", "KDJ", "RSI"] as const;
  async function wheel(value: (typeof NAMES)[number] = "VOL") {
    const onChange = vi.fn();
    const r = await render(<IndicatorWheel label="副图指标" names={NAMES} value={value} onChange={onChange} />);
    const el = r.container.querySelector<HTMLElement>('[role="spinbutton"]')!;
    return { onChange, el };
  }
  const fire = (el: Element, event: Event) => act(async () => void el.dispatchEvent(event));
  const pointer = (type: string, clientY: number, extra: Record<string, unknown> = {}) => {
    const e = new MouseEvent(type, { bubbles: true, clientY, button: 0, ...extra });
    Object.defineProperty(e, "pointerId", { value: 1 });
    return e;
  };

  it.each([
    ["ArrowDown", "VOL", "MACD"],
    ["ArrowRight", "RSI", "VOL"],
    ["ArrowUp", "VOL", "RSI"],
    ["ArrowLeft", "KDJ", "MACD"],
    ["Home", "KDJ", "VOL"],
    ["End", "VOL", "RSI"],
  ] as const)("%s from %s goes to %s", async (key, from, to) => {
    const { el, onChange } = await wheel(from);
    await fire(el, new KeyboardEvent("keydown", { key, bubbles: true }));
    expect(onChange).toHaveBeenCalledWith(to);
  });

  it("adds up wheel deltas to 18, forgets them after 120 ms, and tells its position", async () => {
    const { el, onChange } = await wheel("MACD");
    expect([el.getAttribute("aria-valuenow"), el.getAttribute("aria-valuetext")]).toEqual(["2", "2 MACD"]);
    const wheelBy = (deltaY: number) => fire(el, new WheelEvent("wheel", { deltaY, bubbles: true }));
    await wheelBy(10);
    await act(async () => void vi.advanceTimersByTime(120));
    await wheelBy(10);
    expect(onChange).not.toHaveBeenCalled();
    await wheelBy(8);
    expect(onChange).toHaveBeenLastCalledWith("KDJ");
    await wheelBy(-20);
    expect(onChange).toHaveBeenLastCalledWith("VOL");
  });

  it("moves round(-offset / 22) names on a drag, ignores the click that ends it, and nothing on cancel", async () => {
    const { el, onChange } = await wheel("VOL");
    await fire(el, pointer("pointerdown", 100));
    await fire(el, pointer("pointermove", 100 - 60));
    await fire(el, pointer("pointerup", 100 - 60));
    await fire(el, new MouseEvent("click", { bubbles: true }));
    // Limited to 44 px: two names.
    expect(onChange.mock.calls).toEqual([["KDJ"]]);
    await fire(el, pointer("pointerdown", 100));
    await fire(el, pointer("pointermove", 130));
    await fire(el, pointer("pointercancel", 130));
    expect(onChange).toHaveBeenCalledTimes(1);
    await fire(el, new MouseEvent("click", { bubbles: true }));
    expect(onChange).toHaveBeenLastCalledWith("MACD");
  });
});

describe("similarityPath", () => {
  it("joins finite points with M and L at one decimal", () => {
    expect(similarityPath([{ x: 1.26, y: 2 }, { x: NaN, y: 1 }, { y: 4 }, { x: 3, y: 4.04 }])).toBe(
      "M 1.3,2.0 L 3.0,4.0",
    );
  });
});

describe("QuoteMetricsPanel", () => {
  it.each([
    ["cn lots", { market: "sh", volume: 123_456_789, amount: 2.5e8 }, ["123.5万手", "2.50亿"]],
    ["cn small", { market: "sz", volume: 12_345, amount: 9_999 }, ["123手", "9999"]],
    ["cn over 10^8 lots", { market: "sh", volume: 2e10, amount: 12_345 }, ["2.00亿手", "1.2万"]],
    ["us shares", { market: "us", volume: 2.5e8, amount: 0 }, ["2.50亿股", "--"]],
    ["us ten-thousands", { market: "us", volume: 56_789, amount: undefined }, ["5.7万股", "--"]],
    ["no volume", { market: "sh", volume: 0, amount: -1 }, ["--", "--"]],
  ])("writes %s", async (_name, figures, [volume, amount]) => {
    const { QuoteMetricsPanel } = await import("./QuoteMetricsPanel");
    const r = await render(<QuoteMetricsPanel stock={{ ...figures, open: 10, prevClose: NaN, turnoverRate: 1.234 }} />);
    const values = [...r.container.querySelectorAll(".quote-figure")].map((f) => [
      f.children[0].textContent,
      f.children[1].textContent,
    ]);
    expect(values).toEqual([
      ["今开", "10.00"],
      ["最高", "--"],
      ["最低", "--"],
      ["昨收", "--"],
      ["成交量", volume],
      ["成交额", amount],
      ["换手率", "1.23%"],
    ]);
    await r.unmount();
  });

  it("flashes a changed figure for 380 ms by its direction, not on first display", async () => {
    const { QuoteMetricsPanel } = await import("./QuoteMetricsPanel");
    const r = await render(<QuoteMetricsPanel stock={{ market: "sh", high: 10 }} />);
    const high = () => r.container.querySelectorAll(".quote-figure-value")[1];
    expect(high().getAttribute("data-flash")).toBeNull();
    await r.rerender(<QuoteMetricsPanel stock={{ market: "sh", high: 9 }} />);
    expect(high().getAttribute("data-flash")).toBe("down");
    await act(async () => void vi.advanceTimersByTime(379));
    expect(high().getAttribute("data-flash")).toBe("down");
    await r.rerender(<QuoteMetricsPanel stock={{ market: "sh", high: 11 }} />);
    expect(high().getAttribute("data-flash")).toBe("up");
    await act(async () => void vi.advanceTimersByTime(380));
    expect(high().getAttribute("data-flash")).toBeNull();
    await r.unmount();
  });
});
