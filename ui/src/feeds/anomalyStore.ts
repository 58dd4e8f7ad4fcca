// The anomaly store: the backend's anomaly notices on the user's securities over the last 30 days, paged, polled
// every 60 s, with read marks and one desktop notification for the notices that arrived since the previous load.
import { isPositiveId } from "../core/guards";
import { Latest } from "../core/latest";
import { createPoller, type Poller } from "../core/poller";
import { Store } from "../core/store";
import { AI_DISCLAIMER_SHORT, type AnomalyAlert } from "../ai/aiClient";
import type { NotificationPayload } from "../alerts/types";
import type { AnomalyApi, AnomalyPage } from "./anomalies";

export const ANOMALY_POLL_MS = 60_000;

export interface AnomalyOptions {
  enabled: boolean;
  active: boolean;
  identityKey: string | null;
  historyDays: number;
  notificationsEnabled: boolean;
}

export interface FeedState {
  alerts: AnomalyAlert[];
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  nextBefore: string | null;
  sinceDay: string | null;
}

const EMPTY: FeedState = {
  alerts: [],
  loading: false,
  loadingMore: false,
  hasMore: false,
  nextBefore: null,
  sinceDay: null,
};

export function anomalyNotification(fresh: readonly AnomalyAlert[]): NotificationPayload {
  const first = fresh[0];
  const more = fresh.length > 1 ? `（另有 ${fresh.length - 1} 条）` : "";
  return {
    title: `Tidemark · ${String(first.code ?? "").toUpperCase()} 异动`,
    body: `${String(first.summary ?? "")}${more}\n${AI_DISCLAIMER_SHORT}`,
    focusOnClick: false,
  };
}

// The notices of the followed identity. The newest reload and the newest paging win: a reply of an older one is
// dropped; a changed identity, a changed notification setting and a read mark void those under way. While it runs,
// the identity configured while enabled gets a first load on the next tick, then a reload every 60 s, hidden or not.
export class AnomalyStore extends Store<FeedState> {
  private identity: string | null = null;
  private enabled = false;
  private days = 30;
  private notify = false;
  private seen = new Set<number>();
  private baseline: { identity: string; days: number } | null = null;
  private readonly reloads = new Latest();
  private readonly pagings = new Latest();
  private running = false;
  // The identity and `enabled` of the poll under way, and the identity of the last one.
  private polled: { enabled: boolean; identity: string | null } | null = null;
  private lastIdentity: string | null = null;
  private poller: Poller | null = null;

  constructor(private readonly api: AnomalyApi) {
    super(EMPTY);
  }

  start(): void {
    this.running = true;
    this.repoll();
  }

  // After a later start() the identity configured counts as new.
  stop(): void {
    this.running = false;
    this.poller?.dispose();
    this.poller = null;
    this.polled = null;
    this.lastIdentity = null;
  }

  // A changed identity or `enabled` starts the poll afresh; disabled or signed out, the list empties.
  private repoll(): void {
    const enabled = this.enabled;
    const identity = this.identity;
    if (this.polled && this.polled.enabled === enabled && this.polled.identity === identity) return;
    this.polled = { enabled, identity };
    this.poller?.dispose();
    this.poller = null;
    const changed = this.lastIdentity !== identity;
    this.lastIdentity = identity;
    if (!enabled || !identity) {
      void this.reload();
      return;
    }
    let first = true;
    this.poller = createPoller({ every: ANOMALY_POLL_MS, first: 0, whileHidden: "run" }, () => {
      if (!first) return this.reload();
      first = false;
      this.loadFirst(changed);
    });
  }

  // The options of the current render; a new identity forgets what was seen.
  configure({ enabled, identityKey, historyDays, notificationsEnabled }: Omit<AnomalyOptions, "active">): void {
    if (this.identity !== identityKey) {
      this.identity = identityKey;
      this.seen = new Set();
      this.baseline = null;
      this.reloads.cancel();
      this.pagings.cancel();
    }
    // A changed notification setting withdraws a notification not yet sent.
    if (this.notify !== notificationsEnabled) this.reloads.cancel();
    this.enabled = enabled;
    this.days = historyDays;
    this.notify = notificationsEnabled;
    if (this.running) this.repoll();
  }

  // The first load of a poll: a new identity starts from an empty list.
  loadFirst(changed: boolean): void {
    this.put(changed ? { ...EMPTY, loading: true } : { ...this.state, loading: true });
    void this.reload();
  }

  reload = async (): Promise<void> => {
    const isLatest = this.reloads.begin();
    this.pagings.cancel();
    const u = this.identity;
    if (!this.enabled || !u) {
      this.put(EMPTY);
      return;
    }
    const days = this.days;
    let page: AnomalyPage;
    try {
      page = await this.api.fetch(days);
    } catch {
      if (this.identity === u && isLatest()) this.patch({ loading: false });
      return;
    }
    if (this.identity !== u || !isLatest()) return;
    const b = this.baseline;
    const hadBaseline = b !== null && b.identity === u && b.days === days;
    const fresh = hadBaseline ? page.alerts.filter((a) => a.unread === true && !this.seen.has(a.id)) : [];
    for (const a of page.alerts) this.seen.add(a.id);
    this.baseline = { identity: u, days };
    const loaded = this.state.alerts;
    if (hadBaseline && loaded.length > page.alerts.length) {
      const ids = new Set(page.alerts.map((a) => a.id));
      this.patch({
        alerts: [...page.alerts, ...loaded.filter((a) => !ids.has(a.id))],
        sinceDay: page.since_day,
        loading: false,
        loadingMore: false,
      });
    } else {
      this.put({
        alerts: page.alerts,
        hasMore: page.has_more,
        nextBefore: page.next_before,
        sinceDay: page.since_day,
        loading: false,
        loadingMore: false,
      });
    }
    if (this.notify && fresh.length > 0) {
      void this.api.notify(anomalyNotification(fresh), () => this.notify && isLatest() && this.identity === u);
    }
  };

  loadMore = async (): Promise<void> => {
    const s = this.state;
    const u = this.identity;
    if (!u || !s.hasMore || !s.nextBefore || s.loading || s.loadingMore) return;
    const isLatest = this.pagings.begin();
    this.patch({ loadingMore: true });
    try {
      const page = await this.api.fetch(this.days, s.nextBefore);
      if (this.identity !== u || !isLatest()) return;
      for (const a of page.alerts) this.seen.add(a.id);
      const cur = this.state;
      const ids = new Set(cur.alerts.map((a) => a.id));
      this.put({
        ...cur,
        alerts: [...cur.alerts, ...page.alerts.filter((a) => !ids.has(a.id))],
        hasMore: page.has_more,
        nextBefore: page.next_before,
        loadingMore: false,
      });
    } catch {
      if (this.identity === u && isLatest()) this.patch({ loadingMore: false });
    }
  };

  markRead = async (ids: readonly unknown[]): Promise<void> => {
    const wanted = [...new Set(ids.filter(isPositiveId))];
    const u = this.identity;
    if (wanted.length === 0 || !u) return;
    this.reloads.cancel();
    this.pagings.cancel();
    // Loads in flight are dropped, so none of them will end the loading marks.
    this.patch({ loading: false, loadingMore: false });
    try {
      await this.api.markRead(wanted);
    } catch {
      return;
    }
    if (this.identity !== u) return;
    this.reloads.cancel();
    const now = new Date(this.api.now()).toISOString();
    const marked = new Set(wanted);
    this.patch({
      alerts: this.state.alerts.map((a) => (marked.has(a.id) ? { ...a, unread: false, read_at: a.read_at ?? now } : a)),
    });
  };
}
