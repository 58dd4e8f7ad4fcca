// The native quote and search sources: thin wrappers around the asset quote and search commands.
import { isInHost as shellIsInHost } from "../shell";
import { fetchAssetQuotes, searchStocks, type SearchStocksArgs, type Unchecked } from "../shell/program";
import { getTraceId } from "../core/telemetry";
import { SourceError, toAssetKey, type AssetKey, type Market } from "./identity";
import { checkNativeQuotes, classifyQuoteError, classifySearchError, type GatewayQuote } from "./quoteChecks";

export interface SearchResult extends AssetKey {
  code: string;
  name: string;
  pinyin?: string;
  initials?: string;
}

export interface QuoteSource {
  name: string;
  capabilities: { markets: readonly Market[]; quote: true; maxBatchSize: number };
  fetchAssetQuotes(assets: readonly AssetKey[]): Promise<unknown>;
}

export interface SearchSource {
  name: string;
  capabilities: { markets: readonly Market[]; maxBatchSize: number };
  search(query: string, options: { limit: number; markets: readonly string[] }): Promise<SearchResult[]>;
}

export interface HostAccess {
  fetchAssetQuotes: Unchecked<typeof fetchAssetQuotes>;
  searchStocks: Unchecked<typeof searchStocks>;
  isInHost: () => boolean;
  now: () => number;
  traceId: () => string | undefined;
}

export const shellAccess: HostAccess = {
  fetchAssetQuotes,
  searchStocks,
  isInHost: () => shellIsInHost(),
  now: () => Date.now(),
  traceId: () => getTraceId(),
};

export type QuoteProvider = "eastmoney" | "tencent" | "yahoo" | "sina" | "tdx";

const ALL: readonly Market[] = ["sh", "sz", "bj", "hk", "us"];
const A_SHARES: readonly Market[] = ["sh", "sz", "bj"];

export const QUOTE_PROVIDERS: Record<QuoteProvider, { markets: readonly Market[]; maxBatchSize: number }> = {
  eastmoney: { markets: ALL, maxBatchSize: 50 },
  tencent: { markets: ALL, maxBatchSize: 50 },
  yahoo: { markets: ["us"], maxBatchSize: 20 },
  sina: { markets: A_SHARES, maxBatchSize: 50 },
  tdx: { markets: A_SHARES, maxBatchSize: 50 },
};

const NOT_IN_HOST = "not running inside the desktop host";
const trim = (s: string) => s.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "");

export class NativeQuoteSource implements QuoteSource {
  readonly name: string;
  readonly capabilities: QuoteSource["capabilities"];

  constructor(
    readonly provider: QuoteProvider,
    private readonly host: HostAccess = shellAccess,
  ) {
    this.name = `kiln-${provider}`;
    this.capabilities = { ...QUOTE_PROVIDERS[provider], quote: true };
  }

  async fetchAssetQuotes(assets: readonly AssetKey[]): Promise<GatewayQuote[]> {
    const { provider, name } = this;
    if (!this.host.isInHost())
      throw new SourceError("SOURCE_UNAVAILABLE", name, `native quote source ${provider} is ${NOT_IN_HOST}`);
    const normalised: AssetKey[] = [];
    for (const a of assets) {
      const asset = toAssetKey(a);
      if (!asset) throw new SourceError("SOURCE_UNAVAILABLE", name, "invalid AssetKey");
      if (!this.capabilities.markets.includes(asset.market)) {
        throw new SourceError(
          "NO_CAPABLE_SOURCE",
          name,
          `native quote source ${provider} does not support market=${asset.market}`,
        );
      }
      normalised.push(asset);
    }
    const kept =
      provider === "tencent"
        ? normalised.filter((a) => (a.market !== "hk" && a.market !== "us") || a.providerIds.tencent !== undefined)
        : normalised;
    if (kept.length === 0) {
      throw new SourceError(
        "NO_CAPABLE_SOURCE",
        name,
        `native quote source ${provider} has no authoritative provider id for this batch`,
      );
    }
    let reply: unknown;
    try {
      reply = await this.host.fetchAssetQuotes({ assets: kept, source: provider });
    } catch (failure) {
      throw classifyQuoteError(failure, name);
    }
    return checkNativeQuotes(reply, kept, provider, name, new Date(this.host.now()).toISOString());
  }
}

export class NativeSearchSource implements SearchSource {
  readonly name = "kiln";
  readonly capabilities = { markets: ALL, maxBatchSize: 20 };

  constructor(private readonly host: HostAccess = shellAccess) {}

  async search(
    query: string,
    { limit, markets }: { limit: number; markets: readonly string[] },
  ): Promise<SearchResult[]> {
    if (!this.host.isInHost())
      throw new SourceError("SOURCE_UNAVAILABLE", this.name, `native search source is ${NOT_IN_HOST}`);
    const args: SearchStocksArgs["args"] = { q: trim(query), limit, markets: [...markets] };
    const traceId = this.host.traceId();
    if (traceId !== undefined) args.traceId = traceId;
    let reply: unknown;
    try {
      reply = await this.host.searchStocks({ args });
    } catch (failure) {
      throw classifySearchError(failure, this.name);
    }
    if (!Array.isArray(reply)) return [];
    const results: SearchResult[] = [];
    for (const item of reply as unknown[]) {
      if (typeof item !== "object" || item === null || Array.isArray(item)) continue;
      const r = item as Record<string, unknown>;
      const asset = toAssetKey(r);
      if (!asset) continue;
      const name = typeof r.name === "string" ? trim(r.name) : "";
      if (name === "") continue;
      if (r.code !== undefined && r.code !== null && r.code !== asset.symbol) continue;
      const result: SearchResult = { ...asset, code: asset.symbol, name };
      if (typeof r.pinyin === "string") result.pinyin = r.pinyin;
      if (typeof r.initials === "string") result.initials = r.initials;
      results.push(result);
    }
    return results;
  }
}
