import { describe, expect, it, vi } from "vitest";
import {
  beijingDate,
  createHistoryNewsLoader,
  findSimilarPattern,
  historyQuestion,
  shapeDistance,
  type SimilarityMatch,
} from "./similarity";

const DAY = 86_400_000;
const T0 = Date.UTC(2025, 0, 1, 7);
const series = (closes: number[]) => closes.map((close, i) => ({ ts: T0 + i * DAY, close }));
// A zig-zag whose every stretch differs from the others.
const noise = (n: number, seed = 1) => {
  let s = seed;
  return Array.from({ length: n }, () => {
    s = (s * 16807) % 2147483647;
    return 10 + (s % 1000) / 100;
  });
};

describe("findSimilarPattern", () => {
  const latest = [10, 11, 12, 11, 13, 12, 14, 15];
  const cases: {
    name: string;
    bars: { ts: number; close: number }[];
    size: number;
    expect: null | { start: number; end: number; w: number };
  }[] = [
    {
      name: "40 day bars, size 20: one candidate, the first 20",
      bars: series(noise(40)),
      size: 20,
      expect: { start: 0, end: 19, w: 20 },
    },
    {
      name: "30 day bars, size 20: w = 15, one candidate",
      bars: series(noise(30)),
      size: 20,
      expect: { start: 0, end: 14, w: 15 },
    },
    { name: "15 bars: w = 7, no match", bars: series(noise(15)), size: 20, expect: null },
    { name: "16 bars: w = 8, one candidate", bars: series(noise(16)), size: 20, expect: { start: 0, end: 7, w: 8 } },
    {
      name: "two equally distant earlier windows: the earlier wins",
      // windows at 0 and 8 are both the latest shape scaled, so both have distance 0
      bars: series([...latest.map((c) => c * 2), ...latest.map((c) => c * 3), ...noise(8, 5), ...latest]),
      size: 8,
      expect: { start: 0, end: 7, w: 8 },
    },
    {
      name: "closes of 0 and missing times are dropped before the window is chosen",
      bars: [...series(noise(16)), { ts: NaN, close: 5 }, { ts: T0 + 40 * DAY, close: 0 }, { ts: 0, close: 3 }],
      size: 20,
      expect: { start: 0, end: 7, w: 8 },
    },
  ];
  it.each(cases)("$name", ({ bars, size, expect: want }) => {
    const m = findSimilarPattern(bars, size);
    if (want === null) return expect(m).toBeNull();
    const usable = bars.filter((b) => Number.isFinite(b.ts) && b.ts > 0 && b.close > 0).sort((a, b) => a.ts - b.ts);
    expect(m).not.toBeNull();
    expect(m!.sourceStartTs).toBe(usable[want.start].ts);
    expect(m!.sourceEndTs).toBe(usable[want.end].ts);
    expect(m!.currentStartTs).toBe(usable[usable.length - want.w].ts);
    expect(m!.currentEndTs).toBe(usable[usable.length - 1].ts);
    expect(m!.overlayPoints).toHaveLength(want.w);
  });

  it("finds an identical shape at distance 0 among others and lays it over the latest window", () => {
    const bars = series([...noise(12, 3), ...latest.map((c) => c * 5), ...noise(6, 9), ...latest]);
    const m = findSimilarPattern(bars, 8)!;
    expect(m.sourceStartTs).toBe(T0 + 12 * DAY);
    // The overlay starts at the latest window's first close and follows the matched shape.
    expect(m.overlayPoints.map((p) => p.value)).toEqual(latest.map((c) => expect.closeTo(c, 9)));
    expect(m.overlayPoints.map((p) => p.timestamp)).toEqual(bars.slice(-8).map((b) => b.ts));
  });

  it("weighs steps at 0.35 and refuses shapes of different length", () => {
    expect(shapeDistance([0, 0.1], [0, 0])).toBeCloseTo((0.01 + 0.35 * 0.01) / 2, 12);
    expect(shapeDistance([0, 1], [0])).toBe(Infinity);
    expect(shapeDistance([], [])).toBe(Infinity);
  });

  it("sorts unsorted bars by time first", () => {
    const bars = series(noise(40));
    const m1 = findSimilarPattern(bars, 20);
    const m2 = findSimilarPattern([...bars].reverse(), 20);
    expect(m2).toEqual(m1);
  });
});

describe("loadHistoryNews", () => {
  const setup = (reply: unknown, inHost = true) => {
    const invoke = vi.fn(async () => {
      if (reply instanceof Function) return reply();
      return reply;
    });
    return { invoke, load: createHistoryNewsLoader({ fetchStockNews: invoke, isInHost: () => inHost }) };
  };

  it.each([
    ["not six digits", "AAPL", T0, true, "股票代码格式无效"],
    ["a five-digit code", "00700", T0, true, "股票代码格式无效"],
    ["time 0", "600519", 0, true, "历史日期无效"],
    ["time NaN", "600519", NaN, true, "历史日期无效"],
    ["outside the host", "600519", T0, false, "历史资讯仅在桌面客户端中可用"],
  ])("refuses %s before any call", async (_name, code, t, inHost, message) => {
    const { invoke, load } = setup([], inHost as boolean);
    await expect(load(code as string, t as number)).rejects.toThrow(message as string);
    expect(invoke).not.toHaveBeenCalled();
  });

  it("asks for the Beijing dates 7 days either side, also at the day's edges", async () => {
    const { invoke, load } = setup([]);
    // 2025-03-10 15:59:59.999 UTC is 23:59:59.999 Beijing; one millisecond later is the next Beijing day.
    const edge = Date.UTC(2025, 2, 10, 15, 59, 59, 999);
    await load("600519", edge);
    await load("600519", edge + 1);
    expect(invoke.mock.calls.map((c) => (c as unknown[])[0])).toEqual([
      { code: "600519", startDate: "2025-03-03", endDate: "2025-03-17" },
      { code: "600519", startDate: "2025-03-04", endDate: "2025-03-18" },
    ]);
    expect(beijingDate(Date.UTC(2024, 11, 31, 16))).toBe("2025-01-01");
  });

  it("passes a command failure on as it came and refuses a result that is not a list", async () => {
    const failure = { code: "SOURCE_TIMEOUT", message: "东财公告请求超时" };
    await expect(setup(() => Promise.reject(failure)).load("600519", T0)).rejects.toBe(failure);
    await expect(setup({ items: [] }).load("600519", T0)).rejects.toThrow("历史资讯返回格式异常");
  });

  it("skips malformed elements, trims texts, fills the source, keeps the command's order among equal distances and the nearest 6", async () => {
    const t = T0;
    const item = (id: string, offsetDays: number, extra: Record<string, unknown> = {}) => ({
      id,
      title: ` 标题${id} `,
      publishedAt: t + offsetDays * DAY,
      source: "巨潮资讯",
      category: "公告",
      ...extra,
    });
    const { load } = setup([
      null,
      "text",
      item("bad-time", 0, { publishedAt: "2025-01-01" }),
      item("", 0),
      item("blank-title", 0, { title: "  " }),
      item("zero", 0, { publishedAt: 0 }),
      item("a", 2),
      item("b", -2, { source: "  ", category: 5 }),
      item("c", 1),
      item("d", 3),
      item("e", -3),
      item("f", 5),
      item("g", -6),
      { id: 7, title: "数字编号", publishedAt: t },
    ]);
    const news = await load("600519", t);
    expect(news.map((n) => n.id)).toEqual(["c", "a", "b", "d", "e", "f"]);
    expect(news[1]).toEqual({
      id: "a",
      title: "标题a",
      publishedAt: t + 2 * DAY,
      source: "巨潮资讯",
      category: "公告",
    });
    expect(news[2]).toMatchObject({ source: "东方财富公告", category: "" });
  });
});

describe("historyQuestion", () => {
  const match: SimilarityMatch = {
    sourceStartTs: Date.UTC(2024, 4, 6, 7),
    sourceEndTs: Date.UTC(2024, 5, 3, 7),
    currentStartTs: 0,
    currentEndTs: 0,
    overlayPoints: [],
  };
  const stock = { name: "贵州茅台", code: "600519" };
  const news = (titles: string[]) =>
    titles.map((title, i) => ({ id: String(i), title, publishedAt: 1, source: "s", category: "" }));
  const head = "请只回顾公开事实，不预测：贵州茅台(600519)当前日K形态与2024-05-06至2024-06-03最相似。";
  const tail = "请说明当时发生了什么，不讨论后续收益、上涨概率或未来方向。";

  it("names the first two titles without the name prefix, or says there were none", () => {
    expect(
      historyQuestion(stock, "day", match, news(["贵州茅台：年度分红公告", "贵州茅台:董事会决议", "第三条"])),
    ).toBe(`${head}同期公告：年度分红公告；董事会决议。${tail}`);
    expect(historyQuestion(stock, "day", match, [])).toBe(`${head}同期未检索到公开公告。${tail}`);
  });

  it("fits 200 characters by cutting the middle with …", () => {
    const room = 200 - head.length - tail.length;
    // "同期公告：" + title + "。" exactly fills the room: nothing is cut.
    const exact = "长".repeat(room - 6);
    expect(historyQuestion(stock, "day", match, news([exact]))).toBe(`${head}同期公告：${exact}。${tail}`);
    expect(historyQuestion(stock, "day", match, news([exact]))).toHaveLength(200);
    const over = historyQuestion(stock, "day", match, news([`${exact}长`]));
    expect(over).toHaveLength(200);
    expect(over).toBe(`${head}${`同期公告：${exact}长。`.slice(0, room - 1)}…${tail}`);
  });
});
