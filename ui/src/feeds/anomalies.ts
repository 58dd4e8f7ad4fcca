// The backend's anomaly notices on the user's securities: the /anomaly routes the anomaly store reads and the
// notice record.
import { isPositiveId, isRecord, isText } from "../core/guards";
import type { AnomalyAlert } from "../ai/aiClient";
import {
  BackendError,
  backendRequest,
  type BackendPort,
  type BackendRequest,
  type ReplyErrors,
} from "../core/backendReply";
import { sendDesktopNotification } from "../alerts/notificationBridge";
import type { NotificationPayload } from "../alerts/types";

export type { AnomalyAlert } from "../ai/aiClient";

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
  return {
    ...raw,
    id: raw.id,
    code: raw.code ?? "",
    summary: raw.summary,
    unread: raw.unread === true,
    read_at: raw.read_at ?? null,
  };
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
