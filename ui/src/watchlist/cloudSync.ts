// The watchlist's cloud sync for one sign-in: the log of the changes the cloud does not have yet (kept in storage),
// the first sync that settles on the cloud's list with those changes replayed onto it, and the saves of later
// changes after a short pause, retried while they fail. The store it serves is its host.
import { createTimerSet, debounce } from "../core/timers";
import { assetIdOf } from "../market/identity";
import {
  LOCAL_WATCHLIST_KEY,
  buildItems,
  identityOf,
  itemFromStored,
  readMutationLog,
  writeMutationLog,
  type KeyValueStore,
  type StoredRow,
  type WatchlistArchive,
  type WatchlistItem,
  type WatchlistMutation,
} from "./archive";
import {
  applyWatchlistMutations,
  firstWatchlistSync,
  isSyncCancelled,
  replayMutations,
  saveWatchlistWithReplay,
  toWatchlistEntry,
  watchlistSnapshotText,
  type WatchlistEntry,
  type WatchlistSnapshot,
  type WatchlistTransportLike,
} from "./cloudProtocol";

export const SAVE_DEBOUNCE_MS = 500;
export const SYNC_RETRY_MS = 15_000;

const entriesOf = (rows: readonly WatchlistItem[]): WatchlistEntry[] =>
  rows.map((r) => toWatchlistEntry(r, r.pinned, r.order));
const snapshotOf = (rows: readonly WatchlistItem[]) => watchlistSnapshotText(entriesOf(rows));

// Rows for entries, with the details (name, quote) of the rows known for the same asset.
function withDetails(entries: readonly WatchlistEntry[], details: Map<string, WatchlistItem>): WatchlistItem[] {
  return entries.map((e) => {
    const known = details.get(assetIdOf(e));
    const identity = { ...identityOf(e), assetId: assetIdOf(e), code: e.symbol };
    return known
      ? { ...known, ...identity, pinned: e.pinned, order: e.order }
      : itemFromStored({ ...identityOf(e), pinned: e.pinned, order: e.order });
  });
}

// What the sync reads and changes of its store.
export interface CloudSyncHost {
  // The store is still in the load this sync was made for.
  isCurrent(): boolean;
  ready(): boolean;
  rows(): readonly WatchlistItem[];
  storage(): KeyValueStore | null;
  // The first sync's list; `interim` when nothing was shown for the user before it.
  synced(rows: WatchlistItem[], interim: boolean): void;
  // A first sync (or its retry) begins.
  firstSyncStarted(): void;
  // A first sync failed and is tried again in `retryInMs`; `rows`, the first time when nothing was shown: the rows
  // to show meanwhile.
  firstSyncFailed(rows: StoredRow[] | null, retryInMs: number): void;
  // A save came back with another list than the one sent: the cloud's, with the later changes replayed.
  replaced(rows: WatchlistItem[]): void;
}

interface LoggedMutation {
  seq: number;
  mutation: WatchlistMutation;
}

export class WatchlistCloudSync {
  private synced = false;
  private serverUpdatedAt: string | null = null;
  private savedSnapshot: string | null = null;
  private scheduledSnapshot: string | null = null;
  private log: LoggedMutation[];
  private seq: number;
  private saveChain: Promise<void> = Promise.resolve();
  private readonly timers = createTimerSet();
  // The save of a changed list, after a short pause.
  private readonly saveSoon = debounce(
    (text: string) => this.enqueueSave(entriesOf(this.host.rows()), text, this.seq),
    SAVE_DEBOUNCE_MS,
  );
  private cancelRetry: () => void = () => undefined;

  constructor(
    private readonly host: CloudSyncHost,
    private readonly userId: string,
    private readonly transport: WatchlistTransportLike,
    storage: KeyValueStore | null,
  ) {
    this.log = readMutationLog(storage, userId).map((mutation, i) => ({ seq: i + 1, mutation }));
    this.seq = this.log.length;
  }

  // The rows to show until the first sync: the cached copy of the cloud's list with the changes the cloud does not
  // have yet replayed onto it; without such changes the cached copy, else the local list.
  rowsBeforeSync(local: WatchlistArchive, cached: WatchlistArchive): StoredRow[] {
    const pending = this.log.map((e) => e.mutation);
    if (pending.length === 0)
      return cached.status === "valid" ? cached.rows : local.status === "valid" ? local.rows : [];
    const base = cached.status === "valid" ? cached.rows : [];
    const details = new Map(base.map((r) => [assetIdOf(r), r]));
    return replayMutations(
      base,
      pending,
      (asset) => details.get(assetIdOf(asset)) ?? { ...identityOf(asset), pinned: false, order: 0 },
    );
  }

  record(mutation: WatchlistMutation): void {
    this.seq += 1;
    this.log.push({ seq: this.seq, mutation });
    writeMutationLog(
      this.host.storage(),
      this.userId,
      this.log.map((e) => e.mutation),
    );
  }

  stop(): void {
    this.saveSoon.cancel();
    this.timers.dispose();
  }

  // `interim`: the rows to show should the first sync fail while nothing is shown yet.
  start(local: WatchlistArchive, cached: WatchlistArchive, interim: StoredRow[] | null): void {
    const host = this.host;
    const localEntries = local.status === "valid" ? local.rows.map((r) => toWatchlistEntry(r, r.pinned, r.order)) : [];
    const isCurrent = () => host.isCurrent();
    const run = async () => {
      host.firstSyncStarted();
      try {
        let snapshot: WatchlistSnapshot = await firstWatchlistSync(localEntries, this.transport, isCurrent);
        let applied = 0;
        while (isCurrent()) {
          const fresh = this.log.filter((e) => e.seq > applied).map((e) => e.mutation);
          if (fresh.length === 0) break;
          applied = this.log[this.log.length - 1].seq;
          const replayed = applyWatchlistMutations(snapshot.codes, fresh);
          if (watchlistSnapshotText(replayed) !== watchlistSnapshotText(snapshot.codes)) {
            snapshot = await saveWatchlistWithReplay(
              replayed,
              snapshot.updated_at,
              this.transport,
              3,
              isCurrent,
              (server) => applyWatchlistMutations(server.codes, fresh),
            );
          }
        }
        if (!isCurrent()) return;
        this.serverUpdatedAt = snapshot.updated_at;
        this.savedSnapshot = watchlistSnapshotText(snapshot.codes);
        this.log = [];
        writeMutationLog(host.storage(), this.userId, []);
        if (local.status !== "malformed" && local.status !== "unavailable") {
          try {
            host.storage()?.removeItem(LOCAL_WATCHLIST_KEY);
          } catch {
            // ignored
          }
        }
        const details = new Map<string, WatchlistItem>();
        for (const item of [...buildItems(cached.rows), ...buildItems(local.rows), ...host.rows()])
          details.set(item.assetId, item);
        this.synced = true;
        const rows = withDetails(snapshot.codes, details);
        const wasInterim = interim !== null;
        interim = null;
        host.synced(rows, wasInterim);
      } catch (error) {
        if (!isCurrent() || isSyncCancelled(error)) return;
        console.warn("[useStocks] 云端自选初始化失败，继续使用本地缓存", error);
        const rows = interim;
        interim = null;
        host.firstSyncFailed(rows, SYNC_RETRY_MS);
        this.timers.timeout(() => void run(), SYNC_RETRY_MS);
      }
    };
    void run();
  }

  // After every change of the store's rows: a save of the rows after a short pause, unless one of the same list is
  // under way or the cloud has it.
  maybeScheduleSave(): void {
    if (!this.synced || !this.host.ready()) return;
    const rows = this.host.rows();
    const text = snapshotOf(rows);
    // A save of this text is already under way (waiting, running or retrying).
    if (text === this.scheduledSnapshot) return;
    this.saveSoon.cancel();
    this.cancelRetry();
    if (text === this.savedSnapshot) {
      this.scheduledSnapshot = null;
      return;
    }
    this.scheduledSnapshot = text;
    this.saveSoon(text);
  }

  private enqueueSave(entries: WatchlistEntry[], text: string, captured: number): void {
    const host = this.host;
    const isCurrent = () => host.isCurrent();
    const job = async () => {
      if (!isCurrent() || snapshotOf(host.rows()) !== text) return;
      try {
        const upTo = () => this.log.filter((e) => e.seq <= captured).map((e) => e.mutation);
        const saved = await saveWatchlistWithReplay(
          entries,
          this.serverUpdatedAt,
          this.transport,
          3,
          isCurrent,
          (server) => applyWatchlistMutations(server.codes, upTo()),
        );
        if (!isCurrent()) return;
        this.serverUpdatedAt = saved.updated_at;
        const savedText = watchlistSnapshotText(saved.codes);
        this.savedSnapshot = savedText;
        if (this.scheduledSnapshot === text) this.scheduledSnapshot = null;
        const later = this.log.filter((e) => e.seq > captured);
        this.log = later;
        writeMutationLog(
          host.storage(),
          this.userId,
          later.map((e) => e.mutation),
        );
        if (savedText !== text) {
          const replayed = applyWatchlistMutations(
            saved.codes,
            later.map((e) => e.mutation),
          );
          host.replaced(withDetails(replayed, new Map(host.rows().map((r) => [r.assetId, r]))));
        }
        // The rows may have gone back to what was saved before while this save ran: compare with the new one.
        this.maybeScheduleSave();
      } catch (error) {
        if (!isCurrent() || isSyncCancelled(error)) return;
        if (this.scheduledSnapshot !== text) return;
        console.warn("[useStocks] 云端自选保存失败，将稍后重试", error);
        this.cancelRetry = this.timers.timeout(() => {
          this.saveChain = this.saveChain.then(job);
        }, SYNC_RETRY_MS);
      }
    };
    this.saveChain = this.saveChain.then(job);
  }
}
