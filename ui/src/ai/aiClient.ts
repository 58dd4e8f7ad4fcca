// Client of the backend's /ai routes: the request wrapper, JSON calls with their error value, and the routes the
// background feeds use (briefings, alert facts, watchlist snapshot).
import { isRecord, nonEmptyText } from "../core/guards";
import {
  BackendError,
  backendRequest,
  networkFailure,
  readReply,
  sendToBackend,
  type BackendPort,
  type ReplyErrors,
} from "../core/backendReply";
import type { TriggeredAlertBatch } from "../alerts/types";

export const AI_DISCLAIMER_SHORT = "内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。";

// `backendMessage`: the message the backend's own reply or stream event gave, when it gave one.
export class AiApiError extends BackendError {
  override readonly name = "AiApiError";

  constructor(
    code: string,
    message: string,
    status: number,
    traceId: string | null = null,
    readonly backendMessage?: string,
  ) {
    super(code, message, status, traceId);
  }
}

const text = nonEmptyText;
const isAbort = (e: unknown) => (e instanceof DOMException || e instanceof Error) && e.name === "AbortError";

const AI_UNAVAILABLE = "AI 服务暂不可用";
const AI_ERRORS: ReplyErrors<AiApiError> = {
  make: (code, message, status, traceId, given) => new AiApiError(code, message, status, traceId ?? null, given),
  network: "AI_NETWORK_ERROR",
  invalid: ["AI_INVALID_RESPONSE", "服务端返回格式异常"],
  unavailable: AI_UNAVAILABLE,
};

const json = (method: string, body: unknown): RequestInit => ({ method, body: JSON.stringify(body) });

function alertFactItems(batch: TriggeredAlertBatch) {
  return batch.items.map((i) => {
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
}

export interface Briefing {
  day: string;
  slot: string;
  unread: boolean;
  [field: string]: unknown;
}

export interface AnomalyAlert {
  id: number;
  code: string;
  summary: string;
  unread: boolean;
  read_at: string | null;
  [field: string]: unknown;
}

const pad = (n: number) => String(n).padStart(2, "0");
// The local calendar day "YYYY-MM-DD" that the briefings are filed under.
export function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// ---- Chat: history, disclaimer, streamed replies ----

export interface AiBackendMessage {
  id: number | string;
  role: "user" | "assistant";
  content: string;
  status?: string;
  created_at: string;
}

export interface AiBriefingReference {
  day: string;
  slot: string;
}

export interface AiChatStock {
  code: string;
  name: string;
  market: string;
  instrumentType: string;
}

export interface AiCompletion {
  done: true;
  id: number | string;
  status: "done" | "blocked";
  content: string;
}

export interface AiStreamCallbacks {
  onDelta?: (delta: string) => void;
  onComplete?: (completion: AiCompletion) => void;
}

export const AI_HISTORY_PAGE = 20;

const streamError = (code: string, message: string, given?: string) => new AiApiError(code, message, 200, null, given);

// A failure reply's error. Its status stands even when reading the body is cut off (the request's abort), so that a
// 401 is still seen as one.
async function replyError(response: Response): Promise<AiApiError> {
  const bare = () => AI_ERRORS.make(`HTTP_${response.status}`, AI_UNAVAILABLE, response.status);
  let reply: Awaited<ReturnType<typeof readReply<AiApiError>>>;
  try {
    reply = await readReply(response, AI_ERRORS);
  } catch (e) {
    if (isAbort(e)) return bare();
    throw e;
  }
  return "error" in reply ? reply.error : bare();
}

// One event block: its data lines joined, parsed and interpreted. Undefined for a block without data.
function readBlock(block: string, callbacks: AiStreamCallbacks): AiCompletion | undefined {
  const data = block
    .split("\n")
    .filter((line) => line.startsWith("data:"))
    .map((line) => line.slice(5).replace(/^\s+/, ""))
    .join("\n");
  if (data === "") return undefined;
  let event: unknown;
  try {
    event = JSON.parse(data);
  } catch {
    throw streamError("AI_INVALID_SSE", "流式响应格式异常");
  }
  if (!isRecord(event)) throw streamError("AI_INVALID_SSE", "流式响应字段异常");
  if (typeof event.error === "string") {
    const given = text(event.message);
    throw streamError(event.error, given ?? "生成失败", given);
  }
  if (typeof event.delta === "string") {
    callbacks.onDelta?.(event.delta);
    return undefined;
  }
  if (
    event.done === true &&
    (event.status === "done" || event.status === "blocked") &&
    (typeof event.id === "string" || (typeof event.id === "number" && Number.isFinite(event.id))) &&
    typeof event.content === "string"
  ) {
    const completion: AiCompletion = { done: true, id: event.id, status: event.status, content: event.content };
    callbacks.onComplete?.(completion);
    return completion;
  }
  throw streamError("AI_INVALID_SSE", "流式响应字段异常");
}

// Reads a chat reply: a non-2xx reply as its error, else the event stream up to the completion.
export async function readAiChatReply(response: Response, callbacks: AiStreamCallbacks = {}): Promise<AiCompletion> {
  if (!response.ok) throw await replyError(response);
  if (!response.body) throw streamError("AI_EMPTY_STREAM", "服务端未返回流式内容");
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  // A chunk ending in "\r" keeps it back: the "\n" of its pair may start the next chunk.
  let heldCr = "";
  const append = (decoded: string) => {
    let t = heldCr + decoded;
    heldCr = "";
    if (t.endsWith("\r")) {
      heldCr = "\r";
      t = t.slice(0, -1);
    }
    buffer += t.replace(/\r\n/g, "\n");
  };
  const drain = (): AiCompletion | undefined => {
    let cut: number;
    while ((cut = buffer.indexOf("\n\n")) !== -1) {
      const block = buffer.slice(0, cut);
      buffer = buffer.slice(cut + 2);
      const completion = readBlock(block, callbacks);
      if (completion) return completion;
    }
    return undefined;
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        append(decoder.decode());
        buffer += heldCr;
        heldCr = "";
        const completion = drain();
        if (completion) return completion;
        throw streamError("AI_INCOMPLETE_STREAM", "生成意外中断，请重试");
      }
      append(decoder.decode(value, { stream: true }));
      const completion = drain();
      if (completion) {
        await reader.cancel().catch(() => undefined);
        return completion;
      }
    }
  } finally {
    reader.releaseLock();
  }
}

// The /ai routes over the account client's bearer fetch.
export function createAiApi(backend: BackendPort) {
  const request = backendRequest(backend, { errors: AI_ERRORS, rethrow: isAbort });
  const ask = async <T = Record<string, unknown>>(path: string, init: RequestInit = {}, token?: string | null) =>
    (await request(path, init, token)) as T;
  return {
    request: ask,
    fetchBriefings: (day: string) =>
      ask<{ briefings?: unknown }>(`/ai/briefings?${new URLSearchParams({ day }).toString()}`, { method: "GET" }),
    markBriefingRead: (day: string, slot: string) => ask("/ai/briefings/mark-read", json("POST", { day, slot })),
    postAlertFacts: (batch: TriggeredAlertBatch, token: string) =>
      ask<{ message?: unknown }>("/ai/alert-facts", json("POST", { items: alertFactItems(batch) }), token),
    putWatchlistSnapshot: (codes: readonly string[], userAddedStock = false) =>
      ask("/ai/watchlist-snapshot", json("PUT", { codes: codes.slice(0, 50), user_added_stock: userAddedStock })),
    fetchHistory(before?: string | number | null, limit = AI_HISTORY_PAGE) {
      let path = `/ai/history?limit=${limit}`;
      if (before !== undefined && before !== null && before !== "")
        path += `&before=${encodeURIComponent(String(before))}`;
      return ask<{ messages?: unknown; has_more?: unknown }>(path, { method: "GET" });
    },
    ackDisclaimer: () => ask("/ai/ack-disclaimer", { method: "POST" }),
    async streamChat(
      message: string,
      briefing: AiBriefingReference | null | undefined,
      marketData: readonly unknown[],
      stock: AiChatStock | null | undefined,
      callbacks: AiStreamCallbacks,
      signal?: AbortSignal,
    ): Promise<AiCompletion> {
      const body: Record<string, unknown> = { message };
      if (briefing) body.briefing = briefing;
      if (marketData.length > 0) body.market_data = marketData;
      if (stock) body.stock = stock;
      let response: Response;
      try {
        response = await sendToBackend(
          backend,
          "/ai/chat",
          { method: "POST", body: JSON.stringify(body), signal },
          { accept: "text/event-stream" },
        );
      } catch (e) {
        if (isAbort(e)) throw e;
        throw networkFailure(AI_ERRORS, e);
      }
      return readAiChatReply(response, callbacks);
    },
  };
}

export type AiApi = ReturnType<typeof createAiApi>;

declare module "../core/servicesContext" {
  interface Services {
    ai: AiApi;
  }
}
