// The checks every quote reply passes on its way to the gateway's quote record, and the mapping of command failures
// to SourceError codes.
import { isFiniteNumber, isRecord } from "../core/guards";
import type { GatewayQuote } from "../core/quote";
import {
  SOURCE_ERROR_CODES,
  SourceError,
  assetIdOf,
  normalizeSymbol,
  toAssetKey,
  MARKETS,
  type AssetKey,
  type SourceErrorCode,
} from "./identity";

export type { GatewayQuote };

type QuoteValues = Omit<GatewayQuote, keyof AssetKey | "code">;

const finiteOrNull = (v: unknown): number | null => (isFiniteNumber(v) ? v : null);
const trim = (s: string) => s.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "");

// The identity fields of `asset` in record order, then code and the quote values.
export function composeQuote(asset: AssetKey, values: QuoteValues): GatewayQuote {
  const quote = {
    market: asset.market,
    symbol: asset.symbol,
    instrumentType: asset.instrumentType,
  } as GatewayQuote;
  if (asset.venue !== undefined) quote.venue = asset.venue;
  quote.currency = asset.currency;
  quote.providerIds = asset.providerIds;
  quote.code = asset.symbol;
  quote.name = values.name;
  quote.price = values.price;
  quote.change = values.change;
  quote.changePercent = values.changePercent;
  quote.open = values.open;
  quote.high = values.high;
  quote.low = values.low;
  quote.preClose = values.preClose;
  quote.volume = values.volume;
  quote.amount = values.amount;
  quote.turnoverRate = values.turnoverRate;
  quote.quoteTime = values.quoteTime;
  quote.source = values.source;
  quote.isStale = values.isStale;
  return quote;
}

export function isTimeoutText(text: string): boolean {
  return /timeout|\btimed?\s*out|超时|超过\s*\d+(?:\.\d+)?\s*(?:ms|毫秒)/i.test(text);
}

// Ten digits are epoch seconds; any other parseable date-time text is kept as it is.
export function normalizeQuoteTime(value: unknown, fallback: string): string {
  if (typeof value !== "string") return fallback;
  const text = trim(value);
  if (/^[0-9]{10}$/.test(text)) {
    const seconds = Number(text);
    if (seconds > 0) return new Date(seconds * 1000).toISOString();
  }
  if (text !== "" && !Number.isNaN(Date.parse(text))) return value;
  return fallback;
}

const isSourceCode = (v: unknown): v is SourceErrorCode =>
  typeof v === "string" && (SOURCE_ERROR_CODES as readonly string[]).includes(v);

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function fromCodedRecord(failure: unknown, source: string): SourceError | undefined {
  if (typeof failure !== "object" || failure === null || Array.isArray(failure)) return undefined;
  const r = failure as Record<string, unknown>;
  if (!isSourceCode(r.code)) return undefined;
  const message = typeof r.message === "string" ? r.message : jsonText(failure);
  return new SourceError(r.code, source, message, failure);
}

export function classifyQuoteError(failure: unknown, source: string): SourceError {
  const coded = fromCodedRecord(failure, source);
  if (coded) return coded;
  const byText = (text: string) =>
    new SourceError(isTimeoutText(text) ? "SOURCE_TIMEOUT" : "NETWORK_ERROR", source, text, failure);
  if (failure instanceof Error) return byText(failure.message);
  if (typeof failure === "string") return byText(failure);
  if (isRecord(failure) && typeof failure.message === "string" && isTimeoutText(failure.message)) {
    return new SourceError("SOURCE_TIMEOUT", source, failure.message, failure);
  }
  return byText("unknown invoke failure");
}

export function classifySearchError(failure: unknown, source: string): SourceError {
  const coded = fromCodedRecord(failure, source);
  if (coded) return coded;
  const message =
    failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "unknown invoke failure";
  return new SourceError("NETWORK_ERROR", source, message, failure);
}

const schema = (source: string, message: string) => new SourceError("SOURCE_SCHEMA_CHANGED", source, message);

// A native quote command's reply, read against the assets it was asked for.
export function checkNativeQuotes(
  reply: unknown,
  requested: readonly AssetKey[],
  provider: string,
  source: string,
  nowIso: string,
): GatewayQuote[] {
  if (!Array.isArray(reply)) throw schema(source, "fetch_quotes returned non-array");
  const byId = new Map(requested.map((a) => [assetIdOf(a), a]));
  const seen = new Set<string>();
  const quotes: GatewayQuote[] = [];
  reply.forEach((item: unknown, i) => {
    if (!isRecord(item)) throw schema(source, `fetch_quotes returned malformed item at index=${i}`);
    const market = item.market;
    if (typeof market !== "string" || !(MARKETS as readonly string[]).includes(market)) {
      throw schema(source, `fetch_quotes returned invalid market at index=${i}`);
    }
    const symbol = typeof item.code === "string" ? normalizeSymbol(market, item.code) : undefined;
    if (symbol === undefined) throw schema(source, `fetch_quotes returned invalid code at index=${i}`);
    const id = `${market}:${symbol}`;
    const asset = byId.get(id);
    if (!asset) throw schema(source, `fetch_quotes returned unrequested code=${id}`);
    if (seen.has(id)) throw schema(source, `fetch_quotes returned duplicate code=${id}`);
    seen.add(id);
    const name = typeof item.name === "string" && trim(item.name) !== "" ? item.name : asset.symbol;
    const itemSource = typeof item.source === "string" ? trim(item.source) : "";
    quotes.push(
      composeQuote(asset, {
        name,
        price: finiteOrNull(item.price),
        change: finiteOrNull(item.changeAmount),
        changePercent: finiteOrNull(item.changePercent),
        open: finiteOrNull(item.open),
        high: finiteOrNull(item.high),
        low: finiteOrNull(item.low),
        preClose: finiteOrNull(item.prevClose),
        volume: finiteOrNull(item.volume),
        amount: finiteOrNull(item.amount),
        turnoverRate: finiteOrNull(item.turnoverRate),
        quoteTime: normalizeQuoteTime(item.quoteTime, nowIso),
        source: itemSource !== "" ? itemSource : `${provider}-kiln`,
        isStale: false,
      }),
    );
  });
  if (quotes.length === 0) throw new SourceError("SOURCE_EMPTY", source, "fetch_quotes returned no quotes");
  return quotes;
}

const REQUIRED_NUMBERS = ["price", "change", "changePercent"] as const;
const OPTIONAL_NUMBERS = ["turnoverRate", "open", "high", "low", "preClose", "volume", "amount"] as const;
const nullOrFinite = (v: unknown) => v === null || isFiniteNumber(v);

export function isGatewayQuote(value: unknown): value is GatewayQuote {
  if (!isRecord(value)) return false;
  const asset = toAssetKey(value);
  if (!asset || value.code !== asset.symbol) return false;
  if (typeof value.name !== "string") return false;
  for (const k of REQUIRED_NUMBERS) if (!(k in value) || !nullOrFinite(value[k])) return false;
  for (const k of OPTIONAL_NUMBERS) if (value[k] !== undefined && !nullOrFinite(value[k])) return false;
  if (typeof value.quoteTime !== "string" || typeof value.source !== "string") return false;
  return value.isStale === undefined || typeof value.isStale === "boolean";
}

// The values of a checked quote record, overlaid on `asset`'s identity.
export function reshapeQuote(asset: AssetKey, q: GatewayQuote, overrides: Partial<QuoteValues> = {}): GatewayQuote {
  return composeQuote(asset, {
    name: q.name,
    price: q.price,
    change: q.change,
    changePercent: q.changePercent,
    open: finiteOrNull(q.open),
    high: finiteOrNull(q.high),
    low: finiteOrNull(q.low),
    preClose: finiteOrNull(q.preClose),
    volume: finiteOrNull(q.volume),
    amount: finiteOrNull(q.amount),
    turnoverRate: finiteOrNull(q.turnoverRate),
    quoteTime: q.quoteTime,
    source: q.source,
    isStale: q.isStale ?? false,
    ...overrides,
  });
}

// Any source's reply, read against the assets still missing; the result follows the order of `missing`.
export function checkSourceQuotes(reply: unknown, missing: readonly AssetKey[], source: string): GatewayQuote[] {
  if (!Array.isArray(reply)) throw schema(source, "quote source returned non-array");
  if (reply.length === 0) throw new SourceError("SOURCE_EMPTY", source, "quote source returned no quotes");
  const wanted = new Map(missing.map((a) => [assetIdOf(a), a]));
  const got = new Map<string, GatewayQuote>();
  reply.forEach((item: unknown, i) => {
    if (!isGatewayQuote(item)) throw schema(source, `quote source returned malformed quote at index=${i}`);
    const id = assetIdOf(toAssetKey(item)!);
    const asset = wanted.get(id);
    if (!asset) throw schema(source, `quote source returned unrequested asset=${id}`);
    if (got.has(id)) throw schema(source, `quote source returned duplicate asset=${id}`);
    got.set(id, reshapeQuote(asset, item));
  });
  const out: GatewayQuote[] = [];
  for (const [id] of wanted) {
    const q = got.get(id);
    if (q) out.push(q);
  }
  return out;
}
