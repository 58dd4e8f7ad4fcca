// Client of the backend's /ai routes: the request wrapper, JSON calls with their error value, and the routes the
// background feeds use (briefings, alert facts, watchlist snapshot).
import { authenticatedFetch, getAccessToken } from "../auth/client";
import type { TriggeredAlertBatch } from "../alerts/types";

export const AI_DISCLAIMER_SHORT = "内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。";

export class AiApiError extends Error {
  override readonly name = "AiApiError";
  readonly code: string;
  readonly status: number;
  readonly traceId: string | null;

  constructor(code: string, message: string, status: number, traceId: string | null = null) {
    super(message);
    this.code = code;
    this.status = status;
    this.traceId = traceId;
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const isAbort = (e: unknown) => (e instanceof DOMException || e instanceof Error) && e.name === "AbortError";

export function aiFetch(path: string, init: RequestInit = {}, token?: string | null): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set("Accept", path === "/ai/chat" ? "text/event-stream" : "application/json");
  if (init.body !== undefined && init.body !== null) headers.set("Content-Type", "application/json");
  const bearer = token || getAccessToken();
  if (bearer) headers.set("Authorization", `Bearer ${bearer}`);
  return authenticatedFetch(path, { ...init, headers }, bearer);
}

export async function aiRequest<T = Record<string, unknown>>(path: string, init: RequestInit = {}, token?: string | null): Promise<T> {
  let response: Response;
  try {
    response = await aiFetch(path, init, token);
  } catch (e) {
    if (isAbort(e)) throw e;
    throw new AiApiError("AI_NETWORK_ERROR", text((e as { message?: unknown })?.message) ?? "网络连接失败", 0);
  }
  const raw = await response.text();
  let body: unknown = {};
  if (raw !== "") {
    try {
      body = JSON.parse(raw);
    } catch {
      throw new AiApiError("AI_INVALID_RESPONSE", "服务端返回格式异常", response.status);
    }
  }
  const b = isRecord(body) ? body : {};
  if (!response.ok || (isRecord(body) && "error" in body)) {
    throw new AiApiError(
      text(b.error) ?? `HTTP_${response.status}`,
      text(b.message) ?? "AI 服务暂不可用",
      response.status,
      text(b.trace_id) ?? null,
    );
  }
  return body as T;
}

const json = (method: string, body: unknown): RequestInit => ({ method, body: JSON.stringify(body) });

export const fetchAiBriefings = (day: string) =>
  aiRequest<{ briefings?: unknown }>(`/ai/briefings?${new URLSearchParams({ day }).toString()}`, { method: "GET" });

export const markAiBriefingRead = (day: string, slot: string) => aiRequest("/ai/briefings/mark-read", json("POST", { day, slot }));

export function postAiAlertFacts(batch: TriggeredAlertBatch, token: string) {
  const items = batch.items.map((i) => {
    const item: Record<string, unknown> = {
      rule_id: i.ruleId,
      code: i.code,
      name: i.name,
      market: i.market,
      condition: i.condition,
      target_price: i.targetPrice,
      actual_price: i.actualPrice,
    };
    if (i.changePercent !== undefined && i.changePercent !== null) item.change_percent = i.changePercent;
    item.created_at = i.createdAt;
    item.triggered_at = i.triggeredAt;
    return item;
  });
  return aiRequest<{ message?: unknown }>("/ai/alert-facts", json("POST", { items }), token);
}

export const putAiWatchlistSnapshot = (codes: readonly string[], userAddedStock = false) =>
  aiRequest("/ai/watchlist-snapshot", json("PUT", { codes: codes.slice(0, 50), user_added_stock: userAddedStock }));
