// The watchlist of the main window: loads the list of the current sign-in state, runs the first cloud sync, saves
// later changes after a short pause, refreshes quotes at the pace of the trading sessions, and never overwrites a
// stored list it failed to read.
import { cloudWatchlistKey } from "../auth/authClient";
import { SourceError, assetIdOf, parseAShareCode, parseAssetId, toAssetKey, type AssetKey, type Market } from "../market/identity";
import type { GatewayQuote } from "../market/quoteChecks";
import { BUILTIN_STOCKS, DEFAULT_WATCHLIST_CODES } from "./builtinStocks";
import {
  applyWatchlistMutations,
  canonicalOrder,
  firstWatchlistSync,
  insertAsFirstUnpinned,
  isSyncCancelled,
  moveTo,
  readMutationLog,
  replayMutations,
  saveWatchlistWithReplay,
  setPinned,
  toWatchlistEntry,
  watchlistSnapshotText,
  writeMutationLog,
  type KeyValueStore,
  type WatchlistEntry,
  type WatchlistMutation,
  type WatchlistSnapshot,
  type WatchlistTransportLike,
} from "./cloudProtocol";

export const LOCAL_WATCHLIST_KEY = "tidewell_watchlist";
export const SAVE_DEBOUNCE_MS = 500;
export const SYNC_RETRY_MS = 15_000;
export const POLL_REGULAR_MS = 3_000;
export const POLL_IDLE_MS = 30_000;
// The gateway's limit per call; larger lists are asked in consecutive slices of the sorted assets.
export const QUOTE_CALL_MAX = 50;
// Fresh quotes alone rewrite the stored list at most this often (the web view keeps every write on disk until the
// next start); any other change of the rows writes it at once.
export const QUOTE_PERSIST_SPACING_MS = 600_000;

export interface WatchlistItem extends AssetKey {
  assetId: string;
  code: string;
  name: string;
  prevClose: number;
  price: number;
  changeAmount: number;
  changePercent: number;
  open?: number;
  high?: number;
  low?: number;
  volume?: number;
  amount?: number;
  turnoverRate?: number;
  quoteCachedAt?: string;
  quoteLoading: boolean;
  pinned: boolean;
  order: number;
}

// A row as read from storage: identity plus whatever details it carried.
export interface StoredRow extends AssetKey {
  name?: string;
  prevClose?: number;
  price?: number;
  changeAmount?: number;
  changePercent?: number;
  open?: number;
  high?: number;
  low?: number;
  volume?: number;
  amount?: number;
  turnoverRate?: number;
  quoteCachedAt?: string;
  pinned: boolean;
  order: number;
}

export type ArchiveStatus = "valid" | "missing" | "malformed" | "unavailable";

export interface WatchlistArchive {
  status: ArchiveStatus;
  rows: StoredRow[];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const trim = (s: string) => s.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "");
const QUOTE_FIELDS = ["prevClose", "price", "changeAmount", "changePercent", "open", "high", "low", "volume", "amount", "turnoverRate"] as const;
const OPTIONAL_QUOTE_FIELDS = ["open", "high", "low", "volume", "amount", "turnoverRate"] as const;

function identityOf(asset: AssetKey): AssetKey {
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
  if (value.code !== undefined && value.code !== null && (typeof value.code !== "string" || trim(value.code) !== asset.symbol)) return undefined;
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
  const item = { ...identityOf(row), assetId: assetIdOf(row), code: row.symbol, name: row.name ?? builtin?.name ?? row.symbol, prevClose } as WatchlistItem;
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
function buildItems(rows: readonly StoredRow[]): WatchlistItem[] {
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

function writeRows(storage: KeyValueStore | null, key: string, items: readonly WatchlistItem[]): void {
  try {
    storage?.setItem(key, JSON.stringify(items.map(storedRowOf)));
  } catch {
    // ignored: the rows stay in memory
  }
}

export function defaultRows(): StoredRow[] {
  return DEFAULT_WATCHLIST_CODES.map((code, order) => ({ ...parseAShareCode(code)!, pinned: false, order }));
}

const entriesOf = (rows: readonly WatchlistItem[]): WatchlistEntry[] => rows.map((r) => toWatchlistEntry(r, r.pinned, r.order));
const snapshotOf = (rows: readonly WatchlistItem[]) => watchlistSnapshotText(entriesOf(rows));
const listKeyOf = (rows: readonly { assetId: string }[]) => [...new Set(rows.map((r) => r.assetId))].sort().join(",");

// The row with the values of a quote; null values keep the row's, except the turnover rate.
export function updateRowFromQuote(row: WatchlistItem, quote: GatewayQuote, at: string): WatchlistItem {
  const next = { ...row };
  const name = typeof quote.name === "string" ? trim(quote.name) : "";
  if (name !== "" && name !== row.code && !/^[0-9]{6}$/.test(name)) next.name = name;
  const take = (field: "price" | "prevClose" | "changeAmount" | "changePercent" | "open" | "high" | "low" | "volume" | "amount", value: number | null) => {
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

export interface WatchlistStoreDeps {
  storage: () => KeyValueStore | null;
  now: () => number;
  fetchQuotes: (assets: AssetKey[], options: { pacing: "watchlist" }) => Promise<GatewayQuote[]>;
  isRegularSession: (moment: Date | number, market: Market) => boolean;
  createTransport: (accessToken: string) => WatchlistTransportLike;
  trackEvent: (event: string, props?: Record<string, unknown>) => void;
  trackWatchlistAdd: (props: { code: string; market: string; source?: string }) => void;
}

export interface WatchlistState {
  stocks: WatchlistItem[];
  loading: boolean;
  usingMock: boolean;
  // The user whose first cloud sync completed in this epoch.
  syncedUserId: string | null;
  // The account state the rows were loaded for (`watchlistOwner`).
  owner: string | null;
}

// Names the account state of a load: while it loads, signed out, or the signed-in user.
export function watchlistOwner(userId: string | null, token: string | null, authLoading: boolean): string {
  if (authLoading) return "loading";
  return userId && token ? `user:${userId}` : "signed-out";
}

export interface AddStockOptions {
  name?: string;
  prevClose?: number;
  source?: string;
}

interface LoggedMutation {
  seq: number;
  mutation: WatchlistMutation;
}

export class WatchlistStore {
  private state: WatchlistState = { stocks: [], loading: true, usingMock: true, syncedUserId: null, owner: null };
  private readonly listeners = new Set<() => void>();
  private epoch = 0;
  private listVersion = 0;
  private listKey = "";
  private quotesPersistedAt = -Infinity;
  private ready = false;
  private running = false;
  // Whether anyone uses the quotes between loads (the window's user is signed in); without, nothing polls.
  private polling = true;
  private auth: { userId: string | null; token: string | null } = { userId: null, token: null };
  private writeKey = LOCAL_WATCHLIST_KEY;
  private protect = false;
  // The rows are the built-in defaults standing in for a missing local list: not the user's, so a quote refresh
  // does not store them; the user's first change does.
  private filler = false;
  private cloud: { userId: string; token: string; transport: WatchlistTransportLike } | null = null;
  private logUser: string | null = null;
  private synced = false;
  private serverUpdatedAt: string | null = null;
  private savedSnapshot: string | null = null;
  private scheduledSnapshot: string | null = null;
  private log: LoggedMutation[] = [];
  private seq = 0;
  private saveChain: Promise<void> = Promise.resolve();
  private readonly refreshes = new Map<string, Promise<void>>();
  private timers: Partial<Record<"poll" | "firstSync" | "save" | "saveRetry", ReturnType<typeof setTimeout>>> = {};

  constructor(private readonly deps: WatchlistStoreDeps) {}

  getState = (): WatchlistState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private patch(next: Partial<WatchlistState>): void {
    this.state = { ...this.state, ...next };
    // No row shows a price, cached or not.
    if (this.state.stocks.length === 0) this.state.usingMock = false;
    for (const l of [...this.listeners]) l();
  }

  private storage(): KeyValueStore | null {
    try {
      return this.deps.storage();
    } catch {
      return null;
    }
  }

  private clearTimer(name: keyof WatchlistStore["timers"]): void {
    clearTimeout(this.timers[name]);
    delete this.timers[name];
  }

  // ---- life cycle ----

  start(): void {
    this.running = true;
    this.schedulePoll();
  }

  // Turns the periodic quote refresh on or off; turned on, the next refresh is one interval away.
  setPolling(on: boolean): void {
    if (on === this.polling) return;
    this.polling = on;
    if (on) this.schedulePoll();
    else this.clearTimer("poll");
  }

  stop(): void {
    this.running = false;
    this.epoch += 1;
    this.ready = false;
    for (const name of ["poll", "firstSync", "save", "saveRetry"] as const) this.clearTimer(name);
  }

  load(userId: string | null, token: string | null, authLoading: boolean): void {
    this.epoch += 1;
    const epoch = this.epoch;
    this.ready = false;
    this.auth = { userId, token };
    this.synced = false;
    this.serverUpdatedAt = null;
    this.savedSnapshot = null;
    this.scheduledSnapshot = null;
    this.cloud = null;
    this.logUser = null;
    this.writeKey = LOCAL_WATCHLIST_KEY;
    this.protect = false;
    this.filler = false;
    this.log = [];
    this.seq = 0;
    for (const name of ["firstSync", "save", "saveRetry"] as const) this.clearTimer(name);
    this.patch({ syncedUserId: null, owner: watchlistOwner(userId, token, authLoading) });
    const storage = this.storage();

    if (authLoading) {
      // Shown only; quotes wait for the load that follows once the account state is known.
      const local = readWatchlistArchive(storage, LOCAL_WATCHLIST_KEY, false);
      this.show(epoch, local.status === "valid" ? local.rows : defaultRows(), false);
      return;
    }
    if (!userId || !token) {
      this.ready = true;
      const local = readWatchlistArchive(storage, LOCAL_WATCHLIST_KEY, true);
      this.protect = local.status === "malformed" || local.status === "unavailable";
      this.filler = local.status === "missing";
      this.show(epoch, local.status === "valid" ? local.rows : defaultRows(), true);
      return;
    }

    this.logUser = userId;
    this.log = readMutationLog(storage, userId).map((mutation, i) => ({ seq: i + 1, mutation }));
    this.seq = this.log.length;
    this.cloud = { userId, token, transport: this.deps.createTransport(token) };
    const local = readWatchlistArchive(storage, LOCAL_WATCHLIST_KEY, true);
    const cloudKey = cloudWatchlistKey(userId);
    const cached = readWatchlistArchive(storage, cloudKey, true);
    this.writeKey = cloudKey;
    this.protect = cached.status === "malformed" || cached.status === "unavailable";
    let rows: StoredRow[];
    if (this.log.length > 0) {
      const base = cached.status === "valid" ? cached.rows : [];
      const details = new Map(base.map((r) => [assetIdOf(r), r]));
      rows = replayMutations(
        base,
        this.log.map((e) => e.mutation),
        (asset) => details.get(assetIdOf(asset)) ?? { ...identityOf(asset), pinned: false, order: 0 },
      );
    } else {
      rows = cached.status === "valid" ? cached.rows : local.status === "valid" ? local.rows : [];
    }
    this.ready = true;
    // Without a cached copy of the user's list nothing shown now would be that list: the views see the load
    // going on until the first sync gives the list (or fails, and these rows are shown after all).
    const interim = cached.status === "valid" ? null : rows;
    if (interim) {
      this.setRows([], false);
      this.patch({ loading: true });
    } else this.show(epoch, rows, true);
    this.startFirstSync(epoch, userId, local, cached, interim);
  }

  private show(epoch: number, stored: readonly StoredRow[], refresh: boolean): void {
    this.present(epoch, buildItems(stored), refresh, false);
  }

  // Sets loaded rows; until the first refresh ends they count as loading unless some row has a cached quote.
  private present(epoch: number, items: readonly WatchlistItem[], refresh: boolean, persist: boolean): void {
    const anyCached = items.some(hasCachedQuote);
    this.setRows(items, persist);
    this.patch({ loading: !anyCached, usingMock: !anyCached });
    if (!refresh) return;
    void this.refresh().finally(() => {
      if (this.epoch !== epoch) return;
      if (!anyCached) this.setRows(this.state.stocks.map((r) => (r.quoteLoading ? { ...r, quoteLoading: false } : r)), false);
      this.patch({ loading: false });
    });
  }

  // Every change of the rows: regrouped and renumbered, the list version raised when the set of assets changed,
  // persisted when asked and the stored list is not protected.
  private setRows(rows: readonly WatchlistItem[], persist: boolean): void {
    const next = canonicalOrder(rows);
    const key = listKeyOf(next);
    if (key !== this.listKey) {
      this.listKey = key;
      this.listVersion += 1;
    }
    if (persist && !this.protect && !this.filler) writeRows(this.storage(), this.writeKey, next);
    this.patch({ stocks: next });
    this.maybeScheduleSave();
  }

  private logMutation(mutation: WatchlistMutation): void {
    if (!this.ready) return;
    this.filler = false;
    if (this.logUser === null) return;
    this.seq += 1;
    this.log.push({ seq: this.seq, mutation });
    writeMutationLog(this.storage(), this.logUser, this.log.map((e) => e.mutation));
  }

  // ---- cloud ----

  // `interim`: the rows to show should the first sync fail while nothing is shown yet.
  private startFirstSync(epoch: number, userId: string, local: WatchlistArchive, cached: WatchlistArchive, interim: StoredRow[] | null): void {
    const cloud = this.cloud!;
    const localEntries = local.status === "valid" ? local.rows.map((r) => toWatchlistEntry(r, r.pinned, r.order)) : [];
    const isCurrent = () => this.epoch === epoch && this.logUser === userId;
    const run = async () => {
      try {
        let snapshot: WatchlistSnapshot = await firstWatchlistSync(localEntries, cloud.transport, isCurrent);
        let applied = 0;
        while (isCurrent()) {
          const fresh = this.log.filter((e) => e.seq > applied).map((e) => e.mutation);
          if (fresh.length === 0) break;
          applied = this.log[this.log.length - 1].seq;
          const replayed = applyWatchlistMutations(snapshot.codes, fresh);
          if (watchlistSnapshotText(replayed) !== watchlistSnapshotText(snapshot.codes)) {
            snapshot = await saveWatchlistWithReplay(replayed, snapshot.updated_at, cloud.transport, 3, isCurrent, (server) =>
              applyWatchlistMutations(server.codes, fresh),
            );
          }
        }
        if (!isCurrent()) return;
        this.serverUpdatedAt = snapshot.updated_at;
        this.savedSnapshot = watchlistSnapshotText(snapshot.codes);
        this.log = [];
        writeMutationLog(this.storage(), userId, []);
        if (local.status !== "malformed" && local.status !== "unavailable") {
          try {
            this.storage()?.removeItem(LOCAL_WATCHLIST_KEY);
          } catch {
            // ignored
          }
        }
        const details = new Map<string, WatchlistItem>();
        for (const item of [...buildItems(cached.rows), ...buildItems(local.rows), ...this.state.stocks]) details.set(item.assetId, item);
        this.synced = true;
        const version = this.listVersion;
        const rows = this.withDetails(snapshot.codes, details);
        if (interim) {
          interim = null;
          this.present(epoch, rows, true, true);
          this.patch({ syncedUserId: userId });
          return;
        }
        this.setRows(rows, true);
        this.patch({ syncedUserId: userId });
        // Assets the cloud brought are asked at once rather than at the next poll.
        if (this.listVersion !== version) void this.refresh();
      } catch (error) {
        if (!isCurrent() || isSyncCancelled(error)) return;
        console.warn("[useStocks] 云端自选初始化失败，继续使用本地缓存", error);
        if (interim) {
          const rows = interim;
          interim = null;
          // A change made meanwhile already shows its rows.
          if (this.state.stocks.length === 0) this.show(epoch, rows, true);
          else this.patch({ loading: false });
        }
        this.timers.firstSync = setTimeout(() => void run(), SYNC_RETRY_MS);
      }
    };
    void run();
  }

  private withDetails(entries: readonly WatchlistEntry[], details: Map<string, WatchlistItem>): WatchlistItem[] {
    return entries.map((e) => {
      const known = details.get(assetIdOf(e));
      const identity = { ...identityOf(e), assetId: assetIdOf(e), code: e.symbol };
      return known ? { ...known, ...identity, pinned: e.pinned, order: e.order } : itemFromStored({ ...identityOf(e), pinned: e.pinned, order: e.order });
    });
  }

  private maybeScheduleSave(): void {
    const cloud = this.cloud;
    if (!this.synced || !this.ready || !cloud) return;
    if (cloud.userId !== this.auth.userId || cloud.token !== this.auth.token) return;
    const text = snapshotOf(this.state.stocks);
    // A save of this text is already under way (waiting, running or retrying).
    if (text === this.scheduledSnapshot) return;
    this.clearTimer("save");
    this.clearTimer("saveRetry");
    if (text === this.savedSnapshot) {
      this.scheduledSnapshot = null;
      return;
    }
    this.scheduledSnapshot = text;
    this.timers.save = setTimeout(() => {
      delete this.timers.save;
      this.enqueueSave(entriesOf(this.state.stocks), text, this.seq);
    }, SAVE_DEBOUNCE_MS);
  }

  private enqueueSave(entries: WatchlistEntry[], text: string, captured: number): void {
    const cloud = this.cloud!;
    const epoch = this.epoch;
    const user = this.logUser;
    const token = this.auth.token;
    const isCurrent = () => this.epoch === epoch && this.logUser === user && this.auth.token === token;
    const job = async () => {
      if (!isCurrent() || snapshotOf(this.state.stocks) !== text) return;
      try {
        const upTo = () => this.log.filter((e) => e.seq <= captured).map((e) => e.mutation);
        const saved = await saveWatchlistWithReplay(entries, this.serverUpdatedAt, cloud.transport, 3, isCurrent, (server) =>
          applyWatchlistMutations(server.codes, upTo()),
        );
        if (!isCurrent()) return;
        this.serverUpdatedAt = saved.updated_at;
        const savedText = watchlistSnapshotText(saved.codes);
        this.savedSnapshot = savedText;
        if (this.scheduledSnapshot === text) this.scheduledSnapshot = null;
        const later = this.log.filter((e) => e.seq > captured);
        this.log = later;
        if (user !== null) writeMutationLog(this.storage(), user, later.map((e) => e.mutation));
        if (savedText !== text) {
          const replayed = applyWatchlistMutations(saved.codes, later.map((e) => e.mutation));
          const details = new Map(this.state.stocks.map((r) => [r.assetId, r]));
          const version = this.listVersion;
          this.setRows(this.withDetails(replayed, details), true);
          if (this.listVersion !== version) void this.refresh();
        }
        // The rows may have gone back to what was saved before while this save ran: compare with the new one.
        this.maybeScheduleSave();
      } catch (error) {
        if (!isCurrent() || isSyncCancelled(error)) return;
        if (this.scheduledSnapshot !== text) return;
        console.warn("[useStocks] 云端自选保存失败，将稍后重试", error);
        this.timers.saveRetry = setTimeout(() => {
          delete this.timers.saveRetry;
          this.saveChain = this.saveChain.then(job);
        }, SYNC_RETRY_MS);
      }
    };
    this.saveChain = this.saveChain.then(job);
  }

  // ---- quotes ----

  private schedulePoll(): void {
    this.clearTimer("poll");
    if (!this.running || !this.polling) return;
    const moment = this.deps.now();
    const regular = this.state.stocks.some((r) => this.deps.isRegularSession(moment, r.market));
    this.timers.poll = setTimeout(() => {
      delete this.timers.poll;
      void this.refresh().finally(() => this.schedulePoll());
    }, regular ? POLL_REGULAR_MS : POLL_IDLE_MS);
  }

  refresh(rows?: readonly WatchlistItem[]): Promise<void> {
    const taken = rows ?? this.state.stocks;
    if (taken.length === 0 || (rows !== undefined && listKeyOf(rows) !== this.listKey)) return Promise.resolve();
    const epoch = this.epoch;
    const version = this.listVersion;
    const readyAtStart = this.ready;
    const byId = new Map<string, AssetKey>();
    for (const r of taken) if (!byId.has(r.assetId)) byId.set(r.assetId, identityOf(r));
    const ids = [...byId.keys()].sort();
    const key = `${epoch}|${version}|${ids.join(",")}`;
    const shared = this.refreshes.get(key);
    if (shared) return shared;
    const assets = ids.map((id) => byId.get(id)!);
    const run = (async () => {
      const slices: AssetKey[][] = [];
      for (let i = 0; i < assets.length; i += QUOTE_CALL_MAX) slices.push(assets.slice(i, i + QUOTE_CALL_MAX));
      const settled = await Promise.allSettled(slices.map((slice) => this.deps.fetchQuotes(slice, { pacing: "watchlist" })));
      if (this.epoch !== epoch || this.listVersion !== version) return;
      const quotes: GatewayQuote[] = [];
      for (const result of settled) {
        if (result.status === "fulfilled") quotes.push(...result.value);
        else if (result.reason instanceof SourceError) {
          const e = result.reason;
          console.warn(`[useStocks] 行情拉取失败 code=${e.code} source=${e.source}: ${e.message}`);
        } else console.warn("[useStocks] 行情拉取失败", result.reason);
      }
      if (quotes.length === 0) {
        this.patch({ usingMock: true });
        return;
      }
      const quoteById = new Map<string, GatewayQuote>();
      for (const q of quotes) quoteById.set(assetIdOf(q), q);
      const moment = this.deps.now();
      const at = new Date(moment).toISOString();
      const next = this.state.stocks.map((r) => {
        const q = quoteById.get(r.assetId);
        return q ? updateRowFromQuote(r, q, at) : r;
      });
      const persist = readyAtStart && this.ready && moment - this.quotesPersistedAt >= QUOTE_PERSIST_SPACING_MS;
      if (persist) this.quotesPersistedAt = moment;
      this.setRows(next, persist);
      this.patch({ usingMock: quotes.length < assets.length || quotes.some((q) => q.isStale) });
    })().finally(() => {
      this.refreshes.delete(key);
      this.schedulePoll();
    });
    this.refreshes.set(key, run);
    return run;
  }

  // ---- operations ----

  private resolveId(text: unknown): string | undefined {
    if (typeof text !== "string") return undefined;
    const parsed = parseAssetId(text);
    if (parsed) return `${parsed.market}:${parsed.symbol}`;
    const asset = parseAShareCode(text);
    return asset ? assetIdOf(asset) : undefined;
  }

  private rowOf(id: string | undefined): WatchlistItem | undefined {
    return id === undefined ? undefined : this.state.stocks.find((r) => r.assetId === id);
  }

  hasStock(input: unknown): boolean {
    if (!this.ready) return false;
    if (typeof input === "string") return this.rowOf(this.resolveId(input)) !== undefined;
    const asset = toAssetKey(input);
    return asset !== undefined && this.rowOf(assetIdOf(asset)) !== undefined;
  }

  addStock(input: unknown, options: AddStockOptions = {}): boolean {
    if (!this.ready) return false;
    const asset = typeof input === "string" ? parseAShareCode(input) : toAssetKey(input);
    if (!asset || this.rowOf(assetIdOf(asset))) return false;
    const builtin = BUILTIN_STOCKS[asset.symbol];
    const name = typeof options.name === "string" && trim(options.name) !== "" ? options.name : (builtin?.name ?? asset.symbol);
    const prevClose = isFiniteNumber(options.prevClose) ? options.prevClose : (builtin?.prevClose ?? 0);
    const row = itemFromStored({ ...identityOf(asset), name, prevClose, pinned: false, order: 0 });
    this.logMutation({ type: "add", asset: identityOf(asset) });
    this.setRows(insertAsFirstUnpinned(this.state.stocks, row), true);
    const props: { code: string; market: string; source?: string } = { code: asset.symbol, market: asset.market };
    if (options.source !== undefined) props.source = options.source;
    this.deps.trackWatchlistAdd(props);
    void this.refresh();
    return true;
  }

  removeStock(id: string, options: { source?: string } = {}): void {
    if (!this.ready) return;
    const row = this.rowOf(this.resolveId(id));
    if (!row) return;
    this.logMutation({ type: "remove", assetId: row.assetId });
    this.setRows(this.state.stocks.filter((r) => r.assetId !== row.assetId), true);
    const props: Record<string, unknown> = { code: row.code, market: row.market };
    if (options.source !== undefined) props.source = options.source;
    this.deps.trackEvent("watchlist_remove", props);
  }

  togglePin(id: string): void {
    if (!this.ready) return;
    const row = this.rowOf(this.resolveId(id));
    if (!row) return;
    const pinned = !row.pinned;
    this.logMutation({ type: "set-pin", assetId: row.assetId, pinned });
    this.setRows(setPinned(this.state.stocks, row.assetId, pinned), true);
    this.deps.trackEvent("watchlist_pin", { code: row.code, market: row.market, pinned });
  }

  reorderStock(id: string, targetIndex: number): void {
    if (!this.ready || !Number.isFinite(targetIndex)) return;
    const rows = this.state.stocks;
    const row = this.rowOf(this.resolveId(id));
    if (!row || rows.length < 2) return;
    const index = rows.indexOf(row);
    const target = Math.min(Math.max(0, Math.trunc(targetIndex)), rows.length - 1);
    if (target === index) return;
    const pinnedOthers = rows.filter((r) => r !== row && r.pinned).length;
    const pinned = target < pinnedOthers || (row.pinned && target === pinnedOthers);
    this.logMutation({ type: "reorder", assetId: row.assetId, targetIndex: target, pinned });
    this.setRows(moveTo(rows, row.assetId, target, pinned), true);
    this.deps.trackEvent("watchlist_reorder");
  }

  clearAll(): void {
    if (!this.ready) return;
    this.logMutation({ type: "clear" });
    this.setRows([], true);
  }
}
