// The watchlist's archive in local storage: the rows of a list (identity, the last quote, pin and order) read
// leniently with their order repaired, the display rows built from them and the rows written back; and the log of
// the signed-in user's changes that the cloud does not have yet.
import { isFiniteNumber, isRecord } from "../core/guards";
import type { DayFigures } from "../market/dayFigures";
import { assetIdOf, parseAShareCode, parseAssetId, toAssetKey, type AssetKey } from "../market/identity";
import { BUILTIN_STOCKS, DEFAULT_WATCHLIST_CODES } from "./builtinStocks";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const LOCAL_WATCHLIST_KEY = "tidewell_watchlist";

export interface WatchlistItem extends AssetKey, DayFigures {
  assetId: string;
  code: string;
  name: string;
  prevClose: number;
  price: number;
  changeAmount: number;
  changePercent: number;
  quoteCachedAt?: string;
  quoteLoading: boolean;
  pinned: boolean;
  order: number;
}

// A row as read from storage: identity plus whatever details it carried.
export interface StoredRow extends AssetKey, DayFigures {
  name?: string;
  prevClose?: number;
  price?: number;
  changeAmount?: number;
  changePercent?: number;
  quoteCachedAt?: string;
  pinned: boolean;
  order: number;
}

export type ArchiveStatus = "valid" | "missing" | "malformed" | "unavailable";

export interface WatchlistArchive {
  status: ArchiveStatus;
  rows: StoredRow[];
}

const isIndex = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
export const trim = (s: string) => s.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "");
const QUOTE_FIELDS = [
  "prevClose",
  "price",
  "changeAmount",
  "changePercent",
  "open",
  "high",
  "low",
  "volume",
  "amount",
  "turnoverRate",
] as const;
const OPTIONAL_QUOTE_FIELDS = ["open", "high", "low", "volume", "amount", "turnoverRate"] as const;

export function identityOf(asset: AssetKey): AssetKey {
  const out = { market: asset.market, symbol: asset.symbol, instrumentType: asset.instrumentType } as AssetKey;
  if (asset.venue) out.venue = asset.venue;
  out.currency = asset.currency;
  out.providerIds = asset.providerIds;
  return out;
}

// One stored row, or nothing when it fails the row rules; `order` is -1 when the row had none.
function readStoredRow(value: unknown): (StoredRow & { hadOrder: boolean }) | undefined {
  const asset = toAssetKey(value);
  if (!asset) return undefined;
  const row = { ...identityOf(asset), pinned: false, order: -1, hadOrder: false } as StoredRow & { hadOrder: boolean };
  if (!isRecord(value)) return row;
  if (
    value.code !== undefined &&
    value.code !== null &&
    (typeof value.code !== "string" || trim(value.code) !== asset.symbol)
  )
    return undefined;
  if (typeof value.name === "string" && trim(value.name) !== "") row.name = trim(value.name);
  for (const f of QUOTE_FIELDS) if (isFiniteNumber(value[f])) row[f] = value[f] as number;
  if (typeof value.quoteCachedAt === "string") row.quoteCachedAt = value.quoteCachedAt;
  row.pinned = value.pinned === true;
  if (isFiniteNumber(value.order) && value.order >= 0) {
    row.order = Math.trunc(value.order);
    row.hadOrder = true;
  }
  return row;
}

const warnArchive = (text: string, key: string) => console.warn(`[useStocks] ${text} key=${key}`);

export function readWatchlistArchive(storage: KeyValueStore | null, key: string, writeBack: boolean): WatchlistArchive {
  let raw: string | null;
  try {
    if (!storage) throw new Error("no storage");
    raw = storage.getItem(key);
  } catch {
    warnArchive("无法读取自选存档，禁止覆盖", key);
    return { status: "unavailable", rows: [] };
  }
  if (raw === null) return { status: "missing", rows: [] };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    warnArchive("自选存档不是合法 JSON，保留原始存档", key);
    return { status: "malformed", rows: [] };
  }
  if (!Array.isArray(parsed)) {
    warnArchive("自选存档不是数组，保留原始存档", key);
    return { status: "malformed", rows: [] };
  }
  const read = parsed.map(readStoredRow);
  if (read.some((r) => r === undefined)) {
    warnArchive("自选身份迁移失败，保留原始存档", key);
    return { status: "malformed", rows: [] };
  }
  const rows = read as Array<StoredRow & { hadOrder: boolean }>;
  const missingOrder = rows.some((r) => !r.hadOrder);
  const ranked = rows.map((r, i) => ({ r, rank: r.hadOrder ? r.order : i }));
  const group = (pinned: boolean) =>
    ranked
      .filter((x) => x.r.pinned === pinned)
      .sort((a, b) => a.rank - b.rank)
      .map(({ r }, n) => {
        const { hadOrder: _h, ...row } = r;
        return { ...row, order: n } as StoredRow;
      });
  const ordered = [...group(true), ...group(false)];
  if (missingOrder && writeBack) writeRows(storage, key, buildItems(ordered));
  return { status: "valid", rows: ordered };
}

export function hasCachedQuote(row: { quoteCachedAt?: unknown; price?: unknown; changePercent?: unknown }): boolean {
  return typeof row.quoteCachedAt === "string" && isFiniteNumber(row.price) && isFiniteNumber(row.changePercent);
}

// A display row from a stored row: its stored quote when it has one, else a placeholder at the previous close.
export function itemFromStored(row: StoredRow): WatchlistItem {
  const builtin = BUILTIN_STOCKS[row.symbol];
  const prevClose = row.prevClose ?? builtin?.prevClose ?? 0;
  const item = {
    ...identityOf(row),
    assetId: assetIdOf(row),
    code: row.symbol,
    name: row.name ?? builtin?.name ?? row.symbol,
    prevClose,
  } as WatchlistItem;
  if (hasCachedQuote(row)) {
    item.price = row.price!;
    item.changeAmount = row.changeAmount ?? 0;
    item.changePercent = row.changePercent!;
    for (const f of OPTIONAL_QUOTE_FIELDS) if (row[f] !== undefined) item[f] = row[f];
    item.quoteCachedAt = row.quoteCachedAt;
    item.quoteLoading = false;
  } else {
    item.price = prevClose;
    item.changeAmount = 0;
    item.changePercent = 0;
    item.quoteLoading = true;
  }
  item.pinned = row.pinned;
  item.order = row.order;
  return item;
}

// Display rows, a repeated asset kept once.
export function buildItems(rows: readonly StoredRow[]): WatchlistItem[] {
  const seen = new Set<string>();
  const out: WatchlistItem[] = [];
  for (const row of rows) {
    const item = itemFromStored(row);
    if (seen.has(item.assetId)) continue;
    seen.add(item.assetId);
    out.push(item);
  }
  return out;
}

export function storedRowOf(item: WatchlistItem): Record<string, unknown> {
  const out: Record<string, unknown> = { ...identityOf(item), assetId: item.assetId, code: item.code, name: item.name };
  for (const f of QUOTE_FIELDS) out[f] = item[f];
  out.quoteCachedAt = item.quoteCachedAt ?? null;
  out.pinned = item.pinned;
  out.order = item.order;
  return out;
}

export function writeRows(storage: KeyValueStore | null, key: string, items: readonly WatchlistItem[]): void {
  try {
    storage?.setItem(key, JSON.stringify(items.map(storedRowOf)));
  } catch {
    // ignored: the rows stay in memory
  }
}

export function defaultRows(): StoredRow[] {
  return DEFAULT_WATCHLIST_CODES.map((code, order) => ({ ...parseAShareCode(code)!, pinned: false, order }));
}

// ---- the log of changes ----

export type WatchlistMutation =
  | { type: "clear" }
  | { type: "add"; asset: AssetKey }
  | { type: "remove"; assetId: string }
  | { type: "set-pin"; assetId: string; pinned: boolean }
  | { type: "reorder"; assetId: string; targetIndex: number; pinned: boolean };

export const mutationLogKey = (userId: string) => `tidewell_watchlist_pending_v1:${encodeURIComponent(userId)}`;

function readLoggedAssetId(item: Record<string, unknown>): string | undefined {
  const parsed = parseAssetId(item.assetId);
  if (parsed) return `${parsed.market}:${parsed.symbol}`;
  const asset = typeof item.code === "string" ? parseAShareCode(item.code) : undefined;
  return asset ? `${asset.market}:${asset.symbol}` : undefined;
}

function readLoggedMutation(item: unknown): WatchlistMutation | undefined {
  if (!isRecord(item)) return undefined;
  switch (item.type) {
    case "clear":
      return { type: "clear" };
    case "add": {
      const asset = toAssetKey(item.asset) ?? (typeof item.code === "string" ? parseAShareCode(item.code) : undefined);
      return asset ? { type: "add", asset } : undefined;
    }
    case "remove": {
      const assetId = readLoggedAssetId(item);
      return assetId ? { type: "remove", assetId } : undefined;
    }
    case "set-pin": {
      const assetId = readLoggedAssetId(item);
      return assetId && typeof item.pinned === "boolean"
        ? { type: "set-pin", assetId, pinned: item.pinned }
        : undefined;
    }
    case "reorder": {
      const assetId = readLoggedAssetId(item);
      if (!assetId || typeof item.pinned !== "boolean" || !isIndex(item.targetIndex)) return undefined;
      return { type: "reorder", assetId, targetIndex: item.targetIndex, pinned: item.pinned };
    }
    default:
      return undefined;
  }
}

// Lenient: an unreadable log reads as empty and items that fail are dropped.
export function readMutationLog(storage: KeyValueStore | null, userId: string): WatchlistMutation[] {
  let parsed: unknown;
  try {
    const raw = storage?.getItem(mutationLogKey(userId)) ?? null;
    if (raw === null) return [];
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.map(readLoggedMutation).filter((m): m is WatchlistMutation => m !== undefined);
}

export function writeMutationLog(
  storage: KeyValueStore | null,
  userId: string,
  mutations: readonly WatchlistMutation[],
): void {
  try {
    if (mutations.length === 0) storage?.removeItem(mutationLogKey(userId));
    else storage?.setItem(mutationLogKey(userId), JSON.stringify(mutations));
  } catch {
    // ignored: the log then lives in memory only
  }
}
