// The local copy of each asset's last fresh quote, written at a bounded cost: a quote is stored the first time this
// run sees it, then again only when a shown value changed and the copy is at least WRITE_SPACING_MS old, or,
// unchanged, when the copy is REFRESH_MS old (so it never expires while quotes keep coming). Polling 200 rows thus
// writes each row at most every ten minutes instead of on every reply: the web view never checkpoints its storage
// log while it runs, so every write stays on disk until the next start.
import type { GatewayQuote } from "./quoteChecks";
import { writeTtlCache, type TtlEnv } from "./ttlCache";

export const QUOTE_CACHE_TTL_MS = 86_400_000;
export const QUOTE_CACHE_WRITE_SPACING_MS = 600_000;
export const QUOTE_CACHE_REFRESH_MS = 3_600_000;

export const quoteCacheKey = (assetId: string) => `cache:quote:${assetId}`;

// The values a cached quote is shown with; the quote time and the source's name alone are no change.
const signatureOf = (q: GatewayQuote) =>
  JSON.stringify([q.name, q.price, q.change, q.changePercent, q.open, q.high, q.low, q.preClose, q.volume, q.amount, q.turnoverRate]);

export class QuoteCacheWriter {
  private readonly written = new Map<string, { at: number; signature: string }>();

  constructor(private readonly env: TtlEnv) {}

  offer(assetId: string, quote: GatewayQuote): void {
    const now = this.env.now();
    const signature = signatureOf(quote);
    const last = this.written.get(assetId);
    if (last && now - last.at < (signature === last.signature ? QUOTE_CACHE_REFRESH_MS : QUOTE_CACHE_WRITE_SPACING_MS)) return;
    writeTtlCache(quoteCacheKey(assetId), quote, QUOTE_CACHE_TTL_MS, this.env);
    this.written.set(assetId, { at: now, signature });
  }
}
