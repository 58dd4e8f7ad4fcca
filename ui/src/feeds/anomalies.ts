// The backend's anomaly notices on the user's securities over the last 30 days: paged, polled every 60 s, with
// read marks and one desktop notification for the notices that arrived since the previous load.
import { isPositiveId, isRecord, isText } from "../core/guards";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { AI_DISCLAIMER_SHORT, type AnomalyAlert } from "../ai/aiClient";

export type { AnomalyAlert } from "../ai/aiClient";
import { BackendError, backendRequest, type BackendPort, type BackendRequest, type ReplyErrors } from "../core/backendReply";
import { Latest } from "../core/latest";
import { createPoller } from "../core/poller";
import { Store } from "../core/store";
import { sendDesktopNotification } from "../alerts/notificationBridge";
import type { NotificationPayload } from "../alerts/types";

export const ANOMALY_POLL_MS = 60_000;
export const ANOMALY_PAGE_SIZE = 100;

export class AnomalyApiError extends BackendError {
  override readonly name = "AnomalyApiError";
}

const ANOMALY_ERRORS: ReplyErrors<AnomalyApiError> = {
  make: (code, message, status, traceId) => new AnomalyApiError(code, message, status, traceId ?? null),
  network: "ANOMALY_NETWORK_ERROR",
  invalid: ["ANOMALY_INVALID_RESPONSE", "服务端返回格式异常"],
  unavailable: "异动服务暂不可用",
};

export interface AnomalyPage {
  alerts: AnomalyAlert[];
  has_more: boolean;
  next_before: string | null;
  since_day: string | null;
}

const textOrAbsent = (v: unknown) => v === undefined || isText(v);

// A notice as the views may show it: a positive integer id and a text summary; code, type and created_at texts
// when given, read_at a text or null, unread a yes or no. A notice that breaks a rule is dropped.
export function acceptAnomalyAlert(raw: unknown): AnomalyAlert | undefined {
  if (!isRecord(raw) || !isPositiveId(raw.id) || !isText(raw.summary)) return undefined;
  if (!textOrAbsent(raw.code) || !textOrAbsent(raw.type) || !textOrAbsent(raw.created_at)) return undefined;
  if (raw.read_at !== undefined && raw.read_at !== null && !isText(raw.read_at)) return undefined;
  if (raw.unread !== undefined && typeof raw.unread !== "boolean") return undefined;
  return { ...raw, id: raw.id, code: raw.code ?? "", summary: raw.summary, unread: raw.unread === true, read_at: raw.read_at ?? null };
}

async function fetchAnomalyAlerts(request: BackendRequest, days: number, before?: string | null): Promise<AnomalyPage> {
  const query = new URLSearchParams({ days: String(days), limit: String(ANOMALY_PAGE_SIZE) });
  if (before !== undefined && before !== null) query.set("before", before);
  const b = await request(`/anomaly/alerts?${query.toString()}`, { method: "GET" });
  const alerts = (Array.isArray(b.alerts) ? b.alerts : []).flatMap((a) => acceptAnomalyAlert(a) ?? []);
  const next = b.next_before;
  return {
    alerts,
    has_more: b.has_more === true,
    next_before: typeof next === "string" || typeof next === "number" ? String(next) : null,
    since_day: typeof b.since_day === "string" ? b.since_day : null,
  };
}

export interface AnomalyApi {
  fetch: (days: number, before?: string | null) => Promise<AnomalyPage>;
  markRead: (ids: number[]) => Promise<unknown>;
  notify: (payload: NotificationPayload, isCurrent: () => boolean) => Promise<void>;
  now: () => number;
}

// The /anomaly routes over the account client's bearer fetch.
export function backendAnomalyApi(backend: BackendPort): AnomalyApi {
  const request = backendRequest(backend, { errors: ANOMALY_ERRORS });
  return {
    fetch: (days, before) => fetchAnomalyAlerts(request, days, before),
    markRead: (ids) => request("/anomaly/mark-read", { method: "POST", body: JSON.stringify({ ids }) }),
    notify: sendDesktopNotification,
    now: () => Date.now(),
  };
}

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

const EMPTY: FeedState = { alerts: [], loading: false, loadingMore: false, hasMore: false, nextBefore: null, sinceDay: null };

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
// dropped; a changed identity, a changed notification setting and a read mark void those under way.
export class AnomalyStore extends Store<FeedState> {
  private identity: string | null = null;
  private enabled = false;
  private days = 30;
  private notify = false;
  private seen = new Set<number>();
  private baseline: { identity: string; days: number } | null = null;
  private readonly reloads = new Latest();
  private readonly pagings = new Latest();

  constructor(private readonly api: AnomalyApi) {
    super(EMPTY);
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
      this.patch({ alerts: [...page.alerts, ...loaded.filter((a) => !ids.has(a.id))], sinceDay: page.since_day, loading: false, loadingMore: false });
    } else {
      this.put({ alerts: page.alerts, hasMore: page.has_more, nextBefore: page.next_before, sinceDay: page.since_day, loading: false, loadingMore: false });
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
    this.patch({ alerts: this.state.alerts.map((a) => (marked.has(a.id) ? { ...a, unread: false, read_at: a.read_at ?? now } : a)) });
  };
}

// Runs the given store (or one of its own over `api`): the first load on the next tick, then a reload every 60 s
// while enabled for an identity.
export function useAnomalyAlerts(options: AnomalyOptions, source: AnomalyStore | AnomalyApi) {
  const { enabled, active, identityKey, historyDays, notificationsEnabled } = options;
  const [store] = useState(() => (source instanceof AnomalyStore ? source : new AnomalyStore(source)));
  useLayoutEffect(
    () => store.configure({ enabled, identityKey, historyDays, notificationsEnabled }),
    [store, enabled, identityKey, historyDays, notificationsEnabled],
  );
  const state = useSyncExternalStore(store.subscribe, store.getState);

  const lastIdentity = useRef<string | null>(null);
  useEffect(() => {
    if (!enabled || !identityKey) {
      lastIdentity.current = identityKey;
      void store.reload();
      return;
    }
    const changed = lastIdentity.current !== identityKey;
    lastIdentity.current = identityKey;
    let first = true;
    const poller = createPoller({ every: ANOMALY_POLL_MS, first: 0, whileHidden: "run" }, () => {
      if (!first) return store.reload();
      first = false;
      store.loadFirst(changed);
    });
    return () => poller.dispose();
  }, [store, enabled, identityKey]);

  return useMemo(
    () => ({
      active,
      alerts: state.alerts,
      loading: state.loading,
      loadingMore: state.loadingMore,
      hasMore: state.hasMore,
      sinceDay: state.sinceDay,
      hasUnread: state.alerts.some((a) => a.unread === true),
      reload: store.reload,
      loadMore: store.loadMore,
      markRead: store.markRead,
    }),
    [store, state, active],
  );
}
