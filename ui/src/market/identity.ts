// Asset identity of the interface: validation into an AssetKey, the canonical asset id "{market}:{symbol}", the
// legacy StockId "{market}.{symbol}", market profiles and the market error type.

import { isRecord } from "../core/guards";
import type { AssetKey, Currency, InstrumentType, Market, ProviderIds } from "../shell/records";

export type { AssetKey, Currency, InstrumentType, Market, ProviderIds, TencentProviderIds } from "../shell/records";

export const MARKETS: readonly Market[] = ["sh", "sz", "bj", "hk", "us"];
const A_SHARE: readonly string[] = ["sh", "sz", "bj"];

export const ETF_CODE_PREFIXES: readonly string[] = [
  "158",
  "159",
  "510",
  "511",
  "512",
  "513",
  "515",
  "516",
  "517",
  "518",
  "520",
  "530",
  "560",
  "561",
  "562",
  "563",
  "588",
  "589",
];

// Trimming strips Unicode white space, U+3000 and the byte-order mark included.
const trim = (s: string) => s.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "");
// Lower-cases the ASCII letters only.
const asciiLower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const asciiUpper = (s: string) => s.replace(/[a-z]/g, (c) => c.toUpperCase());

const isMarket = (v: string): v is Market => (MARKETS as readonly string[]).includes(v);

export function normalizeSymbol(market: string, symbol: string): string | undefined {
  if (typeof symbol !== "string") return undefined;
  const s = trim(symbol);
  if (A_SHARE.includes(market)) return /^[0-9]{6}$/.test(s) ? s : undefined;
  if (market === "hk") return /^[0-9]{1,5}$/.test(s) ? s.padStart(5, "0") : undefined;
  const u = asciiUpper(s);
  return /^[A-Z][A-Z0-9.-]{0,19}$/.test(u) ? u : undefined;
}

export function assetIdOf(asset: { market: string; symbol: string }): string {
  const symbol = normalizeSymbol(asset.market, asset.symbol);
  if (symbol === undefined) throw new Error(`invalid ${asset.market} asset symbol: ${asset.symbol}`);
  return `${asset.market}:${symbol}`;
}

export function parseAssetId(text: unknown): { market: Market; symbol: string } | undefined {
  if (typeof text !== "string") return undefined;
  const m = /^([A-Za-z]{2})[:.]([^:]+)$/.exec(trim(text));
  if (!m) return undefined;
  const market = asciiLower(m[1]);
  if (!isMarket(market)) return undefined;
  const symbol = normalizeSymbol(market, m[2]);
  return symbol === undefined ? undefined : { market, symbol };
}

export function toStockId(asset: { market: string; symbol: string }): string {
  return `${asset.market}.${normalizeSymbol(asset.market, asset.symbol) ?? asset.symbol}`;
}

export function marketFromCode(code: string): "sh" | "sz" | "bj" | undefined {
  if (!/^[0-9]{6}$/.test(code)) return undefined;
  if (code.startsWith("920") || code.startsWith("4") || code.startsWith("8")) return "bj";
  if (code.startsWith("5") || code.startsWith("6") || code.startsWith("9")) return "sh";
  return "sz";
}

export function instrumentTypeFromCode(code: string): InstrumentType {
  return ETF_CODE_PREFIXES.includes(code.slice(0, 3)) ? "etf" : "stock";
}

export function aShareProviderIds(market: string, code: string): ProviderIds {
  return {
    eastmoney: `${market === "sh" ? "1" : "0"}.${code}`,
    tencent: { quote: `${market}${code}`, kline: `${market}${code}` },
    sina: `${market}${code}`,
  };
}

export function parseAShareCode(text: string, market?: "sh" | "sz" | "bj"): AssetKey | undefined {
  if (typeof text !== "string") return undefined;
  const m = /^(?:(sh|sz|bj)[:.]?)?([0-9]{6})$/.exec(asciiLower(trim(text)));
  if (!m) return undefined;
  const prefix = m[1] as "sh" | "sz" | "bj" | undefined;
  const code = m[2];
  if (market !== undefined && prefix !== undefined && market !== prefix) return undefined;
  const resolved = market ?? prefix ?? marketFromCode(code);
  if (resolved === undefined) return undefined;
  return {
    market: resolved,
    symbol: code,
    instrumentType: instrumentTypeFromCode(code),
    currency: "CNY",
    providerIds: aShareProviderIds(resolved, code),
  };
}

const nonEmptyText = (v: unknown): string | undefined => {
  if (typeof v !== "string") return undefined;
  const t = trim(v);
  return t === "" ? undefined : t;
};

export function normalizeProviderIds(value: unknown): ProviderIds | undefined {
  if (!isRecord(value)) return undefined;
  const eastmoney = nonEmptyText(value.eastmoney);
  if (eastmoney === undefined) return undefined;
  const ids: ProviderIds = { eastmoney };
  if (value.tencent !== undefined && value.tencent !== null) {
    if (!isRecord(value.tencent)) return undefined;
    const quote = nonEmptyText(value.tencent.quote);
    const kline = nonEmptyText(value.tencent.kline);
    if (quote === undefined || kline === undefined) return undefined;
    ids.tencent = { quote, kline };
  }
  if (value.sina !== undefined && value.sina !== null) {
    const sina = nonEmptyText(value.sina);
    if (sina === undefined) return undefined;
    ids.sina = sina;
  }
  return ids;
}

export function providerIdsMatch(market: string, symbol: string, ids: ProviderIds): boolean {
  const s = normalizeSymbol(market, symbol);
  if (s === undefined) return false;
  const { eastmoney, tencent, sina } = ids;
  if (A_SHARE.includes(market)) {
    if (eastmoney !== `1.${s}` && eastmoney !== `0.${s}`) return false;
    if (tencent && (tencent.quote !== `${market}${s}` || tencent.kline !== `${market}${s}`)) return false;
    return sina === undefined || sina === `${market}${s}`;
  }
  if (market === "hk") {
    if (eastmoney !== `116.${s}`) return false;
    if (tencent && (tencent.quote !== `hk${s}` || tencent.kline !== `hk${s}`)) return false;
    return sina === undefined || sina === `rt_hk${s}`;
  }
  const dot = eastmoney.indexOf(".");
  if (dot <= 0) return false;
  if (!["105", "106", "107"].includes(eastmoney.slice(0, dot)) || eastmoney.slice(dot + 1) !== s) return false;
  if (tencent) {
    if (!tencent.quote.startsWith(`${s}.`) || ![".AM", ".OQ", ".N"].includes(tencent.quote.slice(s.length)))
      return false;
    if (tencent.kline !== `us${tencent.quote}`) return false;
  }
  return sina === undefined || sina === `gb_${asciiLower(s)}`;
}

export function currencyForMarket(market: Market): Currency {
  return marketProfile(market).currency;
}

export function marketProfile(market: Market): { currency: Currency; timeZone: string } {
  switch (market) {
    case "hk":
      return { currency: "HKD", timeZone: "Asia/Hong_Kong" };
    case "us":
      return { currency: "USD", timeZone: "America/New_York" };
    default:
      return { currency: "CNY", timeZone: "Asia/Shanghai" };
  }
}

const INSTRUMENT_TYPES: readonly string[] = ["stock", "etf"];
const CURRENCIES: readonly string[] = ["CNY", "HKD", "USD"];

export function toAssetKey(value: unknown): AssetKey | undefined {
  if (typeof value === "string") return parseAShareCode(value);
  if (!isRecord(value)) return undefined;

  const code = nonEmptyText(value.code);
  const marketText = nonEmptyText(value.market);
  const market = marketText === undefined ? undefined : asciiLower(marketText);
  const symbolText = nonEmptyText(value.symbol) ?? code;

  if (market === undefined && code !== undefined) return parseAShareCode(code);
  if (market === undefined || !isMarket(market) || symbolText === undefined) return undefined;
  const symbol = normalizeSymbol(market, symbolText);
  if (symbol === undefined) return undefined;

  const derived = A_SHARE.includes(market) ? parseAShareCode(symbol, market as "sh" | "sz" | "bj") : undefined;

  const givenType = value.instrumentType ?? undefined;
  const givenCurrency = value.currency ?? undefined;
  if (givenType !== undefined && !INSTRUMENT_TYPES.includes(givenType as string)) return undefined;
  if (givenCurrency !== undefined && !CURRENCIES.includes(givenCurrency as string)) return undefined;

  const instrumentType = (givenType as InstrumentType | undefined) ?? derived?.instrumentType;
  const currency = (givenCurrency as Currency | undefined) ?? derived?.currency ?? currencyForMarket(market);
  let providerIds: ProviderIds | undefined;
  if (value.providerIds !== undefined && value.providerIds !== null) {
    providerIds = normalizeProviderIds(value.providerIds);
    if (providerIds === undefined) return undefined;
  } else {
    providerIds = derived?.providerIds;
  }

  if (instrumentType === undefined || providerIds === undefined) return undefined;
  if (currency !== currencyForMarket(market)) return undefined;
  if (!providerIdsMatch(market, symbol, providerIds)) return undefined;

  let venue: string | undefined;
  if (value.venue !== undefined && value.venue !== null) {
    venue = typeof value.venue === "string" ? asciiUpper(trim(value.venue)) : "";
    if (venue === "") return undefined;
  }

  const asset: AssetKey = { market, symbol, instrumentType, currency, providerIds };
  if (venue === undefined) return asset;
  return { market, symbol, instrumentType, venue, currency, providerIds };
}

export const SOURCE_ERROR_CODES = [
  "SOURCE_TIMEOUT",
  "SOURCE_EMPTY",
  "SOURCE_RATE_LIMITED",
  "SOURCE_SCHEMA_CHANGED",
  "SOURCE_UNAVAILABLE",
  "ALL_SOURCES_FAILED",
  "NO_CAPABLE_SOURCE",
  "NETWORK_ERROR",
  "PERMISSION_DENIED",
] as const;

export type SourceErrorCode = (typeof SOURCE_ERROR_CODES)[number];

export class SourceError extends Error {
  override readonly name = "SourceError";
  readonly code: SourceErrorCode;
  readonly source: string;
  override readonly cause: unknown;

  constructor(code: SourceErrorCode, source: string, message: string, cause?: unknown) {
    super(message);
    this.code = code;
    this.source = source;
    this.cause = cause;
  }
}
