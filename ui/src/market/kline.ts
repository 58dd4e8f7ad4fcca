// K-line bars for the chart and the sparklines: requests checked before they reach the command, bars kept in memory
// and in local storage (bounded), fresh bars served without asking again, shared and paced requests, every bar
// validated, and stored bars of up to 24 hours served when the sources fail.
import { stampAge, systemClock } from "../core/clock";
import { isRecord } from "../core/guards";
import { isInHost as shellIsInHost } from "../shell";
import { fetchAssetKline, type Unchecked } from "../shell/program";
import type { KlineBar, KlinePeriod } from "../shell/records";
import { assetIdOf, marketProfile, parseAShareCode, toAssetKey, type AssetKey } from "./identity";
import { RequestPacer } from "./requestPacer";
import { pageStorage } from "../core/pageStorage";

export type { KlineBar, KlinePeriod } from "../shell/records";

interface KlineEntry {
  // Wall time of the fetch, stored with the bars.
  fetchedAt: number;
  bars: KlineBar[];
  // Monotonic time of a fetch made in this run, which ages by it.
  heldAt?: number;
}

export interface KlineStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  key(index: number): string | null;
  readonly length: number;
}

export interface KlineLoaderDeps {
  fetchAssetKline: Unchecked<typeof fetchAssetKline>;
  isInHost: () => boolean;
  // Wall time; `monotonic` (the system's by default) paces the requests and, with the wall clock, ages this run's
  // fetches.
  now: () => number;
  monotonic?: () => number;
  storage: () => KlineStorage | null;
  pacer?: RequestPacer;
}

export const KLINE_CACHE_PREFIX = "cache:kline:";
export const KLINE_FRESH_MS = 300_000;
export const KLINE_FALLBACK_MS = 86_400_000;
export const KLINE_PACING_MS = 30_000;
// Bound of the stored series: count, and characters of keys plus values.
export const KLINE_STORED_SERIES_MAX = 40;
export const KLINE_STORED_CHARS_MAX = 600_000;

const FIELDS = ["ts", "open", "high", "low", "close", "volume", "amount"] as const;

export function validateKlineBars(value: unknown): KlineBar[] {
  if (!Array.isArray(value)) throw new Error("K线接口返回格式异常");
  const kept: KlineBar[] = [];
  for (const item of value) {
    if (!isRecord(item)) continue;
    const { ts, open, high, low, close, volume, amount } = item;
    if (!FIELDS.every((f) => typeof item[f] === "number" && Number.isFinite(item[f]))) continue;
    const bar = { ts, open, high, low, close, volume, amount } as KlineBar;
    if (bar.ts <= 0 || bar.open < 0 || bar.high < 0 || bar.low < 0 || bar.close < 0 || bar.volume < 0 || bar.amount < 0)
      continue;
    if (bar.high < Math.max(bar.open, bar.close) || bar.low > Math.min(bar.open, bar.close) || bar.high < bar.low)
      continue;
    kept.push(bar);
  }
  // Array sort is stable: bars of equal time keep their order and the first one wins.
  kept.sort((a, b) => a.ts - b.ts);
  return kept.filter((bar, i) => i === 0 || bar.ts !== kept[i - 1].ts);
}

export function klineSeriesKey(asset: AssetKey, period: KlinePeriod): string {
  const adjustment = asset.market === "us" || asset.market === "hk" ? "raw" : "qfq";
  return `${assetIdOf(asset)}:${period}:${adjustment}:regular:${marketProfile(asset.market).timeZone}:public-v1`;
}

const copyBars = (bars: readonly KlineBar[]) => bars.map((b) => ({ ...b }));

function parseEntry(text: string | null): KlineEntry | undefined {
  if (text === null) return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!isRecord(parsed) || typeof parsed.fetchedAt !== "number" || !Number.isFinite(parsed.fetchedAt))
      return undefined;
    const bars = validateKlineBars(parsed.bars);
    return bars.length > 0 ? { fetchedAt: parsed.fetchedAt, bars } : undefined;
  } catch {
    return undefined;
  }
}

export interface LoadKlineOptions {
  force?: boolean;
  market?: string;
}

export function createKlineLoader(deps: KlineLoaderDeps) {
  const memory = new Map<string, KlineEntry>();
  const pending = new Map<string, Promise<KlineBar[]>>();
  const monotonic = deps.monotonic ?? systemClock.monotonic;
  const pacer = deps.pacer ?? new RequestPacer({ now: monotonic });
  // A fetch of this run is as old as the older of its two ages: the monotonic one holds when the wall clock is set
  // back, the wall one when the machine slept (the monotonic clock stands still in a suspend).
  const ageOf = (entry: KlineEntry) => {
    const wallAge = stampAge(entry.fetchedAt, deps.now());
    return entry.heldAt !== undefined ? Math.max(monotonic() - entry.heldAt, wallAge) : wallAge;
  };
  // What this loader keeps under the prefix: series key -> {fetchedAt, chars}.
  let stored: Map<string, { fetchedAt: number; chars: number }> | undefined;

  const storage = () => {
    try {
      return deps.storage();
    } catch {
      return null;
    }
  };
  const remove = (s: KlineStorage, storageKey: string) => {
    try {
      s.removeItem(storageKey);
    } catch {
      // ignored
    }
  };

  // Once, at the first use: drops stored series that are unreadable or past the fallback age.
  function storedIndex(): Map<string, { fetchedAt: number; chars: number }> {
    if (stored) return stored;
    stored = new Map();
    const s = storage();
    if (!s) return stored;
    try {
      const keys: string[] = [];
      for (let i = 0; i < s.length; i++) {
        const k = s.key(i);
        if (k !== null && k.startsWith(KLINE_CACHE_PREFIX)) keys.push(k);
      }
      for (const k of keys) {
        const text = s.getItem(k);
        const entry = parseEntry(text);
        if (!entry || ageOf(entry) >= KLINE_FALLBACK_MS) remove(s, k);
        else
          stored.set(k.slice(KLINE_CACHE_PREFIX.length), {
            fetchedAt: entry.fetchedAt,
            chars: k.length + text!.length,
          });
      }
    } catch {
      // a storage that cannot be listed is left as it is
    }
    return stored;
  }

  function readStored(key: string): KlineEntry | undefined {
    storedIndex();
    try {
      return parseEntry(storage()?.getItem(KLINE_CACHE_PREFIX + key) ?? null);
    } catch {
      return undefined;
    }
  }

  function writeStored(key: string, entry: KlineEntry): void {
    const index = storedIndex();
    const s = storage();
    if (!s) return;
    const storageKey = KLINE_CACHE_PREFIX + key;
    const text = JSON.stringify({ fetchedAt: entry.fetchedAt, bars: entry.bars });
    const chars = storageKey.length + text.length;
    if (index.has(key)) {
      remove(s, storageKey);
      index.delete(key);
    }
    // A series that alone passes the size bound stays in memory only.
    if (chars > KLINE_STORED_CHARS_MAX) return;
    const total = () => [...index.values()].reduce((sum, e) => sum + e.chars, 0);
    while (index.size > 0 && (index.size + 1 > KLINE_STORED_SERIES_MAX || total() + chars > KLINE_STORED_CHARS_MAX)) {
      let oldest: string | undefined;
      for (const [k, e] of index) if (oldest === undefined || e.fetchedAt < index.get(oldest)!.fetchedAt) oldest = k;
      remove(s, KLINE_CACHE_PREFIX + oldest!);
      index.delete(oldest!);
    }
    try {
      s.setItem(storageKey, text);
      index.set(key, { fetchedAt: entry.fetchedAt, chars });
    } catch {
      // full or blocked storage: memory only
    }
  }

  async function fetchSeries(
    asset: AssetKey,
    period: KlinePeriod,
    key: string,
    found: KlineEntry | undefined,
  ): Promise<KlineBar[]> {
    try {
      await pacer.acquire(`kline:${key}`, KLINE_PACING_MS);
      const reply = await deps.fetchAssetKline({ asset, period });
      const bars = validateKlineBars(reply);
      if (bars.length === 0) throw new Error("暂无可用K线数据");
      const entry = { fetchedAt: deps.now(), bars, heldAt: monotonic() };
      memory.set(key, entry);
      writeStored(key, entry);
      return bars;
    } catch (error) {
      if (found && ageOf(found) < KLINE_FALLBACK_MS) {
        console.warn(
          "[market] K线主备源失败，使用持久化缓存",
          assetIdOf(asset),
          period,
          new Date(found.fetchedAt).toISOString(),
          error instanceof Error ? error.message : String(error),
        );
        memory.set(key, found);
        return found.bars;
      }
      throw error;
    }
  }

  async function loadKline(input: unknown, period: KlinePeriod, options: LoadKlineOptions = {}): Promise<KlineBar[]> {
    let asset = toAssetKey(input);
    if (!asset) throw new Error("证券身份格式无效");
    if (!deps.isInHost()) throw new Error("K线数据仅在桌面客户端中可用");
    if (asset.market === "us" && period === "minute") throw new Error("美股分时暂无可靠免费双源，首期不支持");
    if (options.market !== undefined && options.market !== asset.market) {
      const market = String(options.market)
        .replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "")
        .replace(/[A-Z]/g, (c) => c.toLowerCase());
      if (market !== "sh" && market !== "sz" && market !== "bj") throw new Error(`不支持的K线市场: ${options.market}`);
      const rebuilt = parseAShareCode(asset.symbol, market);
      if (!rebuilt) throw new Error("证券市场覆盖与代码不匹配");
      asset = rebuilt;
    }
    const key = klineSeriesKey(asset, period);
    const found = memory.get(key) ?? readStored(key);
    if (!options.force && found && ageOf(found) < KLINE_FRESH_MS) {
      memory.set(key, found);
      return copyBars(found.bars);
    }
    const shared = pending.get(key);
    if (shared) return copyBars(await shared);
    const request = fetchSeries(asset, period, key, found);
    pending.set(key, request);
    try {
      return copyBars(await request);
    } finally {
      if (pending.get(key) === request) pending.delete(key);
    }
  }

  const finiteCloses = (bars: readonly KlineBar[]) => bars.map((b) => b.close).filter((c) => Number.isFinite(c));

  // The intraday closes when there are at least two, else the last 30 daily closes; nothing when neither serves.
  async function loadSparklinePoints(asset: unknown, isCurrent: () => boolean): Promise<number[] | null> {
    if (!isCurrent()) return null;
    try {
      const closes = finiteCloses(await loadKline(asset, "minute"));
      if (closes.length >= 2) return closes;
    } catch {
      if (!isCurrent()) return null;
    }
    try {
      const closes = finiteCloses((await loadKline(asset, "day")).slice(-30));
      return closes.length >= 2 ? closes : null;
    } catch {
      return null;
    }
  }

  return { loadKline, loadSparklinePoints };
}

export type KlineLoader = ReturnType<typeof createKlineLoader>;

export const klineLoader: KlineLoader = createKlineLoader({
  fetchAssetKline,
  isInHost: () => shellIsInHost(),
  now: () => Date.now(),
  storage: pageStorage,
});

export const loadKline = klineLoader.loadKline;
export const loadSparklinePoints = klineLoader.loadSparklinePoints;
