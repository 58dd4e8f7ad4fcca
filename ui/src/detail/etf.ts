// ETF fundamentals for the detail view: a strict check of every reply, a per-window cache by asset id (30 minutes,
// stale results never kept), shared requests in flight, and a deep copy for every caller.
import { systemClock } from "../core/clock";
import { isRecord } from "../core/guards";
import { isInHost as shellIsInHost } from "../shell";
import { fetchEtfFundamentals, type Unchecked } from "../shell/program";
import { assetIdOf, toAssetKey, type AssetKey } from "../market/identity";

export type EtfCurrency = "CNY" | "HKD" | "USD";

export interface EtfFees {
  expenseRatioPercent: number | null;
  managementFeePercent: number | null;
  custodianFeePercent: number | null;
  serviceFeePercent: number | null;
}

export interface EtfHolding {
  rank: number;
  name: string;
  symbol: string | null;
  identifier: string | null;
  weightPercent: number | null;
  shares: number | null;
  marketValue: number | null;
  currency: EtfCurrency | null;
}

export interface EtfSource {
  name: string;
  url: string;
  dataDate: string | null;
}

export interface EtfFundamentals {
  kind: "etfFundamentals";
  asset: AssetKey;
  name: string;
  dataDate: string | null;
  marketPrice: number | null;
  priceAsOf: string | null;
  navPerShare: number | null;
  navAsOf: string | null;
  iopv: number | null;
  iopvAsOf: string | null;
  premiumDiscountPercent: number | null;
  aum: number | null;
  aumCurrency: EtfCurrency | null;
  aumAsOf: string | null;
  fees: EtfFees | null;
  holdings: EtfHolding[];
  holdingsAsOf: string | null;
  sources: EtfSource[];
  missingSections: string[];
  limitations: string[];
  warnings: string[];
  degraded: boolean;
  isStale: boolean;
}

export const ETF_FRESH_MS = 1_800_000;
export const ETF_LOAD_FAILED = "ETF基金资料加载失败";

const FORMAT = "ETF基金资料返回格式异常";
const FIELD_FORMAT = "ETF基金资料字段格式异常";
const CURRENCIES: readonly string[] = ["CNY", "HKD", "USD"];
const FEE_FIELDS = ["expenseRatioPercent", "managementFeePercent", "custodianFeePercent", "serviceFeePercent"] as const;
const DATE_FIELDS = ["dataDate", "priceAsOf", "navAsOf", "iopvAsOf", "aumAsOf", "holdingsAsOf"] as const;
const NON_NEGATIVE_FIELDS = ["marketPrice", "navPerShare", "iopv", "aum"] as const;

const absent = (v: unknown) => v === undefined || v === null;
const trim = (s: string) => s.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "");
const fail = (message: string): never => {
  throw new Error(message);
};

export function isCalendarDate(v: unknown): v is string {
  if (typeof v !== "string") return false;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

const isHttpsUrl = (v: unknown) => {
  if (typeof v !== "string") return false;
  try {
    return new URL(v).protocol === "https:";
  } catch {
    return false;
  }
};

// A number of a holding or of the fees: absent, or finite within [min, max].
function rangedNumber(record: Record<string, unknown>, field: string, min: number, max: number): number | null {
  const v = record[field];
  if (absent(v)) return null;
  if (typeof v !== "number") fail(FIELD_FORMAT);
  if (!Number.isFinite(v as number) || (v as number) < min || (v as number) > max)
    fail(`ETF基金资料字段异常: ${field}`);
  return v as number;
}

function optionalText(v: unknown): string | null {
  if (absent(v)) return null;
  if (typeof v !== "string" || trim(v) === "") fail(FIELD_FORMAT);
  return trim(v as string);
}

function checkHolding(h: unknown): EtfHolding {
  if (!isRecord(h)) fail(FIELD_FORMAT);
  const r = h as Record<string, unknown>;
  if (typeof r.rank !== "number") fail(FIELD_FORMAT);
  if (!Number.isInteger(r.rank) || (r.rank as number) < 1) fail("ETF基金资料字段异常: rank");
  if (typeof r.name !== "string" || trim(r.name) === "") fail(FIELD_FORMAT);
  const symbol = optionalText(r.symbol);
  const identifier = optionalText(r.identifier);
  const weightPercent = rangedNumber(r, "weightPercent", 0, 100);
  const shares = rangedNumber(r, "shares", 0, Infinity);
  const marketValue = rangedNumber(r, "marketValue", 0, Infinity);
  if (!absent(r.currency) && !CURRENCIES.includes(r.currency as string)) fail(FIELD_FORMAT);
  return {
    rank: r.rank as number,
    name: trim(r.name as string),
    symbol,
    identifier,
    weightPercent,
    shares,
    marketValue,
    currency: absent(r.currency) ? null : (r.currency as EtfCurrency),
  };
}

function checkSource(s: unknown): EtfSource {
  if (!isRecord(s) || typeof s.name !== "string" || !isHttpsUrl(s.url)) fail(FIELD_FORMAT);
  const r = s as Record<string, unknown>;
  if (!absent(r.dataDate) && !isCalendarDate(r.dataDate)) fail(FIELD_FORMAT);
  return { name: r.name as string, url: r.url as string, dataDate: absent(r.dataDate) ? null : (r.dataDate as string) };
}

function checkFees(f: unknown): EtfFees | null {
  if (absent(f)) return null;
  if (!isRecord(f)) fail(FIELD_FORMAT);
  const r = f as Record<string, unknown>;
  const fees = {} as EtfFees;
  for (const field of FEE_FIELDS) fees[field] = rangedNumber(r, field, 0, 100);
  if (FEE_FIELDS.every((field) => fees[field] === null)) fail(FIELD_FORMAT);
  return fees;
}

const textList = (list: unknown[]): string[] => list.map((t) => (typeof t === "string" ? t : fail(FIELD_FORMAT)));

export function checkEtfReply(reply: unknown, assetId: string): EtfFundamentals {
  if (!isRecord(reply) || reply.kind !== "etfFundamentals") return fail(FORMAT);
  const asset = toAssetKey(reply.asset);
  if (!asset || assetIdOf(asset) !== assetId) return fail(FORMAT);
  const lists = ["holdings", "sources", "missingSections", "limitations", "warnings"] as const;
  if (typeof reply.name !== "string" || !lists.every((k) => Array.isArray(reply[k]))) return fail(FORMAT);
  if (typeof reply.degraded !== "boolean" || typeof reply.isStale !== "boolean") return fail(FORMAT);

  const holdings = (reply.holdings as unknown[]).map(checkHolding);
  const sources = (reply.sources as unknown[]).map(checkSource);
  const fees = checkFees(reply.fees);
  const missingSections = textList(reply.missingSections as unknown[]);
  const limitations = textList(reply.limitations as unknown[]);
  const warnings = textList(reply.warnings as unknown[]);

  const dates = {} as Record<(typeof DATE_FIELDS)[number], string | null>;
  for (const field of DATE_FIELDS) {
    const v = reply[field];
    if (!absent(v) && !isCalendarDate(v)) fail(`ETF基金资料日期字段异常: ${field}`);
    dates[field] = absent(v) ? null : (v as string);
  }
  const numbers = {} as Record<(typeof NON_NEGATIVE_FIELDS)[number] | "premiumDiscountPercent", number | null>;
  for (const field of [...NON_NEGATIVE_FIELDS, "premiumDiscountPercent"] as const) {
    const v = reply[field];
    if (absent(v)) {
      numbers[field] = null;
      continue;
    }
    if (typeof v !== "number" || !Number.isFinite(v) || (field !== "premiumDiscountPercent" && v < 0))
      fail(`ETF基金资料数值字段异常: ${field}`);
    numbers[field] = v as number;
  }
  if (!absent(reply.aumCurrency) && !CURRENCIES.includes(reply.aumCurrency as string)) fail("ETF基金规模币种格式异常");
  const aumCurrency = absent(reply.aumCurrency) ? null : (reply.aumCurrency as EtfCurrency);

  const ranks = new Set(holdings.map((h) => h.rank));
  if (ranks.size !== holdings.length) fail("ETF基金持仓序号重复");
  const sections: [string, boolean][] = [
    ["nav", numbers.navPerShare === null],
    ["iopv", numbers.iopv === null],
    ["premiumDiscount", numbers.premiumDiscountPercent === null],
    ["aum", numbers.aum === null],
    ["fees", fees === null],
    ["holdings", holdings.length === 0],
  ];
  for (const [section, missing] of sections) {
    if (missingSections.includes(section) !== missing) fail(`ETF基金资料缺口状态不一致: ${section}`);
  }
  if (reply.degraded !== (reply.isStale || missingSections.length > 0)) fail("ETF基金资料降级状态不一致");
  if (numbers.navPerShare !== null && dates.navAsOf === null) fail("ETF单位净值缺少截至日期");
  if (numbers.iopv !== null && dates.iopvAsOf === null) fail("ETF IOPV缺少截至日期");
  if (numbers.aum !== null && (dates.aumAsOf === null || aumCurrency !== asset.currency))
    fail("ETF基金规模缺少日期或币种不一致");
  if (holdings.length > 0 && dates.holdingsAsOf === null) fail("ETF持仓缺少截至日期");
  const premium = numbers.premiumDiscountPercent;
  if (premium !== null) {
    const { marketPrice, iopv } = numbers;
    if (marketPrice === null || iopv === null || !(iopv > 0)) fail("ETF溢折价缺少同响应市价或IOPV");
    if (!(Math.abs(premium - (marketPrice! / iopv! - 1) * 100) <= 0.0002)) fail("ETF溢折价计算口径不一致");
  }

  const name = trim(reply.name);
  return {
    kind: "etfFundamentals",
    asset,
    name: name === "" ? asset.symbol : name,
    ...dates,
    ...numbers,
    aumCurrency,
    fees,
    holdings,
    sources,
    missingSections,
    limitations,
    warnings,
    degraded: reply.degraded,
    isStale: reply.isStale,
  } as EtfFundamentals;
}

export interface EtfClientDeps {
  fetchEtfFundamentals: Unchecked<typeof fetchEtfFundamentals>;
  isInHost: () => boolean;
  // Monotonic milliseconds: the age of what the run holds.
  now: () => number;
}

export function createEtfClient(deps: EtfClientDeps) {
  const cache = new Map<string, { fetchedAt: number; result: EtfFundamentals }>();
  const inFlight = new Map<string, Promise<EtfFundamentals>>();

  async function getEtfFundamentals(input: unknown, options: { force?: boolean } = {}): Promise<EtfFundamentals> {
    const asset = toAssetKey(input);
    if (!asset) throw new Error("证券身份格式无效");
    if (asset.instrumentType !== "etf") throw new Error("基金资料仅支持ETF");
    if (!deps.isInHost()) throw new Error("ETF基金资料仅在桌面客户端中可用");
    const key = assetIdOf(asset);
    const cached = cache.get(key);
    if (!options.force && cached && deps.now() - cached.fetchedAt < ETF_FRESH_MS) return structuredClone(cached.result);
    let request = inFlight.get(key);
    if (!request) {
      request = (async () => {
        const result = checkEtfReply(await deps.fetchEtfFundamentals({ asset }), key);
        if (result.isStale) cache.delete(key);
        else cache.set(key, { fetchedAt: deps.now(), result });
        return result;
      })();
      const mine = request;
      inFlight.set(key, mine);
      mine.then(
        () => inFlight.get(key) === mine && inFlight.delete(key),
        () => inFlight.get(key) === mine && inFlight.delete(key),
      );
    }
    return structuredClone(await request);
  }

  return { getEtfFundamentals };
}

export const etfClient = createEtfClient({
  fetchEtfFundamentals,
  isInHost: () => shellIsInHost(),
  now: systemClock.monotonic,
});

export const getEtfFundamentals = etfClient.getEtfFundamentals;
