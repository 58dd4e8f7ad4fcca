// The last good quote of each asset. The run keeps every fresh quote in memory, and that copy is what the fallback
// serves. The copy in local storage is for the next start, written at a bounded cost: a quote is stored the first
// time this run sees it, then again only when a shown value changed and the stored copy is at least
// WRITE_SPACING_MS old, or, unchanged, when it is REFRESH_MS old (so it never expires while quotes keep coming).
// Polling 200 rows thus writes each row at most every ten minutes instead of on every reply: the web view never
// checkpoints its storage log while it runs, so every write stays on disk until the next start. Whoever stores
// prices of its own (the watchlist's rows, the index bar) stores the held quotes of the same assets with them, so the
// next start never serves a copy older than what it shows.
import { assetIdOf, toAssetKey, toStockId, type AssetKey } from "./identity";
import { isGatewayQuote, type GatewayQuote } from "./quoteChecks";
import { readTtlCache, writeTtlCache, type TtlEnv } from "./ttlCache";

export const QUOTE_CACHE_TTL_MS = 86_400_000;
export const QUOTE_CACHE_WRITE_SPACING_MS = 600_000;
export const QUOTE_CACHE_REFRESH_MS = 3_600_000;

export const quoteCacheKey = (assetId: string) => `cache:quote:${assetId}`;

const A_SHARES: readonly string[] = ["sh", "sz", "bj"];

// The values a cached quote is shown with; the quote time and the source's name alone are no change.
const signatureOf = (q: GatewayQuote) =>
  JSON.stringify([
    q.name,
    q.price,
    q.change,
    q.changePercent,
    q.open,
    q.high,
    q.low,
    q.preClose,
    q.volume,
    q.amount,
    q.turnoverRate,
  ]);

export interface HeldQuote {
  quote: GatewayQuote;
  // When it was taken (monotonic milliseconds).
  at: number;
  // The gateway last served this asset from the cache (its sources failed since).
  served: "fresh" | "cache";
}

export class QuoteCache {
  private readonly held = new Map<string, HeldQuote>();
  private readonly written = new Map<string, { at: number; signature: string; quote: GatewayQuote }>();

  // `env` stamps the stored copies with wall time; `monotonic` times what this run holds and writes.
  constructor(
    private readonly env: TtlEnv,
    private readonly monotonic: () => number,
  ) {}

  // A fresh quote of the asset `assetId`.
  remember(assetId: string, quote: GatewayQuote): void {
    const now = this.monotonic();
    this.held.set(assetId, { quote, at: now, served: "fresh" });
    const signature = signatureOf(quote);
    const last = this.written.get(assetId);
    if (last && now - last.at < (signature === last.signature ? QUOTE_CACHE_REFRESH_MS : QUOTE_CACHE_WRITE_SPACING_MS))
      return;
    this.write(assetId, quote, now, signature);
  }

  // Stores the held quote of the asset `assetId` now, unless that quote is the one stored last.
  keep(assetId: string): void {
    const held = this.held.get(assetId);
    if (!held || this.written.get(assetId)?.quote === held.quote) return;
    this.write(assetId, held.quote, this.monotonic(), signatureOf(held.quote));
  }

  private write(assetId: string, quote: GatewayQuote, at: number, signature: string): void {
    writeTtlCache(quoteCacheKey(assetId), quote, QUOTE_CACHE_TTL_MS, this.env);
    this.written.set(assetId, { at, signature, quote });
  }

  // The last fresh quote of this run, while it is younger than the cache's lifetime.
  heldFor(asset: AssetKey): HeldQuote | undefined {
    const held = this.held.get(assetIdOf(asset));
    if (!held) return undefined;
    if (this.monotonic() - held.at > QUOTE_CACHE_TTL_MS) {
      this.held.delete(assetIdOf(asset));
      return undefined;
    }
    return held;
  }

  // The asset was just served from the cache.
  servedFromCache(asset: AssetKey): void {
    const held = this.held.get(assetIdOf(asset));
    if (held) held.served = "cache";
  }

  // The last good quote of the asset: this run's, else the stored copy (under its asset id, or for an A share under
  // its older StockId key) when it is a quote of that asset.
  lastGood(asset: AssetKey): GatewayQuote | undefined {
    const held = this.heldFor(asset);
    if (held) return held.quote;
    const id = assetIdOf(asset);
    let entry = readTtlCache(quoteCacheKey(id), this.env);
    if (!entry && A_SHARES.includes(asset.market)) entry = readTtlCache(quoteCacheKey(toStockId(asset)), this.env);
    if (!entry || !isGatewayQuote(entry.data)) return undefined;
    if (assetIdOf(toAssetKey(entry.data)!) !== id) return undefined;
    return entry.data;
  }
}
