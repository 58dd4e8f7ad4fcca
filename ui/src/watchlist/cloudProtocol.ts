// What travels between the watchlist store and the backend's "/watchlist" route: the entry format, the transport
// with its reply checks and conflict reporting, the replay of local changes (logged in the archive) onto a server
// list, the first sync after sign-in and the save loop that replays local changes onto a newer server list.
import { isNonEmptyText, isRecord } from "../core/guards";
import { BackendError } from "../core/backendReply";
import { assetIdOf, toAssetKey, type AssetKey } from "../market/identity";
import type { WatchlistMutation } from "./archive";

export {
  mutationLogKey,
  readMutationLog,
  writeMutationLog,
  type KeyValueStore,
  type WatchlistMutation,
} from "./archive";

export interface WatchlistEntry extends AssetKey {
  code: string;
  pinned: boolean;
  order: number;
}

export interface WatchlistSnapshot {
  codes: WatchlistEntry[];
  updated_at: string | null;
}

export type WatchlistPutResult =
  { conflict: false; snapshot: WatchlistSnapshot } | { conflict: true; snapshot: WatchlistSnapshot };

export interface WatchlistTransportLike {
  get(): Promise<WatchlistSnapshot>;
  put(entries: WatchlistEntry[], updatedAt: string | null): Promise<WatchlistPutResult>;
}

export const WATCHLIST_INVALID_RESPONSE = "WATCHLIST_INVALID_RESPONSE";
export const WATCHLIST_CONFLICT_RETRY_EXHAUSTED = "WATCHLIST_CONFLICT_RETRY_EXHAUSTED";
export const WATCHLIST_SYNC_CANCELLED = "WATCHLIST_SYNC_CANCELLED";

const MESSAGES: Record<string, string> = {
  [WATCHLIST_INVALID_RESPONSE]: "云端自选格式异常",
  [WATCHLIST_CONFLICT_RETRY_EXHAUSTED]: "云端自选持续发生冲突，请稍后重试",
  [WATCHLIST_SYNC_CANCELLED]: "自选同步身份已变化",
};

export class WatchlistSyncError extends BackendError {
  override readonly name = "WatchlistSyncError";

  static of(code: string, status: number): WatchlistSyncError {
    return new WatchlistSyncError(code, MESSAGES[code], status);
  }
}

export const isSyncCancelled = (e: unknown): boolean =>
  e instanceof WatchlistSyncError && e.code === WATCHLIST_SYNC_CANCELLED;

const isIndex = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

// The entry form, fields in their wire order.
export function toWatchlistEntry(asset: AssetKey, pinned: boolean, order: number): WatchlistEntry {
  const ids = asset.providerIds;
  const providerIds: AssetKey["providerIds"] = { eastmoney: ids.eastmoney };
  if (ids.tencent) providerIds.tencent = { quote: ids.tencent.quote, kline: ids.tencent.kline };
  if (ids.sina !== undefined) providerIds.sina = ids.sina;
  const entry = { market: asset.market, symbol: asset.symbol, instrumentType: asset.instrumentType } as WatchlistEntry;
  if (asset.venue) entry.venue = asset.venue;
  entry.currency = asset.currency;
  entry.providerIds = providerIds;
  entry.code = asset.symbol;
  entry.pinned = pinned;
  entry.order = order;
  return entry;
}

export function watchlistSnapshotText(entries: readonly WatchlistEntry[]): string {
  return JSON.stringify(entries.map((e) => toWatchlistEntry(e, e.pinned, e.order)));
}

// ---- list operations shared with the store's rows ----

export interface Orderable {
  market: string;
  symbol: string;
  pinned: boolean;
  order: number;
}

const idOf = (item: Orderable) => `${item.market}:${item.symbol}`;

// Pinned first, relative order kept, order renumbered within each group.
export function canonicalOrder<T extends Orderable>(items: readonly T[]): T[] {
  const pinned = items.filter((i) => i.pinned);
  const rest = items.filter((i) => !i.pinned);
  return [...pinned.map((i, n) => ({ ...i, order: n })), ...rest.map((i, n) => ({ ...i, order: n }))];
}

const firstUnpinnedIndex = (items: readonly Orderable[]) => {
  const i = items.findIndex((x) => !x.pinned);
  return i < 0 ? items.length : i;
};

export function insertAsFirstUnpinned<T extends Orderable>(items: readonly T[], item: T): T[] {
  const list = [...items];
  list.splice(firstUnpinnedIndex(list), 0, { ...item, pinned: false });
  return canonicalOrder(list);
}

export function setPinned<T extends Orderable>(items: readonly T[], assetId: string, pinned: boolean): T[] {
  const at = items.findIndex((i) => idOf(i) === assetId);
  if (at < 0) return canonicalOrder(items);
  const moved = { ...items[at], pinned };
  const list = items.filter((_, i) => i !== at);
  if (pinned) list.unshift(moved);
  else list.splice(firstUnpinnedIndex(list), 0, moved);
  return canonicalOrder(list);
}

export function moveTo<T extends Orderable>(
  items: readonly T[],
  assetId: string,
  targetIndex: number,
  pinned: boolean,
): T[] {
  const at = items.findIndex((i) => idOf(i) === assetId);
  if (at < 0 || items.length < 2) return canonicalOrder(items);
  const target = Math.min(Math.max(0, targetIndex), items.length - 1);
  const moved = { ...items[at], pinned };
  const list = items.filter((_, i) => i !== at);
  list.splice(target, 0, moved);
  return canonicalOrder(list);
}

// Stable: pinned items first, each group in its relative order (the items themselves are kept).
function partition<T extends Orderable>(items: T[]): T[] {
  return [...items.filter((i) => i.pinned), ...items.filter((i) => !i.pinned)];
}

// Replays mutations onto any list of orderable items; `make` builds the item an "add" inserts. Works on one copy of
// each item; between mutations only a reorder can leave the groups out of place, so only it regroups.
export function replayMutations<T extends Orderable>(
  items: readonly T[],
  mutations: readonly WatchlistMutation[],
  make: (asset: AssetKey) => T,
): T[] {
  let list: T[] = partition(items.map((i) => ({ ...i })));
  const find = (assetId: string) => {
    const sep = assetId.indexOf(":");
    const market = assetId.slice(0, sep);
    const symbol = assetId.slice(sep + 1);
    return list.findIndex((i) => i.symbol === symbol && i.market === market);
  };
  for (const m of mutations) {
    switch (m.type) {
      case "clear":
        list = [];
        break;
      case "add": {
        if (find(assetIdOf(m.asset)) >= 0) break;
        list.splice(firstUnpinnedIndex(list), 0, { ...make(m.asset), pinned: false });
        break;
      }
      case "remove": {
        const at = find(m.assetId);
        if (at >= 0) list.splice(at, 1);
        break;
      }
      case "set-pin": {
        const at = find(m.assetId);
        if (at < 0) break;
        const [moved] = list.splice(at, 1);
        moved.pinned = m.pinned;
        if (m.pinned) list.unshift(moved);
        else list.splice(firstUnpinnedIndex(list), 0, moved);
        break;
      }
      case "reorder": {
        const at = find(m.assetId);
        if (at < 0 || list.length < 2) break;
        const target = Math.min(Math.max(0, m.targetIndex), list.length - 1);
        const [moved] = list.splice(at, 1);
        moved.pinned = m.pinned;
        list.splice(target, 0, moved);
        list = partition(list);
        break;
      }
    }
  }
  let pinned = 0;
  let rest = 0;
  for (const i of list) i.order = i.pinned ? pinned++ : rest++;
  return list;
}

export function applyWatchlistMutations(
  entries: readonly WatchlistEntry[],
  mutations: readonly WatchlistMutation[],
): WatchlistEntry[] {
  return replayMutations(entries, mutations, (asset) => toWatchlistEntry(asset, false, 0));
}

// ---- transport ----

export type AuthenticatedFetch = (path: string, init: RequestInit, token?: string | null) => Promise<Response>;

function invalid(status: number): WatchlistSyncError {
  return WatchlistSyncError.of(WATCHLIST_INVALID_RESPONSE, status);
}

function readSnapshot(body: unknown, status: number): WatchlistSnapshot {
  if (!isRecord(body)) throw invalid(status);
  const updatedAt = body.updated_at;
  if (
    !(updatedAt === null || typeof updatedAt === "string") ||
    !isNonEmptyText(body.trace_id) ||
    !Array.isArray(body.codes)
  )
    throw invalid(status);
  const seen = new Set<string>();
  const codes = body.codes.map((item: unknown) => {
    if (!isRecord(item)) throw invalid(status);
    const asset = toAssetKey(item);
    if (!asset) throw invalid(status);
    if (item.code !== undefined && item.code !== asset.symbol) throw invalid(status);
    if (typeof item.pinned !== "boolean" || !isIndex(item.order)) throw invalid(status);
    const id = assetIdOf(asset);
    if (seen.has(id)) throw invalid(status);
    seen.add(id);
    return toWatchlistEntry(asset, item.pinned, item.order);
  });
  return { codes, updated_at: updatedAt };
}

function backendError(body: unknown, status: number): WatchlistSyncError {
  if (
    !isRecord(body) ||
    typeof body.error !== "string" ||
    typeof body.message !== "string" ||
    !isNonEmptyText(body.trace_id)
  )
    return invalid(status);
  return new WatchlistSyncError(body.error, body.message, status, body.trace_id);
}

async function readBody(response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch {
    throw invalid(response.status);
  }
  try {
    return JSON.parse(text);
  } catch {
    throw invalid(response.status);
  }
}

const ok = (status: number) => status >= 200 && status <= 299;

// A transport bound to the access token of one sign-in.
export class WatchlistTransport implements WatchlistTransportLike {
  constructor(
    private readonly accessToken: string,
    private readonly fetch: AuthenticatedFetch,
  ) {}

  async get(): Promise<WatchlistSnapshot> {
    const response = await this.fetch(
      "/watchlist",
      { method: "GET", headers: { Accept: "application/json" } },
      this.accessToken,
    );
    const body = await readBody(response);
    if (!ok(response.status)) throw backendError(body, response.status);
    return readSnapshot(body, response.status);
  }

  async put(entries: WatchlistEntry[], updatedAt: string | null): Promise<WatchlistPutResult> {
    const payload = {
      codes: entries.map((e) => toWatchlistEntry(e, e.pinned, e.order)),
      updated_at: updatedAt,
      schema_version: 2,
    };
    const response = await this.fetch(
      "/watchlist",
      {
        method: "PUT",
        headers: { Accept: "application/json", "Content-Type": "application/json" },
        body: JSON.stringify(payload),
      },
      this.accessToken,
    );
    const body = await readBody(response);
    if (response.status === 409 && isRecord(body) && body.error === "WATCHLIST_CONFLICT") {
      if (typeof body.message !== "string") throw invalid(409);
      return { conflict: true, snapshot: readSnapshot(body, 409) };
    }
    if (!ok(response.status)) throw backendError(body, response.status);
    return { conflict: false, snapshot: readSnapshot(body, response.status) };
  }
}

// ---- sync ----

export type IsCurrent = () => boolean;

const cancelled = () => WatchlistSyncError.of(WATCHLIST_SYNC_CANCELLED, 0);

async function guarded<T>(isCurrent: IsCurrent, request: () => Promise<T>): Promise<T> {
  if (!isCurrent()) throw cancelled();
  let result: T;
  try {
    result = await request();
  } catch (error) {
    if (!isCurrent()) throw cancelled();
    throw error;
  }
  if (!isCurrent()) throw cancelled();
  return result;
}

// Saves `entries`; on a conflict onConflict gives the entries to send next. When those are exactly the server's
// list there is nothing left to write and the server's snapshot is the result.
export async function saveWatchlistWithReplay(
  entries: WatchlistEntry[],
  updatedAt: string | null,
  transport: WatchlistTransportLike,
  attempts: number,
  isCurrent: IsCurrent,
  onConflict: (server: WatchlistSnapshot, sent: WatchlistEntry[]) => WatchlistEntry[],
): Promise<WatchlistSnapshot> {
  let sending = entries;
  let known = updatedAt;
  for (let attempt = 1; attempt <= attempts; attempt++) {
    const result = await guarded(isCurrent, () => transport.put(sending, known));
    if (!result.conflict) return result.snapshot;
    if (attempt === attempts) break;
    const next = onConflict(result.snapshot, sending);
    if (watchlistSnapshotText(next) === watchlistSnapshotText(result.snapshot.codes)) return result.snapshot;
    sending = next;
    known = result.snapshot.updated_at;
  }
  throw WatchlistSyncError.of(WATCHLIST_CONFLICT_RETRY_EXHAUSTED, 409);
}

// The server's list wins as soon as it has entries; the local list is uploaded only into an empty cloud list.
export async function firstWatchlistSync(
  localEntries: WatchlistEntry[],
  transport: WatchlistTransportLike,
  isCurrent: IsCurrent,
): Promise<WatchlistSnapshot> {
  const server = await guarded(isCurrent, () => transport.get());
  const pick = (snapshot: WatchlistSnapshot) => (snapshot.codes.length > 0 ? snapshot.codes : localEntries);
  const candidate = pick(server);
  if (watchlistSnapshotText(candidate) === watchlistSnapshotText(server.codes)) return server;
  return saveWatchlistWithReplay(candidate, server.updated_at, transport, 3, isCurrent, pick);
}
