// The backend's message routes: the paged list, the unread count and the read mark, with the record rules.
import { isRecord } from "../core/guards";
import { BackendError, backendRequest, type BackendPort, type ReplyErrors } from "../core/backendReply";

export class MessageApiError extends BackendError {
  override readonly name = "MessageApiError";
}

export interface Message {
  id: number;
  kind: "group" | "notice";
  title: string;
  body: string;
  created_at: string;
  link_url: string | null;
  read_at: string | null;
  unread: boolean;
}

export interface MessagePage {
  messages: Message[];
  nextCursor: string | null;
  hasMore: boolean;
}

export const KIND_LABELS: Readonly<Record<string, string>> = { group: "用户群", notice: "系统公告" };
export const MESSAGE_PAGE_SIZE = 30;

const MESSAGE_ERRORS: ReplyErrors<MessageApiError> = {
  make: (code, message, status, traceId) => new MessageApiError(code, message, status, traceId ?? null),
  network: "MESSAGE_NETWORK_ERROR",
  invalid: ["MESSAGE_INVALID_RESPONSE", "消息服务返回格式异常"],
  unavailable: "消息服务暂不可用",
};

// The message routes over the account client's bearer fetch; nothing is sent without a session.
export function createMessageApi(backend: BackendPort) {
  const request = backendRequest(backend, {
    errors: MESSAGE_ERRORS,
    signedOut: () => new MessageApiError("MESSAGE_NOT_AUTHENTICATED", "请先登录", 401),
  });
  return {
    request,
    async fetchPage(cursor?: string | null): Promise<MessagePage> {
      const query = new URLSearchParams({ limit: String(MESSAGE_PAGE_SIZE) });
      if (cursor !== undefined && cursor !== null) query.set("cursor", cursor);
      return readMessagePage(await request(`/messages?${query.toString()}`, { method: "GET" }));
    },
    async fetchUnread(): Promise<number> {
      return readUnreadCount(await request("/messages/unread-count", { method: "GET" }));
    },
    async markRead(ids: number[]): Promise<{ marked: number; read_at: string }> {
      return readMarked(await request("/messages/mark-read", { method: "POST", body: JSON.stringify({ ids }) }), ids);
    },
  };
}

function messageId(v: unknown): number | undefined {
  const n = typeof v === "number" ? v : typeof v === "string" && /^\s*\d+\s*$/.test(v) ? Number(v) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : undefined;
}

// The record as accepted, or undefined when it breaks a rule.
export function acceptMessage(raw: unknown): Message | undefined {
  if (!isRecord(raw)) return undefined;
  const id = messageId(raw.id);
  if (id === undefined) return undefined;
  if (raw.kind !== "group" && raw.kind !== "notice") return undefined;
  if (typeof raw.title !== "string" || typeof raw.body !== "string" || typeof raw.created_at !== "string")
    return undefined;
  const link = typeof raw.link_url === "string" && raw.link_url.trim() !== "" ? raw.link_url : null;
  const readAt = typeof raw.read_at === "string" ? raw.read_at : null;
  const unread = typeof raw.unread === "boolean" ? raw.unread : readAt === null;
  return {
    id,
    kind: raw.kind,
    title: raw.title,
    body: raw.body,
    created_at: raw.created_at,
    link_url: link,
    read_at: readAt,
    unread,
  };
}

function readMessagePage(b: Record<string, unknown>): MessagePage {
  const list = Array.isArray(b.messages) ? b.messages : Array.isArray(b.items) ? b.items : [];
  const next = [b.next_cursor, b.nextCursor, b.next_before].find((v) => typeof v === "string" || typeof v === "number");
  return {
    messages: list.map(acceptMessage).filter((m): m is Message => m !== undefined),
    nextCursor: next === undefined ? null : String(next),
    hasMore: b.has_more === true || b.hasMore === true,
  };
}

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

function readUnreadCount(b: Record<string, unknown>): number {
  const count = b.unread_count !== undefined ? b.unread_count : b.count !== undefined ? b.count : 0;
  if (!isCount(count)) throw new MessageApiError("MESSAGE_INVALID_RESPONSE", "未读数格式异常", 200);
  return count;
}

function readMarked(b: Record<string, unknown>, ids: number[]): { marked: number; read_at: string } {
  const marked = b.marked === undefined ? ids.length : b.marked;
  if (!isCount(marked) || typeof b.read_at !== "string")
    throw new MessageApiError("MESSAGE_INVALID_RESPONSE", "已读确认格式异常", 200);
  return { marked, read_at: b.read_at };
}

// The address as parsed (its blanks and control characters gone, its parts encoded) when the text is an absolute
// http: or https: address; null otherwise.
export function safeWebUrl(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

export const isSafeWebUrl = (value: unknown): boolean => safeWebUrl(value) !== null;

// Opens a safe address in the system browser, the parsed address that was checked and not the text it came from;
// false (nothing opened) for any other text. A failing opener throws.
export async function openSafeWebUrl(value: string, open?: (url: string) => Promise<unknown>): Promise<boolean> {
  const url = safeWebUrl(value);
  if (url === null) return false;
  const opener = open ?? (await import("../shell/opener")).openUrl;
  await opener(url);
  return true;
}
