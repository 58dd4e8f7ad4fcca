// The backend's alert routes, the rule record, the per-user set of seen triggers and the editor's price units.
import { isRecord } from "../core/guards";
import { backendRequest, type BackendPort, type ReplyErrors } from "../core/backendReply";
import { logTelemetry } from "../core/telemetry";
import type { EventBus } from "../core/eventBus";
import type { AlertRule } from "./types";

export type { AlertRule } from "./types";

export const ALERT_ERROR_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  ALERTS_BAD_REQUEST: "提醒信息不正确，请检查后重试",
  ALERTS_RULE_NOT_FOUND: "这条提醒已不存在，请刷新列表",
  ALERTS_LIST_FAILED: "提醒列表加载失败，请稍后重试",
  ALERTS_CREATE_FAILED: "提醒创建失败，请稍后重试",
  ALERTS_UPDATE_FAILED: "提醒更新失败，请稍后重试",
  ALERTS_DELETE_FAILED: "提醒删除失败，请稍后重试",
  ALERTS_RE_ENABLE_FAILED: "提醒重新启用失败，请稍后重试",
  ALERTS_TRIGGER_FAILED: "提醒状态同步失败，将在下次行情重试",
});

export const STATUS_TEXT: Readonly<Record<string, string>> = {
  enabled: "监听中",
  triggered: "已触发",
  disabled: "已停用",
};
export const conditionText = (condition: string) =>
  condition === "above" ? "涨到" : condition === "below" ? "跌到" : "暂不支持";
export const isDirection = (c: unknown): c is "above" | "below" => c === "above" || c === "below";

const INCOMPLETE = "服务端返回字段不完整";

// The alert routes fail with a plain error whose message is for the user: the reply's own message unless blank,
// else the text of its code, else the status. A 2xx reply is read as a success whatever its fields.
const ALERT_ERRORS: ReplyErrors<Error> = {
  make: (_code, message) => new Error(message),
  network: "ALERTS_NETWORK_ERROR",
  invalid: ["ALERTS_INVALID_RESPONSE", (status) => `服务返回格式异常 (${status})`],
  unavailable: (code, status) => ALERT_ERROR_MESSAGES[code] ?? `请求失败 (${status})`,
  message: (given) => (typeof given === "string" && given.trim() !== "" ? given : undefined),
  errorFieldFails: false,
};

const str = (v: unknown) => (v === undefined || v === null ? "" : String(v));
function num(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function normalizeAlertRule(raw: unknown): AlertRule {
  const r = isRecord(raw) ? raw : {};
  return Object.freeze({
    id: str(r.id),
    user_id: str(r.user_id),
    code: str(r.code),
    condition: str(r.condition),
    target_price: num(r.target_price) ?? 0,
    status: r.status === undefined || r.status === null ? "enabled" : str(r.status),
    triggered_at: r.triggered_at === undefined || r.triggered_at === null ? null : str(r.triggered_at),
    triggered_price: num(r.triggered_price),
    note: r.note === undefined || r.note === null ? null : str(r.note),
    created_at: str(r.created_at),
    updated_at: str(r.updated_at),
  });
}

const rulesOf = (body: Record<string, unknown>): AlertRule[] =>
  Array.isArray(body.rules) ? body.rules.map(normalizeAlertRule) : [];
function ruleOf(body: Record<string, unknown>): AlertRule {
  if (!isRecord(body.rule)) throw new Error(INCOMPLETE);
  return normalizeAlertRule(body.rule);
}
const idPath = (id: string) => `/alerts/${encodeURIComponent(id)}`;
const jsonBody = (method: string, body: unknown): RequestInit => ({ method, body: JSON.stringify(body) });

export interface AlertRuleInput {
  code: string;
  target_price: number;
  condition: string;
  note: string | null;
}

export type AlertPatch = { status: string } | { target_price: number; condition: string; note: string | null };

// The alert routes over the account client's bearer fetch; nothing is sent without a session.
export function createAlertsApi(backend: BackendPort) {
  const request = backendRequest(backend, { errors: ALERT_ERRORS, signedOut: () => new Error("请先登录") });
  return {
    request,
    fetchRules: async () => rulesOf(await request("/alerts", { method: "GET" })),
    fetchEnabledRules: async () => rulesOf(await request("/alerts/enabled", { method: "GET" })),
    async create(input: AlertRuleInput, bus?: EventBus): Promise<AlertRule> {
      const rule = ruleOf(await request("/alerts", jsonBody("POST", input)));
      const payload = { ruleId: rule.id, code: rule.code, condition: rule.condition, target_price: rule.target_price };
      logTelemetry("alert.created", payload);
      if (bus && isDirection(rule.condition)) bus.publish("alert.created", payload);
      return rule;
    },
    async update(id: string, patch: AlertPatch): Promise<AlertRule> {
      const rule = ruleOf(await request(idPath(id), jsonBody("PATCH", patch)));
      logTelemetry("alert.updated", { ruleId: id, patch });
      return rule;
    },
    async remove(id: string): Promise<void> {
      await request(idPath(id), { method: "DELETE" });
      logTelemetry("alert.deleted", { ruleId: id });
    },
    async reEnable(id: string, bus?: EventBus): Promise<AlertRule> {
      const rule = ruleOf(await request(`${idPath(id)}/re-enable`, { method: "POST" }));
      logTelemetry("alert.re-enabled", { ruleId: id });
      bus?.publish("alert.re-enabled", { ruleId: id });
      return rule;
    },
    async claim(id: string, body: { price: number; triggered_at: string }): Promise<number> {
      const reply = await request(`${idPath(id)}/trigger`, jsonBody("POST", body));
      const affected = reply.affected;
      return typeof affected === "number" ? affected : affected === undefined ? 0 : Number(affected);
    },
  };
}

export type AlertsApi = ReturnType<typeof createAlertsApi>;

// Each time a rule fired has its own key.
export const triggerKey = (rule: AlertRule): string | null =>
  rule.status === "triggered" && rule.triggered_at ? `${rule.id}:${rule.triggered_at}` : null;

export const READ_TRIGGERS_MAX = 500;
export const readTriggersKey = (userId: string) => `tidewell_alerts_read_triggers:${userId}`;

function keyTime(key: string): number {
  const at = key.indexOf(":");
  const t = at < 0 ? NaN : Date.parse(key.slice(at + 1));
  return Number.isFinite(t) ? t : 0;
}

// Newest first by the time after the first ":", equal times by key text descending; the first 500.
export function capReadTriggers(keys: Iterable<string>): string[] {
  const list = [...new Set(keys)].map((k) => ({ k, t: keyTime(k) }));
  list.sort((a, b) => b.t - a.t || (a.k < b.k ? 1 : a.k > b.k ? -1 : 0));
  return list.slice(0, READ_TRIGGERS_MAX).map((e) => e.k);
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function readReadTriggers(storage: () => KeyValueStore | null, userId: string): Set<string> {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(readTriggersKey(userId)) ?? "[]");
    if (!Array.isArray(parsed)) return new Set();
    return new Set(capReadTriggers(parsed.filter((k): k is string => typeof k === "string")));
  } catch {
    return new Set();
  }
}

// Returns the kept keys; a failed write is ignored (the caller keeps the set in memory).
export function writeReadTriggers(
  storage: () => KeyValueStore | null,
  userId: string,
  keys: Iterable<string>,
): string[] {
  const kept = capReadTriggers(keys);
  try {
    storage()?.setItem(readTriggersKey(userId), JSON.stringify(kept));
  } catch {
    // kept in memory only
  }
  return kept;
}

// Prices of the editor, in units of 1/10,000.
export const PRICE_UNITS = 10_000;
export const toUnits = (p: number) => Math.round(p * PRICE_UNITS);
export const roundPrice = (p: number) => Math.max(toUnits(p) / PRICE_UNITS, 1 / PRICE_UNITS);

// Trailing zeros removed, at least two decimals: 12.50, 12.3456, 12.00.
export function writtenPrice(p: number): string {
  const fixed = (toUnits(p) / PRICE_UNITS).toFixed(4);
  return fixed.replace(/(\.\d\d\d?)0+$/, "$1").replace(/(\.\d\d)0$/, "$1");
}

// 2 to 4 decimals, no grouping; "—" when not finite.
export function listPrice(p: number | null | undefined): string {
  if (typeof p !== "number" || !Number.isFinite(p)) return "—";
  return p.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 4, useGrouping: false });
}
