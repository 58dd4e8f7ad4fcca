// Which security a question is about, and the local market data it asks for (fetched from the native commands,
// checked, and kept for five minutes).
import { systemClock } from "../core/clock";
import { isRecord } from "../core/guards";
import {
  fetchDragonTiger,
  fetchFinancialReports,
  fetchFinancials,
  fetchFundFlow,
  type Unchecked,
} from "../shell/program";
import { parseAShareCode } from "../market/identity";

export interface AiStockReference {
  code: string;
  name: string;
  market: "sh" | "sz" | "bj";
  instrumentType: "stock" | "etf";
}

export type AiDataKind = "financials" | "fund_flow" | "dragon_tiger";

type DatasetFetch = "fetchFinancials" | "fetchFundFlow" | "fetchDragonTiger";

export const AI_DATA_KEYWORD_GROUPS: readonly { kind: AiDataKind; fetch: DatasetFetch; words: readonly string[] }[] = [
  {
    kind: "financials",
    fetch: "fetchFinancials",
    words: [
      "财报",
      "业绩",
      "营收",
      "净利润",
      "扣非",
      "毛利率",
      "净利率",
      "资产负债",
      "每股收益",
      "ROE",
      "一季报",
      "半年报",
      "三季报",
      "年报",
      "Q1",
      "Q2",
      "Q3",
      "Q4",
      "季度",
    ],
  },
  { kind: "fund_flow", fetch: "fetchFundFlow", words: ["资金流", "主力资金", "净流入", "净流出", "大单", "超大单"] },
  { kind: "dragon_tiger", fetch: "fetchDragonTiger", words: ["龙虎榜", "营业部", "机构席位"] },
];

export const DEEP_ANALYSIS_PATTERN = /^\s*(?:(?:请|麻烦)\s*)?(?:帮我\s*)?(?:对\s*)?深度分析(?:一下)?/;
export const AI_REPORT_PERIODS = 12;
export const AI_DATA_CACHE_TTL_MS = 300_000;

const A_MARKETS = new Set(["sh", "sz", "bj"]);
const CODE_PATTERN = /(?:(sh|sz|bj)[.\-\s]?)?(?<!\d)(\d{6})(?!\d)/i;
const PRONOUNS = /我那只|刚才那只|这只股票|我的(?:股票|票)/;

export function resolveQuestionStock(
  text: string,
  references: readonly AiStockReference[],
): AiStockReference | undefined {
  const m = CODE_PATTERN.exec(text);
  if (m) {
    const code = m[2];
    const prefix = m[1]?.toLowerCase() as AiStockReference["market"] | undefined;
    const listed = references.find((r) => r.code === code && (prefix === undefined || r.market === prefix));
    if (listed) return listed;
    const key = parseAShareCode(code, prefix);
    if (!key || !A_MARKETS.has(key.market)) return undefined;
    return { code, name: code, market: key.market as AiStockReference["market"], instrumentType: key.instrumentType };
  }
  const byName = references
    .map((r, i) => ({ r, i }))
    .sort((a, b) => [...b.r.name].length - [...a.r.name].length || a.i - b.i)
    .find(({ r }) => [...r.name].length >= 2 && text.includes(r.name));
  if (byName) return byName.r;
  if (PRONOUNS.test(text) && references.length === 1) return references[0];
  return undefined;
}

// ---- cache ----

export interface AiDataCacheEntry {
  fetchedAt: number;
  value: Record<string, unknown>;
}

export const aiDataCache = new Map<string, AiDataCacheEntry>();

export interface AiDataDeps {
  fetchFinancials: Unchecked<typeof fetchFinancials>;
  fetchFundFlow: Unchecked<typeof fetchFundFlow>;
  fetchDragonTiger: Unchecked<typeof fetchDragonTiger>;
  fetchFinancialReports: Unchecked<typeof fetchFinancialReports>;
  // Monotonic milliseconds: the age of what the run holds.
  now: () => number;
}

const defaultDeps: AiDataDeps = {
  fetchFinancials,
  fetchFundFlow,
  fetchDragonTiger,
  fetchFinancialReports,
  now: systemClock.monotonic,
};

const copy = <T>(v: T): T => structuredClone(v);
const isScalar = (v: unknown) =>
  v === null || typeof v === "string" || typeof v === "boolean" || (typeof v === "number" && Number.isFinite(v));

function fresh(key: string, kind: string, now: number): Record<string, unknown> | undefined {
  const hit = aiDataCache.get(key);
  if (hit && hit.value.kind === kind && now - hit.fetchedAt < AI_DATA_CACHE_TTL_MS) return copy(hit.value);
  return undefined;
}

export function checkDataset(
  result: unknown,
  kind: AiDataKind,
  stock: AiStockReference,
): Record<string, unknown> | undefined {
  if (!isRecord(result) || result.kind !== kind || !Array.isArray(result.records)) return undefined;
  const records: Record<string, unknown>[] = [];
  for (const rec of result.records) {
    if (!isRecord(rec)) continue;
    const kept: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(rec)) if (isScalar(v)) kept[k] = v;
    if (Object.keys(kept).length > 0) records.push(kept);
  }
  const source = result.source;
  if (
    records.length === 0 ||
    typeof result.dataDate !== "string" ||
    !isRecord(source) ||
    typeof source.url !== "string"
  )
    return undefined;
  return {
    kind,
    code: typeof result.code === "string" ? result.code : stock.code,
    market: typeof result.market === "string" && A_MARKETS.has(result.market) ? result.market : stock.market,
    name: typeof result.name === "string" && result.name !== "" ? result.name : stock.name,
    dataDate: result.dataDate,
    source: { name: typeof source.name === "string" ? source.name : "东方财富", url: source.url },
    records,
  };
}

export function checkFinancialReports(result: unknown, stock: AiStockReference): Record<string, unknown> | undefined {
  if (!isRecord(result) || result.kind !== "deepFinancials") return undefined;
  if (result.code !== stock.code || result.market !== stock.market || !A_MARKETS.has(stock.market)) return undefined;
  const periods = result.periods;
  if (
    typeof result.dataDate !== "string" ||
    !Array.isArray(periods) ||
    periods.length < 1 ||
    periods.length > AI_REPORT_PERIODS
  )
    return undefined;
  if (![result.dividends, result.sources, result.missingSections, result.warnings].every(Array.isArray))
    return undefined;
  if (!(result.valuation === null || isRecord(result.valuation))) return undefined;
  if (typeof result.degraded !== "boolean" || typeof result.isStale !== "boolean") return undefined;
  const own = stock.name.trim();
  const theirs = typeof result.name === "string" ? result.name.trim() : "";
  const name = own !== "" && own !== stock.code ? own : theirs !== "" ? theirs : stock.name;
  return { ...result, code: stock.code, market: stock.market, name };
}

async function fetchDataset(kind: AiDataKind, fetch: DatasetFetch, stock: AiStockReference, deps: AiDataDeps) {
  const key = `${fetch}:${stock.market}.${stock.code}`;
  const hit = fresh(key, kind, deps.now());
  if (hit) return hit;
  try {
    const value = checkDataset(await deps[fetch]({ code: stock.code, market: stock.market }), kind, stock);
    if (!value) return undefined;
    aiDataCache.set(key, { fetchedAt: deps.now(), value: copy(value) });
    return copy(value);
  } catch {
    return undefined;
  }
}

async function fetchReports(stock: AiStockReference, deps: AiDataDeps) {
  const key = `fetchFinancialReports:${stock.market}.${stock.code}:${AI_REPORT_PERIODS}`;
  const hit = fresh(key, "deepFinancials", deps.now());
  if (hit) return hit;
  try {
    const raw = await deps.fetchFinancialReports({
      code: stock.code,
      market: stock.market,
      periods: AI_REPORT_PERIODS,
    });
    const value = checkFinancialReports(raw, stock);
    if (!value) return undefined;
    aiDataCache.set(key, { fetchedAt: deps.now(), value: copy(value) });
    return copy(value);
  } catch {
    return undefined;
  }
}

export async function collectAiMarketData(
  text: string,
  references: readonly AiStockReference[],
  deps: AiDataDeps = defaultDeps,
): Promise<Record<string, unknown>[]> {
  try {
    const stock = resolveQuestionStock(text, references);
    if (!stock || stock.instrumentType !== "stock") return [];
    if (DEEP_ANALYSIS_PATTERN.test(text)) {
      const reports = await fetchReports(stock, deps);
      return reports ? [reports] : [];
    }
    const upper = text.toUpperCase();
    const groups = AI_DATA_KEYWORD_GROUPS.filter((g) => g.words.some((w) => upper.includes(w.toUpperCase())));
    const values = await Promise.all(groups.map((g) => fetchDataset(g.kind, g.fetch, stock, deps)));
    return values.filter((v): v is Record<string, unknown> => v !== undefined);
  } catch {
    return [];
  }
}
