import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  aiDataCache,
  collectAiMarketData,
  resolveQuestionStock,
  type AiDataDeps,
  type AiStockReference,
} from "./marketData";

const ref = (
  code: string,
  name: string,
  market: AiStockReference["market"] = "sh",
  instrumentType: AiStockReference["instrumentType"] = "stock",
): AiStockReference => ({ code, name, market, instrumentType });
const MAOTAI = ref("600519", "贵州茅台");
const PINGAN = ref("000001", "平安银行", "sz");
const PING = ref("601318", "平安", "sh");
const ETF = ref("510300", "沪深300ETF", "sh", "etf");
const ONE = ref("600000", "浦", "sh");

describe("resolveQuestionStock", () => {
  it.each([
    { q: "600519 主力资金怎么样", refs: [MAOTAI], want: MAOTAI },
    { q: "600519 资金流", refs: [], want: { code: "600519", name: "600519", market: "sh", instrumentType: "stock" } },
    { q: "看看 sz000001", refs: [], want: { code: "000001", name: "000001", market: "sz", instrumentType: "stock" } },
    { q: "看看 SZ.000001", refs: [], want: { code: "000001", name: "000001", market: "sz", instrumentType: "stock" } },
    { q: "看看 sz 000001", refs: [PINGAN], want: PINGAN },
    { q: "单号 1234567890 是什么", refs: [MAOTAI], want: undefined },
    { q: "平安银行和平安谁好", refs: [PING, PINGAN], want: PINGAN },
    { q: "浦的走势", refs: [ONE], want: undefined },
    { q: "我的股票怎么样", refs: [MAOTAI], want: MAOTAI },
    { q: "我的票怎么样", refs: [MAOTAI, PINGAN], want: undefined },
    { q: "刚才那只呢", refs: [PINGAN], want: PINGAN },
    { q: "今天大盘如何", refs: [MAOTAI], want: undefined },
    {
      q: "贵州茅台 600000",
      refs: [MAOTAI],
      want: { code: "600000", name: "600000", market: "sh", instrumentType: "stock" },
    },
  ])("$q", ({ q, refs, want }) => {
    expect(resolveQuestionStock(q, refs)).toEqual(want);
  });
});

const dataset = (kind: string, extra: Record<string, unknown> = {}) => ({
  kind,
  code: "600519",
  market: "sh",
  name: "贵州茅台",
  dataDate: "2026-12-15",
  source: { name: "东方财富", url: "https://data.example/x" },
  records: [{ date: "2026-12-15", net: 1.5, bad: { nested: 1 }, inf: Infinity }, "junk", { nested: [1] }],
  ...extra,
});

const reports = (extra: Record<string, unknown> = {}) => ({
  kind: "deepFinancials",
  code: "600519",
  market: "sh",
  name: " 茅台 ",
  dataDate: "2026-12-15",
  periods: [{ period: "2026Q3" }],
  dividends: [],
  sources: [],
  missingSections: [],
  warnings: [],
  valuation: null,
  degraded: false,
  isStale: false,
  ...extra,
});

function deps(answers: Record<string, unknown>, clock = { t: 1_000_000 }) {
  const invoke = vi.fn(async (fetch: string, _args: unknown) => {
    const a = answers[fetch];
    if (a instanceof Error) throw a;
    return structuredClone(a);
  });
  const bound = (fetch: string) => (args: unknown) => invoke(fetch, args);
  const fetches = {
    fetchFinancials: bound("fetchFinancials"),
    fetchFundFlow: bound("fetchFundFlow"),
    fetchDragonTiger: bound("fetchDragonTiger"),
    fetchFinancialReports: bound("fetchFinancialReports"),
  } satisfies Omit<AiDataDeps, "now">;
  return { ...fetches, now: () => clock.t, calls: invoke, clock };
}

describe("collectAiMarketData", () => {
  beforeEach(() => aiDataCache.clear());

  it("fetches only the groups the question names, in group order, with checked records", async () => {
    const d = deps({
      fetchFundFlow: dataset("fund_flow"),
      fetchFinancials: dataset("financials"),
      fetchDragonTiger: dataset("dragon_tiger"),
    });
    expect((await collectAiMarketData("600519 资金流", [], d)).map((v) => v.kind)).toEqual(["fund_flow"]);
    expect(d.calls).toHaveBeenCalledWith("fetchFundFlow", { code: "600519", market: "sh" });
    const all = await collectAiMarketData("600519 龙虎榜 净流入 q3 roe", [], d);
    expect(all.map((v) => v.kind)).toEqual(["financials", "fund_flow", "dragon_tiger"]);
    expect(all[0].records).toEqual([{ date: "2026-12-15", net: 1.5 }]);
  });

  it.each([
    { name: "wrong kind", value: dataset("financials") },
    { name: "no records left", value: dataset("fund_flow", { records: ["x", {}] }) },
    { name: "no dataDate", value: dataset("fund_flow", { dataDate: 5 }) },
    { name: "source without url", value: dataset("fund_flow", { source: { name: "x" } }) },
    { name: "a failing command", value: new Error("timeout") },
  ])("drops a refused dataset: $name", async ({ value }) => {
    const d = deps({ fetchFundFlow: value });
    expect(await collectAiMarketData("600519 资金流", [], d)).toEqual([]);
    expect(aiDataCache.size).toBe(0);
  });

  it("fills dataset fields from the stock when the result lacks them", async () => {
    const d = deps({
      fetchFundFlow: dataset("fund_flow", { code: 1, market: "hk", name: "", source: { url: "https://u" } }),
    });
    const [v] = await collectAiMarketData("贵州茅台 大单", [MAOTAI], d);
    expect(v).toMatchObject({
      code: "600519",
      market: "sh",
      name: "贵州茅台",
      source: { name: "东方财富", url: "https://u" },
    });
  });

  it("a deep-analysis question asks for the reports alone; a later 深度分析 does not", async () => {
    const d = deps({ fetchFinancialReports: reports(), fetchFundFlow: dataset("fund_flow") });
    const [v, ...rest] = await collectAiMarketData(" 请帮我深度分析一下 600519 资金流", [MAOTAI], d);
    expect(rest).toEqual([]);
    expect(v).toMatchObject({ kind: "deepFinancials", name: "贵州茅台", code: "600519" });
    expect(d.calls).toHaveBeenCalledTimes(1);
    expect(d.calls).toHaveBeenCalledWith("fetchFinancialReports", { code: "600519", market: "sh", periods: 12 });
    const late = await collectAiMarketData("600519 资金流 深度分析", [MAOTAI], d);
    expect(late.map((x) => x.kind)).toEqual(["fund_flow"]);
  });

  it.each([
    { name: "another code", extra: { code: "600000" } },
    { name: "13 periods", extra: { periods: Array(13).fill({}) } },
    { name: "no periods", extra: { periods: [] } },
    { name: "valuation a list", extra: { valuation: [] } },
    { name: "degraded missing", extra: { degraded: undefined } },
  ])("refuses reports with $name", async ({ extra }) => {
    const d = deps({ fetchFinancialReports: reports(extra) });
    expect(await collectAiMarketData("深度分析 600519", [], d)).toEqual([]);
  });

  it("names the reports by the result when the stock is named by its code", async () => {
    const d = deps({ fetchFinancialReports: reports() });
    const [v] = await collectAiMarketData("深度分析 600519", [], d);
    expect(v.name).toBe("茅台");
  });

  it("an exchange fund gets no data", async () => {
    const d = deps({ fetchFundFlow: dataset("fund_flow") });
    expect(await collectAiMarketData("沪深300ETF 资金流", [ETF], d)).toEqual([]);
    expect(d.calls).not.toHaveBeenCalled();
  });

  it("answers from the cache for five minutes with copies that share nothing", async () => {
    const d = deps({ fetchFundFlow: dataset("fund_flow") });
    const [first] = await collectAiMarketData("600519 资金流", [], d);
    (first.records as Record<string, unknown>[])[0].net = 999;
    d.clock.t += 299_999;
    const [second] = await collectAiMarketData("600519 主力资金", [], d);
    expect(d.calls).toHaveBeenCalledTimes(1);
    expect((second.records as Record<string, unknown>[])[0].net).toBe(1.5);
    d.clock.t += 1;
    await collectAiMarketData("600519 资金流", [], d);
    expect(d.calls).toHaveBeenCalledTimes(2);
  });
});
