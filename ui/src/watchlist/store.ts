// The watchlist of the main window: loads the list of the current sign-in state from its archive, hands a signed-in
// load to its cloud sync, refreshes quotes at the pace of the trading sessions, applies the list's operations, and
// never overwrites a stored list it failed to read.
import { cloudWatchlistKey } from "../auth/session";
import { systemClock } from "../core/clock";
import { isFiniteNumber } from "../core/guards";
import { createPoller, valueSignal, type Poller } from "../core/poller";
import { Store } from "../core/store";
import { assetIdOf, parseAShareCode, parseAssetId, toAssetKey, type AssetKey, type Market } from "../market/identity";
import {
  LOCAL_WATCHLIST_KEY,
  buildItems,
  defaultRows,
  hasCachedQuote,
  identityOf,
  itemFromStored,
  readWatchlistArchive,
  trim,
  writeRows,
  type KeyValueStore,
  type StoredRow,
  type WatchlistItem,
  type WatchlistMutation,
} from "./archive";
import { BUILTIN_STOCKS } from "./builtinStocks";
import { canonicalOrder, insertAsFirstUnpinned, moveTo, setPinned, type WatchlistTransportLike } from "./cloudProtocol";
import { WatchlistCloudSync, type CloudSyncHost } from "./cloudSync";
import { QUOTE_PERSIST_SPACING_MS, fetchInSlices, pollDelay, quotesOf, withQuotes, type FetchQuotes } from "./quotes";

export {
  LOCAL_WATCHLIST_KEY,
  defaultRows,
  hasCachedQuote,
  itemFromStored,
  readWatchlistArchive,
  storedRowOf,
  type ArchiveStatus,
  type StoredRow,
  type WatchlistArchive,
  type WatchlistItem,
} from "./archive";
export { SAVE_DEBOUNCE_MS, SYNC_RETRY_MS } from "./cloudSync";
export { POLL_IDLE_MS, POLL_REGULAR_MS, QUOTE_CALL_MAX, QUOTE_PERSIST_SPACING_MS, updateRowFromQuote } from "./quotes";

const listKeyOf = (rows: readonly { assetId: string }[]) => [...new Set(rows.map((r) => r.assetId))].sort().join(",");

export interface WatchlistStoreDeps {
  storage: () => KeyValueStore | null;
  // Wall time: the trading session and the rows' quote stamps. Monotonic time (the system's by default): the
  // spacing of stored quotes and the retry countdown.
  now: () => number;
  monotonic?: () => number;
  fetchQuotes: FetchQuotes;
  // Stores the gateway's held quotes of the assets; called whenever the rows are stored.
  keepQuotes: (assets: AssetKey[]) => void;
  isRegularSession: (moment: Date | number, market: Market) => boolean;
  createTransport: (accessToken: string) => WatchlistTransportLike;
  trackEvent: (event: string, props?: Record<string, unknown>) => void;
  trackWatchlistAdd: (props: { code: string; market: string; source?: string }) => void;
}

// Signed in on a device without a copy of the user's cloud list, until a read of that list succeeds: the list is
// being read, or the last read failed and the next is due at `retryAt` (monotonic milliseconds, `systemClock`).
export type CloudListRead = { state: "reading" } | { state: "failed"; retryAt: number };

export interface WatchlistState {
  stocks: WatchlistItem[];
  loading: boolean;
  usingMock: boolean;
  // The user whose first cloud sync completed in this epoch.
  syncedUserId: string | null;
  // The account state the rows were loaded for (`watchlistOwner`).
  owner: string | null;
  // Set while no read of the signed-in user's list has succeeded and no copy of it was at hand.
  cloudRead: CloudListRead | null;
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

export class WatchlistStore extends Store<WatchlistState> {
  private epoch = 0;
  private listVersion = 0;
  private listKey = "";
  private quotesPersistedAt = -Infinity;
  private ready = false;
  // Whether anyone uses the quotes between loads (the window's user is signed in); without, nothing polls.
  private readonly polling = valueSignal(true);
  // The quote poll while the store runs.
  private poller: Poller | null = null;
  private writeKey = LOCAL_WATCHLIST_KEY;
  private protect = false;
  // The rows are the built-in defaults standing in for a missing local list: not the user's, so a quote refresh
  // does not store them; the user's first change does.
  private filler = false;
  // The cloud sync of the signed-in user's load.
  private sync: WatchlistCloudSync | null = null;
  private readonly refreshes = new Map<string, Promise<void>>();

  private readonly monotonic: () => number;

  constructor(private readonly deps: WatchlistStoreDeps) {
    super({ stocks: [], loading: true, usingMock: true, syncedUserId: null, owner: null, cloudRead: null });
    this.monotonic = deps.monotonic ?? systemClock.monotonic;
  }

  protected override patch(next: Partial<WatchlistState>): void {
    const state = { ...this.state, ...next };
    // No row shows a price, cached or not.
    if (state.stocks.length === 0) state.usingMock = false;
    this.put(state);
  }

  private storage(): KeyValueStore | null {
    try {
      return this.deps.storage();
    } catch {
      return null;
    }
  }

  // ---- life cycle ----

  // The quotes are refreshed one interval after the last refresh ended, whichever started it (3 s while a row's
  // market is in its regular session, 30 s otherwise), hidden or not, and not while polling is off.
  start(): void {
    this.poller?.dispose();
    const every = () => pollDelay(this.state.stocks, this.deps.now(), this.deps.isRegularSession);
    this.poller = createPoller(
      { every, from: "settled", whileHidden: "run", whileSignedOut: "pause", onSignedIn: "wait" },
      () => this.refresh(),
      {
        signedIn: this.polling,
      },
    );
  }

  // Turns the periodic quote refresh on or off; turned on, the next refresh is one interval away.
  setPolling(on: boolean): void {
    this.polling.set(on);
  }

  stop(): void {
    this.poller?.dispose();
    this.poller = null;
    this.epoch += 1;
    this.ready = false;
    this.sync?.stop();
  }

  load(userId: string | null, token: string | null, authLoading: boolean): void {
    this.epoch += 1;
    const epoch = this.epoch;
    this.ready = false;
    this.sync?.stop();
    this.sync = null;
    this.writeKey = LOCAL_WATCHLIST_KEY;
    this.protect = false;
    this.filler = false;
    this.patch({ syncedUserId: null, owner: watchlistOwner(userId, token, authLoading), cloudRead: null });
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

    const sync = new WatchlistCloudSync(
      this.syncHost(epoch, userId),
      userId,
      this.deps.createTransport(token),
      storage,
    );
    this.sync = sync;
    const local = readWatchlistArchive(storage, LOCAL_WATCHLIST_KEY, true);
    const cloudKey = cloudWatchlistKey(userId);
    const cached = readWatchlistArchive(storage, cloudKey, true);
    this.writeKey = cloudKey;
    this.protect = cached.status === "malformed" || cached.status === "unavailable";
    const rows = sync.rowsBeforeSync(local, cached);
    this.ready = true;
    // Without a cached copy of the user's list nothing shown now would be that list: the views see the load
    // going on until the first sync gives the list (or fails, and these rows are shown after all).
    const interim = cached.status === "valid" ? null : rows;
    if (interim) {
      this.setRows([], false);
      this.patch({ loading: true, cloudRead: { state: "reading" } });
    } else this.show(epoch, rows, true);
    sync.start(local, cached, interim);
  }

  private syncHost(epoch: number, userId: string): CloudSyncHost {
    const unread = () => this.epoch === epoch && this.state.cloudRead !== null;
    return {
      isCurrent: () => this.epoch === epoch,
      ready: () => this.ready,
      rows: () => this.state.stocks,
      storage: () => this.storage(),
      synced: (rows, interim) => {
        if (interim) {
          this.present(epoch, rows, true, true);
          this.patch({ syncedUserId: userId, cloudRead: null });
          return;
        }
        const version = this.listVersion;
        this.setRows(rows, true);
        this.patch({ syncedUserId: userId, cloudRead: null });
        // Assets the cloud brought are asked at once rather than at the next poll.
        if (this.listVersion !== version) void this.refresh();
      },
      firstSyncStarted: () => {
        if (unread()) this.patch({ cloudRead: { state: "reading" } });
      },
      firstSyncFailed: (rows, retryInMs) => {
        if (unread()) this.patch({ cloudRead: { state: "failed", retryAt: this.monotonic() + retryInMs } });
        if (!rows) return;
        // A change made meanwhile already shows its rows.
        if (this.state.stocks.length === 0) this.show(epoch, rows, true);
        else this.patch({ loading: false });
      },
      replaced: (rows) => {
        const version = this.listVersion;
        this.setRows(rows, true);
        if (this.listVersion !== version) void this.refresh();
      },
    };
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
      if (!anyCached)
        this.setRows(
          this.state.stocks.map((r) => (r.quoteLoading ? { ...r, quoteLoading: false } : r)),
          false,
        );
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
    if (persist && !this.protect && !this.filler) {
      writeRows(this.storage(), this.writeKey, next);
      this.deps.keepQuotes(next.map(identityOf));
    }
    this.patch({ stocks: next });
    this.sync?.maybeScheduleSave();
  }

  private logMutation(mutation: WatchlistMutation): void {
    if (!this.ready) return;
    this.filler = false;
    this.sync?.record(mutation);
  }

  // ---- quotes ----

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
      const settled = await fetchInSlices(assets, this.deps.fetchQuotes);
      if (this.epoch !== epoch || this.listVersion !== version) return;
      const quotes = quotesOf(settled);
      if (quotes.length === 0) {
        this.patch({ usingMock: true });
        return;
      }
      const moment = this.deps.now();
      const next = withQuotes(this.state.stocks, quotes, moment);
      const at = this.monotonic();
      const persist = readyAtStart && this.ready && at - this.quotesPersistedAt >= QUOTE_PERSIST_SPACING_MS;
      if (persist) this.quotesPersistedAt = at;
      this.setRows(next, persist);
      this.patch({ usingMock: quotes.length < assets.length || quotes.some((q) => q.isStale) });
    })().finally(() => {
      this.refreshes.delete(key);
      this.poller?.restart();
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
    const name =
      typeof options.name === "string" && trim(options.name) !== "" ? options.name : (builtin?.name ?? asset.symbol);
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
    this.setRows(
      this.state.stocks.filter((r) => r.assetId !== row.assetId),
      true,
    );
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
