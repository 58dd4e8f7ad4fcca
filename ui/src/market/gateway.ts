// The interface's one road to quotes and security search. Quotes: validate, group by market, share pending
// batches, pace repeated batches, ask the sources in order for what is still missing (each source and market
// behind its own breaker), keep the last good quote of each asset (in memory for the run, a copy in local storage
// for the next start, each for 24 h) and serve it, marked stale, when the sources fail; fresh quotes are announced
// as "market.quote-updated", and the quotes held are handed out at once to callers that show them while they wait.
import { systemClock, type Clock } from "../core/clock";
import { createSilentEventBus, type EventBus } from "../core/eventBus";
import { sleep as timerSleep } from "../core/timers";
import { CircuitBreaker } from "./circuitBreaker";
import {
  SourceError,
  assetIdOf,
  parseAShareCode,
  parseAssetId,
  toAssetKey,
  toStockId,
  type AssetKey,
  type Market,
} from "./identity";
import { checkSourceQuotes, reshapeQuote, type GatewayQuote } from "./quoteChecks";
import { PacedBatches } from "./pacedBatches";
import { RequestPacer } from "./requestPacer";
import {
  NativeQuoteSource,
  NativeSearchSource,
  shellAccess,
  type HostAccess,
  type QuoteProvider,
  type QuoteSource,
  type SearchResult,
  type SearchSource,
} from "./sources";
import { QUOTE_CACHE_TTL_MS, QuoteCache } from "./quoteCache";
import { browserTtlEnv, type TtlEnv } from "./ttlCache";

export type { GatewayQuote } from "./quoteChecks";
export type { SearchResult, QuoteSource, SearchSource } from "./sources";
export { readTtlCache, writeTtlCache } from "./ttlCache";

export const MAX_BATCH_SIZE = 50;
export { QUOTE_CACHE_TTL_MS };
export const QUOTE_SOURCE_KEY = "tidewell_quote_source";
export const PACING_MS = { watchlist: 5_000, standard: 30_000 } as const;
export type Pacing = keyof typeof PACING_MS;

const ALL_MARKETS: readonly string[] = ["sh", "sz", "bj", "hk", "us"];
const A_SHARES: readonly string[] = ["sh", "sz", "bj"];
const SETTING_VALUES: readonly string[] = ["auto", "eastmoney", "tencent", "sina", "tdx", "yahoo"];
const AUTO_ORDER: readonly QuoteProvider[] = ["eastmoney", "tencent", "yahoo", "sina"];

export interface FetchQuotesOptions {
  pacing?: Pacing;
}

export interface SearchOptions {
  limit?: number;
  markets?: readonly string[];
}

// The stored quote-source setting: trimmed and lower-cased; anything unknown or unreadable is "auto".
export function readQuoteSourceSetting(
  storage: () => Pick<Storage, "getItem"> | null | undefined = browserTtlEnv.storage,
): string {
  try {
    const raw = storage()?.getItem(QUOTE_SOURCE_KEY);
    if (typeof raw !== "string") return "auto";
    const value = raw.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "").replace(/[A-Z]/g, (c) => c.toLowerCase());
    return SETTING_VALUES.includes(value) ? value : "auto";
  } catch {
    return "auto";
  }
}

export function quoteSourcesFor(setting: string, host: HostAccess = shellAccess): QuoteSource[] {
  const providers = setting === "auto" || !SETTING_VALUES.includes(setting) ? AUTO_ORDER : [setting as QuoteProvider];
  return providers.map((p) => new NativeQuoteSource(p, host));
}

export interface MarketGatewayInit {
  quoteSources: readonly QuoteSource[];
  searchSources?: readonly SearchSource[];
  bus?: EventBus;
  storage?: () => Storage | null | undefined;
  // Wall time stamps the stored quote copies; monotonic time paces batches and times the breakers.
  clock?: Clock;
  // How the pacer waits; the global clock by default.
  sleep?: (ms: number) => Promise<void>;
}

const describe = (e: unknown) => (e instanceof Error ? e.message : String(e));
// The key of a market group's pending batch and of its pacing: its asset ids, sorted.
const batchKeyOf = (group: readonly AssetKey[]) =>
  group
    .map((a) => assetIdOf(a))
    .sort()
    .join(",");

export class MarketGateway {
  private readonly quoteSources: readonly QuoteSource[];
  private readonly searchSources: readonly SearchSource[];
  private readonly bus: EventBus;
  private readonly cacheEnv: TtlEnv;
  private readonly quoteCache: QuoteCache;
  private readonly monotonic: () => number;
  private readonly breakers = new Map<string, CircuitBreaker>();
  private readonly batches: PacedBatches<GatewayQuote[]>;

  constructor(init: MarketGatewayInit) {
    this.quoteSources = [...init.quoteSources];
    this.searchSources = [...(init.searchSources ?? [])];
    this.bus = init.bus ?? createSilentEventBus();
    const clock = init.clock ?? systemClock;
    this.monotonic = clock.monotonic;
    this.cacheEnv = { storage: init.storage ?? browserTtlEnv.storage, now: clock.now };
    this.quoteCache = new QuoteCache(this.cacheEnv, clock.monotonic);
    const sleep = init.sleep ?? timerSleep;
    this.batches = new PacedBatches(new RequestPacer({ now: clock.monotonic, sleep }), clock.monotonic, sleep);
  }

  // The breaker of one source and market, created on first use.
  breaker(key: string): CircuitBreaker {
    let b = this.breakers.get(key);
    if (!b) {
      b = new CircuitBreaker({ source: key, bus: this.bus, now: this.monotonic });
      this.breakers.set(key, b);
    }
    return b;
  }

  async searchStocks(query: string, options: SearchOptions = {}): Promise<SearchResult[]> {
    const q = typeof query === "string" ? query.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "") : "";
    if (q === "") return [];
    const limit =
      typeof options.limit !== "number" || !Number.isFinite(options.limit)
        ? 10
        : Math.min(20, Math.max(1, Math.trunc(options.limit)));
    const markets = options.markets ? [...options.markets] : [...ALL_MARKETS];
    const candidates = markets.every((m) => ALL_MARKETS.includes(m))
      ? this.searchSources.filter(
          (s) =>
            markets.every((m) => (s.capabilities.markets as readonly string[]).includes(m)) &&
            s.capabilities.maxBatchSize >= limit,
        )
      : [];
    if (candidates.length === 0) {
      throw new SourceError("NO_CAPABLE_SOURCE", "market", `no search source can handle markets=${markets.join(",")}`);
    }
    const failures: SourceError[] = [];
    for (const source of candidates) {
      try {
        const results = await source.search(q, { limit, markets });
        return results.filter((r) => r.instrumentType === "stock" || r.instrumentType === "etf").slice(0, limit);
      } catch (failure) {
        const error =
          failure instanceof SourceError
            ? failure
            : new SourceError("NETWORK_ERROR", source.name, describe(failure), failure);
        console.warn(`[market] search source "${source.name}" failed (code=${error.code}): ${error.message}`);
        failures.push(error);
      }
    }
    const list = failures.map((f) => `${f.source}/${f.code}`).join(" → ");
    throw new SourceError("ALL_SOURCES_FAILED", "market", `all search sources failed: ${list}`, failures);
  }

  async fetchQuotes(assets: readonly unknown[], options: FetchQuotesOptions = {}): Promise<GatewayQuote[]> {
    const requested = this.normalizeRequest(assets);
    const interval = PACING_MS[options.pacing === "watchlist" ? "watchlist" : "standard"];

    const groups = new Map<Market, AssetKey[]>();
    for (const asset of requested) {
      const group = groups.get(asset.market);
      if (group) group.push(asset);
      else groups.set(asset.market, [asset]);
    }
    // The groups of one watchlist poll go out together, at the latest of their turns: a group whose key is new
    // (the list changed) would otherwise take its first grant at once and keep that phase, and the poll, which
    // answers once every group has, would wait for the others at every refresh.
    const together =
      options.pacing === "watchlist"
        ? Math.max(...[...groups.values()].map((group) => this.batches.nextStartAt(batchKeyOf(group), interval)))
        : undefined;
    const settled = await Promise.allSettled(
      [...groups].map(([market, group]) => this.runGroup(market, group, interval, together)),
    );

    const byId = new Map<string, GatewayQuote>();
    const failures: unknown[] = [];
    for (const outcome of settled) {
      if (outcome.status === "rejected") failures.push(outcome.reason);
      else for (const q of outcome.value) byId.set(assetIdOf(q), q);
    }
    if (byId.size === 0) {
      // No source may serve any of the groups: that is the caller's answer, not a failure of the sources.
      const unservable = failures.every((f) => f instanceof SourceError && f.code === "NO_CAPABLE_SOURCE");
      if (unservable && failures.length > 0) throw failures[0];
      throw new SourceError(
        "ALL_SOURCES_FAILED",
        "market",
        "all market quote batches failed and no usable cache was found",
        failures,
      );
    }
    const out: GatewayQuote[] = [];
    for (const asset of requested) {
      const q = byId.get(assetIdOf(asset));
      if (q) out.push(q);
    }
    return out;
  }

  // The quotes this run already holds for the assets (a row of the list, a result just shown), at once and without
  // a command: each as the gateway last served it, fresh or, when its sources failed since, from the cache.
  // Assets it holds nothing for, or that do not read as assets, are left out.
  heldQuotes(assets: readonly unknown[]): GatewayQuote[] {
    const out: GatewayQuote[] = [];
    for (const entry of assets) {
      const asset = toAssetKey(entry);
      const held = asset && this.quoteCache.heldFor(asset);
      if (!asset || !held) continue;
      out.push(
        held.served === "cache"
          ? reshapeQuote(asset, held.quote, { isStale: true, source: "cache" })
          : reshapeQuote(asset, held.quote),
      );
    }
    return out;
  }

  // Stores the quotes this run holds for the assets (asked as of `fetchQuotes`) in local storage now, for a caller
  // that stores prices of its own: the next start then serves none older than those.
  keepQuotes(assets: readonly unknown[]): void {
    for (const entry of assets) {
      const parsed = typeof entry === "string" ? parseAssetId(entry) : undefined;
      const asset = parsed
        ? A_SHARES.includes(parsed.market)
          ? parseAShareCode(parsed.symbol, parsed.market as "sh" | "sz" | "bj")
          : undefined
        : toAssetKey(entry);
      if (asset) this.quoteCache.keep(assetIdOf(asset));
    }
  }

  private normalizeRequest(assets: readonly unknown[]): AssetKey[] {
    if (!Array.isArray(assets) || assets.length === 0) {
      throw new SourceError("SOURCE_EMPTY", "market", "assets must be a non-empty array");
    }
    if (assets.length > MAX_BATCH_SIZE) {
      throw new SourceError(
        "SOURCE_UNAVAILABLE",
        "market",
        `assets length ${assets.length} exceeds MAX_BATCH_SIZE=${MAX_BATCH_SIZE}`,
      );
    }
    const seen = new Set<string>();
    const out: AssetKey[] = [];
    for (const entry of assets as unknown[]) {
      let asset: AssetKey | undefined;
      if (typeof entry === "string") {
        const parsed = parseAssetId(entry);
        if (!parsed) throw new SourceError("SOURCE_UNAVAILABLE", "market", `invalid legacy StockId: ${entry}`);
        if (!A_SHARES.includes(parsed.market)) {
          throw new SourceError(
            "SOURCE_UNAVAILABLE",
            "market",
            `structured AssetKey required for market=${parsed.market}`,
          );
        }
        asset = parseAShareCode(parsed.symbol, parsed.market as "sh" | "sz" | "bj");
      } else {
        asset = toAssetKey(entry);
      }
      if (!asset) throw new SourceError("SOURCE_UNAVAILABLE", "market", "invalid AssetKey in quote request");
      const id = assetIdOf(asset);
      if (seen.has(id)) throw new SourceError("SOURCE_UNAVAILABLE", "market", "duplicate AssetKey in request");
      seen.add(id);
      out.push(asset);
    }
    return out;
  }

  private async runGroup(
    market: Market,
    group: AssetKey[],
    interval: number,
    notBefore?: number,
  ): Promise<GatewayQuote[]> {
    const candidates = this.quoteSources.filter(
      (s) => s.capabilities.markets.includes(market) && s.capabilities.maxBatchSize >= group.length,
    );
    if (candidates.length === 0) {
      const error = new SourceError(
        "NO_CAPABLE_SOURCE",
        "market",
        `no quote source can handle market=${market} for ${group.length} assets`,
      );
      const cached = this.cachedQuotesFor(group, error);
      if (cached.length === 0) throw error;
      return cached;
    }
    return this.batches.run(batchKeyOf(group), interval, () => this.batchFetch(market, group, candidates), notBefore);
  }

  private async batchFetch(
    market: Market,
    group: AssetKey[],
    candidates: readonly QuoteSource[],
  ): Promise<GatewayQuote[]> {
    const got = new Map<string, GatewayQuote>();
    const failures: SourceError[] = [];
    for (const source of candidates) {
      const missing = group.filter((a) => !got.has(assetIdOf(a)));
      if (missing.length === 0) break;
      const breaker = this.breaker(`${source.name}:${market}:quote`);
      if (!breaker.canExecute()) continue;
      try {
        const quotes = checkSourceQuotes(await source.fetchAssetQuotes(missing), missing, source.name);
        for (const q of quotes) {
          const id = assetIdOf(q);
          got.set(id, q);
          if (!q.isStale) this.quoteCache.remember(id, q);
        }
        breaker.recordSuccess();
      } catch (failure) {
        const error =
          failure instanceof SourceError
            ? failure
            : new SourceError("NETWORK_ERROR", source.name, describe(failure), failure);
        failures.push(error);
        breaker.recordFailure(error.code);
        console.warn(`[market] quote source "${source.name}" failed (code=${error.code}): ${error.message}`);
      }
    }

    const fresh = group
      .map((a) => got.get(assetIdOf(a)))
      .filter((q): q is GatewayQuote => q !== undefined && !q.isStale);
    if (fresh.length > 0) {
      this.bus.publish("market.quote-updated", { codes: fresh.map((q) => toStockId(q)), quotes: fresh });
    }

    const stillMissing = group.filter((a) => !got.has(assetIdOf(a)));
    if (stillMissing.length > 0) {
      const cause =
        failures.at(-1) ??
        new SourceError(
          "ALL_SOURCES_FAILED",
          "market",
          "candidate sources were skipped or returned only partial quotes",
        );
      for (const q of this.cachedQuotesFor(stillMissing, cause)) got.set(assetIdOf(q), q);
    }
    if (got.size === 0) {
      throw new SourceError(
        "ALL_SOURCES_FAILED",
        "market+cache",
        "quote sources failed and no usable cache was found",
        failures,
      );
    }
    return group.filter((a) => got.has(assetIdOf(a))).map((a) => got.get(assetIdOf(a))!);
  }

  private cachedQuotesFor(missing: readonly AssetKey[], cause: SourceError): GatewayQuote[] {
    const served: GatewayQuote[] = [];
    for (const asset of missing) {
      const last = this.quoteCache.lastGood(asset);
      if (!last) continue;
      this.quoteCache.servedFromCache(asset);
      served.push(reshapeQuote(asset, last, { isStale: true, source: "cache" }));
    }
    if (served.length > 0) {
      console.warn(
        "[market] fetchQuotes fell back to localStorage cache",
        served.map((q) => assetIdOf(q)),
        cause.message,
      );
    }
    return served;
  }
}

// The window's gateway: the quote sources of the stored setting as it reads now, the shell's search, the window's bus.
export const createBrowserGateway = (bus: EventBus): MarketGateway =>
  new MarketGateway({
    quoteSources: quoteSourcesFor(readQuoteSourceSetting()),
    searchSources: [new NativeSearchSource()],
    bus,
  });

declare module "../core/servicesContext" {
  interface Services {
    gateway: MarketGateway;
  }
}
