import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { render } from "../testing/render";
import { parseAShareCode } from "./identity";
import {
  KLINE_CACHE_PREFIX,
  createKlineLoader,
  klineSeriesKey,
  validateKlineBars,
  type KlineBar,
  type KlinePeriod,
} from "./kline";
import { Sparkline, sparklinePolyline } from "./Sparkline";

const bar = (ts: number, close = 10, extra: Partial<KlineBar> = {}): KlineBar => ({
  ts,
  open: close,
  high: close + 1,
  low: close - 1,
  close,
  volume: 100,
  amount: 1000,
  ...extra,
});

const HOUR = 3_600_000;
const T0 = Date.UTC(2026, 0, 7, 2, 0, 0);
const US = {
  market: "us",
  symbol: "AAPL",
  instrumentType: "stock",
  currency: "USD",
  providerIds: { eastmoney: "105.AAPL" },
};
const DAY_KEY = "sh:600519:day:qfq:regular:Asia/Shanghai:public-v1";

function setup(options: { inHost?: boolean } = {}) {
  const storage = new MemoryStorage();
  const replies: Array<unknown | Error | (() => Promise<unknown>)> = [];
  const invoke = vi.fn(async (_args: { asset: unknown; period: string }) => {
    const next = replies.shift();
    if (next instanceof Error) throw next;
    if (typeof next === "function") return (next as () => Promise<unknown>)();
    return next;
  });
  const loader = createKlineLoader({
    fetchAssetKline: invoke,
    isInHost: () => options.inHost ?? true,
    now: () => Date.now(),
    storage: () => storage,
  });
  return { storage, replies, invoke, ...loader };
}

const stored = (fetchedAt: number, bars: KlineBar[]) => JSON.stringify({ fetchedAt, bars });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("validateKlineBars", () => {
  it("refuses a value that is not a list", () => {
    expect(() => validateKlineBars({ bars: [] })).toThrow("K线接口返回格式异常");
  });

  it.each<[string, unknown]>([
    ["high below close", bar(1, 10, { high: 9.5 })],
    ["low above open", bar(1, 10, { low: 10.5 })],
    ["a negative volume", bar(1, 10, { volume: -1 })],
    ["a negative amount", bar(1, 10, { amount: -1 })],
    ["ts 0", bar(0)],
    ["a text number", { ...bar(1), close: "10" }],
    ["a missing field", (({ amount: _a, ...rest }) => rest)(bar(1))],
    ["an infinite price", bar(1, 10, { high: Infinity })],
    ["not a record", [1, 2, 3]],
  ])("drops a bar with %s", (_name, item) => {
    expect(validateKlineBars([item, bar(5)])).toEqual([bar(5)]);
  });

  it("sorts by time, keeps the first of equal times and only the seven fields", () => {
    const first = bar(200, 11);
    const again = bar(200, 12);
    expect(validateKlineBars([bar(300), { ...first, extra: 1 }, again, bar(100)])).toEqual([bar(100), first, bar(300)]);
  });
});

describe("loadKline", () => {
  it.each<[string, unknown, KlinePeriod, { market?: string }, boolean, string]>([
    ["an unreadable asset", { market: "sh", symbol: "60051" }, "day", {}, true, "证券身份格式无效"],
    ["outside the desktop host", "600519", "day", {}, false, "K线数据仅在桌面客户端中可用"],
    ["bad asset outside the host: identity first", "x", "day", {}, false, "证券身份格式无效"],
    ["a us intraday line", US, "minute", {}, true, "美股分时暂无可靠免费双源，首期不支持"],
    ["a market override outside the A shares", "000001", "day", { market: "hk" }, true, "不支持的K线市场: hk"],
    ["an override as passed in", "000001", "day", { market: " HK " }, true, "不支持的K线市场:  HK "],
    [
      "an override that the code cannot take",
      { market: "hk", symbol: "700", instrumentType: "stock", providerIds: { eastmoney: "116.00700" } },
      "day",
      { market: "sz" },
      true,
      "证券市场覆盖与代码不匹配",
    ],
  ])("refuses %s before any call", async (_name, asset, period, options, inHost, message) => {
    const s = setup({ inHost });
    const error = await s.loadKline(asset, period, options).catch((e) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
    expect(s.invoke).not.toHaveBeenCalled();
  });

  it("keys series by market adjustment and zone, and the override loads its own series", async () => {
    expect(klineSeriesKey(parseAShareCode("600519")!, "day")).toBe(DAY_KEY);
    const us = { ...US, providerIds: { eastmoney: "105.AAPL" } } as Parameters<typeof klineSeriesKey>[0];
    expect(klineSeriesKey(us, "week")).toBe("us:AAPL:week:raw:regular:America/New_York:public-v1");
    const s = setup();
    s.replies.push([bar(1)]);
    await s.loadKline({ market: "sh", symbol: "000001" }, "day", { market: "sz" });
    expect(s.invoke.mock.calls[0][0]).toEqual({ asset: parseAShareCode("000001", "sz"), period: "day" });
    expect(s.storage.map.has(`${KLINE_CACHE_PREFIX}sz:000001:day:qfq:regular:Asia/Shanghai:public-v1`)).toBe(true);
  });

  it("serves bars under 5 minutes from memory or storage, each caller its own copy", async () => {
    const s = setup();
    s.replies.push([bar(2), bar(1)]);
    const first = await s.loadKline("600519", "day");
    expect(first).toEqual([bar(1), bar(2)]);
    first[0].close = -1;
    vi.advanceTimersByTime(299_000);
    expect(await s.loadKline("600519", "day")).toEqual([bar(1), bar(2)]);
    expect(s.invoke).toHaveBeenCalledTimes(1);

    const other = setup();
    other.storage.setItem(KLINE_CACHE_PREFIX + DAY_KEY, stored(Date.now() - 60_000, [bar(7)]));
    expect(await other.loadKline("sh600519", "day")).toEqual([bar(7)]);
    expect(other.invoke).not.toHaveBeenCalled();
  });

  it("ages bars on monotonic time in the run and counts a stored fetch in the future of the clock as old", async () => {
    const s = setup();
    s.replies.push([bar(1)], [bar(1), bar(2)]);
    await s.loadKline("600519", "day");
    vi.setSystemTime(Date.now() - HOUR);
    vi.advanceTimersByTime(300_000);
    expect(await s.loadKline("600519", "day")).toHaveLength(2);

    const ahead = setup();
    ahead.storage.setItem(KLINE_CACHE_PREFIX + DAY_KEY, stored(Date.now() + 60_000, [bar(7)]));
    ahead.replies.push([bar(8)]);
    expect(await ahead.loadKline("600519", "day")).toEqual([bar(8)]);
  });

  it("counts this run's bars as old once the wall clock has passed their freshness, as after a suspend", async () => {
    const s = setup();
    s.replies.push([bar(1)], [bar(1), bar(2)]);
    await s.loadKline("600519", "day");
    vi.setSystemTime(Date.now() + 301_000);
    const next = s.loadKline("600519", "day");
    await vi.advanceTimersByTimeAsync(30_000); // the pace of one series' requests
    expect(await next).toHaveLength(2);
  });

  it("shares one command among concurrent calls and paces a forced reload 30 s from the last grant", async () => {
    const s = setup();
    let answer: (v: unknown) => void = () => undefined;
    s.replies.push(() => new Promise((r) => (answer = r)));
    const a = s.loadKline("600519", "day");
    const b = s.loadKline("600519", "day", { force: true });
    await vi.advanceTimersByTimeAsync(0);
    answer([bar(1)]);
    expect(await a).toEqual([bar(1)]);
    expect(await b).toEqual([bar(1)]);
    expect(s.invoke).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(10_000);
    s.replies.push([bar(1), bar(2)]);
    const forced = s.loadKline("600519", "day", { force: true });
    await vi.advanceTimersByTimeAsync(19_900);
    expect(s.invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(await forced).toHaveLength(2);
    expect(s.invoke).toHaveBeenCalledTimes(2);
  });

  it("falls back to a stored entry under 24 hours with the warning, and passes the failure on past that", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const s = setup();
    s.storage.setItem(KLINE_CACHE_PREFIX + DAY_KEY, stored(T0 - 3 * HOUR, [bar(9)]));
    s.replies.push([bar(0), { ts: 5 }]);
    expect(await s.loadKline("600519", "day")).toEqual([bar(9)]);
    expect(warn).toHaveBeenCalledWith(
      "[market] K线主备源失败，使用持久化缓存",
      "sh:600519",
      "day",
      new Date(T0 - 3 * HOUR).toISOString(),
      "暂无可用K线数据",
    );

    const old = setup();
    old.storage.setItem(KLINE_CACHE_PREFIX + DAY_KEY, stored(T0 - 25 * HOUR, [bar(9)]));
    old.replies.push(new Error("东财K线请求失败"));
    await expect(old.loadKline("600519", "day")).rejects.toThrow("东财K线请求失败");

    // A command's rejection (a text) reaches the caller unchanged.
    const bare = setup();
    bare.replies.push(() => Promise.reject("腾讯K线超时"));
    await expect(bare.loadKline("600519", "day")).rejects.toBe("腾讯K线超时");
  });

  it("gives the sparkline the intraday closes, else the last 30 daily closes, else nothing", async () => {
    const s = setup();
    s.replies.push(
      [bar(1, 5)],
      Array.from({ length: 40 }, (_, i) => bar(i + 1, i + 1)),
    );
    expect(await s.loadSparklinePoints("600519", () => true)).toEqual(Array.from({ length: 30 }, (_, i) => i + 11));

    const us = setup();
    us.replies.push([bar(1, 3), bar(2, 4)]);
    expect(await us.loadSparklinePoints(US, () => true)).toEqual([3, 4]);

    const gone = setup();
    let current = true;
    gone.replies.push(() => {
      current = false;
      return Promise.reject("failed");
    });
    expect(await gone.loadSparklinePoints("600519", () => current)).toBeNull();
    expect(gone.invoke).toHaveBeenCalledTimes(1);
    expect(await gone.loadSparklinePoints("600519", () => false)).toBeNull();

    const none = setup();
    none.replies.push(new Error("x"), [bar(1, 3)]);
    expect(await none.loadSparklinePoints("000001", () => true)).toBeNull();
  });
});

describe("stored series bound", () => {
  const keyFor = (code: string) => `${KLINE_CACHE_PREFIX}sz:${code}:day:qfq:regular:Asia/Shanghai:public-v1`;
  const code = (i: number) => String(i).padStart(6, "0");
  const storedKeys = (s: MemoryStorage) => [...s.map.keys()].filter((k) => k.startsWith(KLINE_CACHE_PREFIX));

  it("removes old and unreadable series when the loader starts, keeping other keys", async () => {
    const s = setup();
    s.storage.setItem(keyFor("000001"), stored(T0 - 25 * HOUR, [bar(1)]));
    s.storage.setItem(keyFor("000002"), "{broken");
    s.storage.setItem(keyFor("000003"), stored(T0 - HOUR, [{ ts: 0 }] as never));
    s.storage.setItem(keyFor("000004"), stored(T0 - HOUR, [bar(1)]));
    s.storage.setItem("tidewell_watchlist", "[]");
    s.replies.push([bar(1)]);
    await s.loadKline("600519", "day");
    expect(storedKeys(s.storage).sort()).toEqual([KLINE_CACHE_PREFIX + DAY_KEY, keyFor("000004")]);
    expect(s.storage.getItem("tidewell_watchlist")).toBe("[]");
  });

  it("keeps at most 40 series, dropping the oldest fetch first", async () => {
    const s = setup();
    for (let i = 1; i <= 40; i++) s.storage.setItem(keyFor(code(i)), stored(T0 - HOUR + i, [bar(1)]));
    s.replies.push([bar(1)]);
    await s.loadKline("600519", "day");
    const keys = storedKeys(s.storage);
    expect(keys).toHaveLength(40);
    expect(keys).not.toContain(keyFor(code(1)));
    expect(keys).toContain(KLINE_CACHE_PREFIX + DAY_KEY);
  });

  it("keeps keys plus values under 600,000 characters and a series too large alone in memory only", async () => {
    const s = setup();
    const many = (n: number) => Array.from({ length: n }, (_, i) => bar(i + 1, 10));
    const chunk = stored(T0 - HOUR, many(2000));
    for (let i = 1; i <= 3; i++) s.storage.setItem(keyFor(code(i)), stored(T0 - HOUR + i, many(2000)));
    expect(3 * (keyFor("000001").length + chunk.length)).toBeLessThan(600_000);
    s.replies.push(many(2000));
    await s.loadKline("600519", "day");
    const total = storedKeys(s.storage).reduce((n, k) => n + k.length + s.storage.getItem(k)!.length, 0);
    expect(total).toBeLessThanOrEqual(600_000);
    expect(storedKeys(s.storage)).toContain(KLINE_CACHE_PREFIX + DAY_KEY);
    expect(storedKeys(s.storage)).not.toContain(keyFor(code(1)));

    s.replies.push(many(12_000));
    const huge = await s.loadKline("600519", "week");
    expect(huge).toHaveLength(12_000);
    expect(storedKeys(s.storage).some((k) => k.includes(":week:"))).toBe(false);
    expect(await s.loadKline("600519", "week")).toHaveLength(12_000);
    expect(s.invoke).toHaveBeenCalledTimes(2);
  });

  it("ignores storage that fails", async () => {
    const s = setup();
    s.storage.failing = true;
    s.replies.push([bar(1)]);
    expect(await s.loadKline("600519", "day")).toEqual([bar(1)]);
    expect(await s.loadKline("600519", "day")).toEqual([bar(1)]);
    expect(s.invoke).toHaveBeenCalledTimes(1);
  });
});

describe("Sparkline", () => {
  it("draws the line 64 by 24 in the colour of the direction, flat at 12 when all points are equal", async () => {
    expect(sparklinePolyline([1, 3, 2])).toBe("0,24 32,0 64,12");
    expect(sparklinePolyline([5, 5])).toBe("0,12 64,12");
    const up = await render(<Sparkline points={[1, 2]} up />);
    const svg = up.container.querySelector("svg")!;
    expect(svg.getAttribute("class")).toBe("search-result-sparkline-svg");
    expect(svg.getAttribute("viewBox")).toBe("0 0 64 24");
    expect(svg.getAttribute("preserveAspectRatio")).toBe("none");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    const line = svg.querySelector("polyline")!;
    expect([
      line.getAttribute("stroke"),
      line.getAttribute("fill"),
      line.getAttribute("stroke-width"),
      line.getAttribute("vector-effect"),
    ]).toEqual(["#FF5261", "none", "1.5", "non-scaling-stroke"]);
    await up.rerender(<Sparkline points={[2, 1]} up={false} />);
    expect(up.container.querySelector("polyline")!.getAttribute("stroke")).toBe("#36B7B5");
    await up.rerender(<Sparkline points={[2]} up />);
    expect(up.container.innerHTML).toBe("");
    await up.unmount();
  });
});
