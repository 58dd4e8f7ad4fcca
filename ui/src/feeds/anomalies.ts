// The backend's anomaly notices on the user's securities over the last 30 days: paged, polled every 60 s, with
// read marks and one desktop notification for the notices that arrived since the previous load.
import { useCallback, useEffect, useRef, useState } from "react";
import { AI_DISCLAIMER_SHORT, type AnomalyAlert } from "../ai/aiClient";

export type { AnomalyAlert } from "../ai/aiClient";
import { authenticatedFetch, getAccessToken } from "../auth/client";
import { isRecord, requestRecord, type ReplyErrors } from "../core/backendReply";
import { sendDesktopNotification } from "../alerts/notificationBridge";
import type { NotificationPayload } from "../alerts/types";

export const ANOMALY_POLL_MS = 60_000;
export const ANOMALY_PAGE_SIZE = 100;

export class AnomalyApiError extends Error {
  override readonly name = "AnomalyApiError";
  constructor(
    readonly code: string,
    message: string,
    readonly status: number,
    readonly traceId: string | null = null,
  ) {
    super(message);
  }
}



const ANOMALY_ERRORS: ReplyErrors<AnomalyApiError> = {
  make: (code, message, status, traceId) => new AnomalyApiError(code, message, status, traceId ?? null),
  network: "ANOMALY_NETWORK_ERROR",
  invalid: ["ANOMALY_INVALID_RESPONSE", "服务端返回格式异常"],
  unavailable: "异动服务暂不可用",
};

export async function anomalyRequest(path: string, init: RequestInit = {}): Promise<Record<string, unknown>> {
  const headers = new Headers(init.headers);
  headers.set("Accept", "application/json");
  if (init.body !== undefined && init.body !== null) headers.set("Content-Type", "application/json");
  const token = getAccessToken();
  if (token) headers.set("Authorization", `Bearer ${token}`);
  return requestRecord(() => authenticatedFetch(path, { ...init, headers }, token), ANOMALY_ERRORS);
}

export interface AnomalyPage {
  alerts: AnomalyAlert[];
  has_more: boolean;
  next_before: string | null;
  since_day: string | null;
}

const isId = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v > 0;
const isText = (v: unknown): v is string => typeof v === "string";
const textOrAbsent = (v: unknown) => v === undefined || isText(v);

// A notice as the views may show it: a positive integer id and a text summary; code, type and created_at texts
// when given, read_at a text or null, unread a yes or no. A notice that breaks a rule is dropped.
export function acceptAnomalyAlert(raw: unknown): AnomalyAlert | undefined {
  if (!isRecord(raw) || !isId(raw.id) || !isText(raw.summary)) return undefined;
  if (!textOrAbsent(raw.code) || !textOrAbsent(raw.type) || !textOrAbsent(raw.created_at)) return undefined;
  if (raw.read_at !== undefined && raw.read_at !== null && !isText(raw.read_at)) return undefined;
  if (raw.unread !== undefined && typeof raw.unread !== "boolean") return undefined;
  return { ...raw, id: raw.id, code: raw.code ?? "", summary: raw.summary, unread: raw.unread === true, read_at: raw.read_at ?? null };
}

export async function fetchAnomalyAlerts(days: number, before?: string | null): Promise<AnomalyPage> {
  const query = new URLSearchParams({ days: String(days), limit: String(ANOMALY_PAGE_SIZE) });
  if (before !== undefined && before !== null) query.set("before", before);
  const b = await anomalyRequest(`/anomaly/alerts?${query.toString()}`, { method: "GET" });
  const alerts = (Array.isArray(b.alerts) ? b.alerts : []).flatMap((a) => acceptAnomalyAlert(a) ?? []);
  const next = b.next_before;
  return {
    alerts,
    has_more: b.has_more === true,
    next_before: typeof next === "string" || typeof next === "number" ? String(next) : null,
    since_day: typeof b.since_day === "string" ? b.since_day : null,
  };
}

export const markAnomalyAlertsRead = (ids: number[]) => anomalyRequest("/anomaly/mark-read", { method: "POST", body: JSON.stringify({ ids }) });

export interface AnomalyApi {
  fetch: typeof fetchAnomalyAlerts;
  markRead: (ids: number[]) => Promise<unknown>;
  notify: (payload: NotificationPayload, isCurrent: () => boolean) => Promise<void>;
  now: () => number;
}

const defaultApi: AnomalyApi = { fetch: fetchAnomalyAlerts, markRead: markAnomalyAlertsRead, notify: sendDesktopNotification, now: () => Date.now() };

export interface AnomalyOptions {
  enabled: boolean;
  active: boolean;
  identityKey: string | null;
  historyDays: number;
  notificationsEnabled: boolean;
}

interface FeedState {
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

export function useAnomalyAlerts(options: AnomalyOptions, api: AnomalyApi = defaultApi) {
  const { enabled, active, identityKey, historyDays, notificationsEnabled } = options;
  const [state, setState] = useState<FeedState>(EMPTY);
  const stateRef = useRef(state);
  stateRef.current = state;
  const apiRef = useRef(api);
  apiRef.current = api;
  const identity = useRef<string | null>(null);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const daysRef = useRef(historyDays);
  daysRef.current = historyDays;
  const notifyRef = useRef(notificationsEnabled);
  notifyRef.current = notificationsEnabled;
  const seen = useRef(new Set<number>());
  const baseline = useRef<{ identity: string; days: number } | null>(null);
  const reloadCounter = useRef(0);
  const pagingCounter = useRef(0);

  if (identity.current !== identityKey) {
    identity.current = identityKey;
    seen.current = new Set();
    baseline.current = null;
    reloadCounter.current += 1;
    pagingCounter.current += 1;
  }

  const set = (patch: Partial<FeedState>) => setState((s) => ({ ...s, ...patch }));

  const reload = useCallback(async () => {
    const r = ++reloadCounter.current;
    pagingCounter.current += 1;
    const u = identity.current;
    if (!enabledRef.current || !u) {
      setState(EMPTY);
      return;
    }
    const days = daysRef.current;
    let page: AnomalyPage;
    try {
      page = await apiRef.current.fetch(days);
    } catch {
      if (identity.current === u && reloadCounter.current === r) set({ loading: false });
      return;
    }
    if (identity.current !== u || reloadCounter.current !== r) return;
    const b = baseline.current;
    const hadBaseline = b !== null && b.identity === u && b.days === days;
    const fresh = hadBaseline ? page.alerts.filter((a) => a.unread === true && !seen.current.has(a.id)) : [];
    for (const a of page.alerts) seen.current.add(a.id);
    baseline.current = { identity: u, days };
    const loaded = stateRef.current.alerts;
    if (hadBaseline && loaded.length > page.alerts.length) {
      const ids = new Set(page.alerts.map((a) => a.id));
      set({ alerts: [...page.alerts, ...loaded.filter((a) => !ids.has(a.id))], sinceDay: page.since_day, loading: false, loadingMore: false });
    } else {
      setState({ alerts: page.alerts, hasMore: page.has_more, nextBefore: page.next_before, sinceDay: page.since_day, loading: false, loadingMore: false });
    }
    if (notifyRef.current && fresh.length > 0) {
      void apiRef.current.notify(anomalyNotification(fresh), () => notifyRef.current && reloadCounter.current === r && identity.current === u);
    }
  }, []);

  // A changed notification setting withdraws a notification not yet sent.
  useEffect(() => {
    reloadCounter.current += 1;
  }, [notificationsEnabled]);

  const lastIdentity = useRef<string | null>(null);
  useEffect(() => {
    if (!enabled || !identityKey) {
      lastIdentity.current = identityKey;
      void reload();
      return;
    }
    const changed = lastIdentity.current !== identityKey;
    lastIdentity.current = identityKey;
    const first = setTimeout(() => {
      setState((s) => (changed ? { ...EMPTY, loading: true } : { ...s, loading: true }));
      void reload();
    }, 0);
    const poll = setInterval(() => void reload(), ANOMALY_POLL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(poll);
    };
  }, [enabled, identityKey, reload]);

  const loadMore = useCallback(async () => {
    const s = stateRef.current;
    const u = identity.current;
    if (!u || !s.hasMore || !s.nextBefore || s.loading || s.loadingMore) return;
    const p = ++pagingCounter.current;
    set({ loadingMore: true });
    try {
      const page = await apiRef.current.fetch(daysRef.current, s.nextBefore);
      if (identity.current !== u || pagingCounter.current !== p) return;
      for (const a of page.alerts) seen.current.add(a.id);
      setState((cur) => {
        const ids = new Set(cur.alerts.map((a) => a.id));
        return {
          ...cur,
          alerts: [...cur.alerts, ...page.alerts.filter((a) => !ids.has(a.id))],
          hasMore: page.has_more,
          nextBefore: page.next_before,
          loadingMore: false,
        };
      });
    } catch {
      if (identity.current === u && pagingCounter.current === p) set({ loadingMore: false });
    }
  }, []);

  const markRead = useCallback(async (ids: readonly unknown[]) => {
    const wanted = [...new Set(ids.filter(isId))];
    const u = identity.current;
    if (wanted.length === 0 || !u) return;
    reloadCounter.current += 1;
    pagingCounter.current += 1;
    // Loads in flight are dropped, so none of them will end the loading marks.
    set({ loading: false, loadingMore: false });
    try {
      await apiRef.current.markRead(wanted);
    } catch {
      return;
    }
    if (identity.current !== u) return;
    reloadCounter.current += 1;
    const now = new Date(apiRef.current.now()).toISOString();
    const marked = new Set(wanted);
    setState((cur) => ({
      ...cur,
      alerts: cur.alerts.map((a) => (marked.has(a.id) ? { ...a, unread: false, read_at: a.read_at ?? now } : a)),
    }));
  }, []);

  return {
    active,
    alerts: state.alerts,
    loading: state.loading,
    loadingMore: state.loadingMore,
    hasMore: state.hasMore,
    sinceDay: state.sinceDay,
    hasUnread: state.alerts.some((a) => a.unread === true),
    reload,
    loadMore,
    markRead,
  };
}
