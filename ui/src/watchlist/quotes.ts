// The watchlist's quotes: the poll's pace, the gateway asked in slices, failures logged, and rows updated from their
// quotes (a stale quote only where it is newer than what the row shows).
import { SourceError, assetIdOf, type AssetKey, type Market } from "../market/identity";
import type { GatewayQuote } from "../market/quoteChecks";
import { stampAge } from "../core/clock";
import { hasCachedQuote, trim, type WatchlistItem } from "./archive";

export const POLL_REGULAR_MS = 3_000;
export const POLL_IDLE_MS = 30_000;
// The gateway's limit per call; larger lists are asked in consecutive slices of the sorted assets.
export const QUOTE_CALL_MAX = 50;
// Fresh quotes alone rewrite the stored list at most this often (the web view keeps every write on disk until the
// next start); any other change of the rows writes it at once.
export const QUOTE_PERSIST_SPACING_MS = 600_000;

export type FetchQuotes = (assets: AssetKey[], options: { pacing: "watchlist" }) => Promise<GatewayQuote[]>;

// The regular pace while any row's market is in its regular session, the idle pace otherwise.
export function pollDelay(
  rows: readonly { market: Market }[],
  moment: number,
  isRegularSession: (moment: number, market: Market) => boolean,
): number {
  return rows.some((r) => isRegularSession(moment, r.market)) ? POLL_REGULAR_MS : POLL_IDLE_MS;
}

// Every slice asked at once; each settles on its own.
export function fetchInSlices(
  assets: readonly AssetKey[],
  fetchQuotes: FetchQuotes,
): Promise<PromiseSettledResult<GatewayQuote[]>[]> {
  const slices: AssetKey[][] = [];
  for (let i = 0; i < assets.length; i += QUOTE_CALL_MAX) slices.push(assets.slice(i, i + QUOTE_CALL_MAX));
  return Promise.allSettled(slices.map((slice) => fetchQuotes(slice, { pacing: "watchlist" })));
}

// The quotes of the slices that answered; each failed slice is logged.
export function quotesOf(settled: readonly PromiseSettledResult<GatewayQuote[]>[]): GatewayQuote[] {
  const quotes: GatewayQuote[] = [];
  for (const result of settled) {
    if (result.status === "fulfilled") quotes.push(...result.value);
    else if (result.reason instanceof SourceError) {
      const e = result.reason;
      console.warn(`[useStocks] 行情拉取失败 code=${e.code} source=${e.source}: ${e.message}`);
    } else console.warn("[useStocks] 行情拉取失败", result.reason);
  }
  return quotes;
}

// The row with the values of a quote; null values keep the row's, except the turnover rate.
export function updateRowFromQuote(row: WatchlistItem, quote: GatewayQuote, at: string): WatchlistItem {
  const next = { ...row };
  const name = typeof quote.name === "string" ? trim(quote.name) : "";
  if (name !== "" && name !== row.code && !/^[0-9]{6}$/.test(name)) next.name = name;
  const take = (
    field: "price" | "prevClose" | "changeAmount" | "changePercent" | "open" | "high" | "low" | "volume" | "amount",
    value: number | null,
  ) => {
    if (value !== null && value !== undefined) next[field] = value;
  };
  take("price", quote.price);
  take("prevClose", quote.preClose);
  take("changeAmount", quote.change);
  take("changePercent", quote.changePercent);
  take("open", quote.open);
  take("high", quote.high);
  take("low", quote.low);
  take("volume", quote.volume);
  take("amount", quote.amount);
  if (quote.turnoverRate === null || quote.turnoverRate === undefined) delete next.turnoverRate;
  else next.turnoverRate = quote.turnoverRate;
  next.quoteLoading = false;
  next.quoteCachedAt = at;
  return next;
}

// Whether a quote may replace the row's values: a fresh one always; a stale one (served from the cache) only when
// the row shows no quote or one taken before the stale quote's time. A row's time in the future of the wall clock
// (set back since) counts as old.
export function replacesRow(row: WatchlistItem, quote: GatewayQuote, now: number): boolean {
  if (!quote.isStale || !hasCachedQuote(row)) return true;
  const rowAge = stampAge(Date.parse(row.quoteCachedAt!), now);
  if (!Number.isFinite(rowAge)) return true;
  const quoteAt = Date.parse(quote.quoteTime);
  return Number.isFinite(quoteAt) && quoteAt > now - rowAge;
}

// The rows with the quotes of their assets at the wall time `now`; rows without one, or with values newer than a
// stale one, are kept as they are.
export function withQuotes(
  rows: readonly WatchlistItem[],
  quotes: readonly GatewayQuote[],
  now: number,
): WatchlistItem[] {
  const quoteById = new Map<string, GatewayQuote>();
  for (const q of quotes) quoteById.set(assetIdOf(q), q);
  const at = new Date(now).toISOString();
  return rows.map((r) => {
    const q = quoteById.get(r.assetId);
    return q && replacesRow(r, q, now) ? updateRowFromQuote(r, q, at) : r;
  });
}
