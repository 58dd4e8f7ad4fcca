// The chat's state: history pages, live messages from the bus, one streamed answer at a time.
import { isRecord } from "../core/guards";
import { useCallback, useEffect, useRef, useState } from "react";
import type { EventBus } from "../core/eventBus";
import {
  AiApiError,
  type AiApi,
  type AiBackendMessage,
  type AiBriefingReference,
  type AiCompletion,
  type AiStreamCallbacks,
} from "./aiClient";
import { collectAiMarketData, resolveQuestionStock, type AiStockReference } from "./marketData";
import { parseStructuredAnswer, type StructuredAnswer } from "./structured";

export const AI_QUESTION_MAX = 200;

export type AiMessageStatus = "done" | "blocked" | "pending" | "streaming" | "stopped" | "error";

export interface AiChatMessage {
  id: string;
  serverId?: number | string;
  role: "user" | "assistant";
  content: string;
  structured?: StructuredAnswer;
  status: AiMessageStatus;
  createdAt: string;
  retryPrompt?: string;
  retryStock?: AiStockReference;
  // Of a failed answer: the backend's own message about the failure, when its reply gave one.
  failure?: string;
  briefing?: AiBriefingReference;
}

export type AiRequestState = "idle" | "sending" | "streaming";

export interface AiChatApi {
  fetchHistory: (before: string | number | undefined, limit: number) => Promise<{ messages?: unknown; has_more?: unknown }>;
  stream: (
    message: string,
    briefing: AiBriefingReference | undefined,
    marketData: readonly unknown[],
    stock: AiStockReference | undefined,
    callbacks: AiStreamCallbacks,
    signal: AbortSignal,
  ) => Promise<AiCompletion>;
  collect: (text: string, references: readonly AiStockReference[]) => Promise<unknown[]>;
  now: () => number;
}

export const chatApiOf = (ai: Pick<AiApi, "fetchHistory" | "streamChat">): AiChatApi => ({
  fetchHistory: (before, limit) => ai.fetchHistory(before, limit),
  stream: ai.streamChat,
  collect: collectAiMarketData,
  now: () => Date.now(),
});

export function localMessageId(role: string, now: number): string {
  let rand = "";
  while (rand.length < 6) rand += Math.random().toString(36).slice(2);
  return `${role}-${now}-${rand.slice(0, 6)}`;
}

export function fromBackendMessage(m: AiBackendMessage): AiChatMessage {
  const msg: AiChatMessage = {
    id: `server-${m.id}`,
    serverId: m.id,
    role: m.role,
    content: m.content,
    status: m.status === "blocked" ? "blocked" : "done",
    createdAt: m.created_at,
  };
  if (m.role === "assistant") {
    const structured = parseStructuredAnswer(m.content);
    if (structured) msg.structured = structured;
  }
  return msg;
}

// A chat message from the backend (a history page or a live one): an id, a role, text content and creation time,
// a status text when given. A message that breaks a rule is not listed.
const isBackendMessage = (v: unknown): v is AiBackendMessage =>
  isRecord(v) &&
  ((typeof v.id === "number" && Number.isFinite(v.id)) || (typeof v.id === "string" && v.id !== "")) &&
  (v.role === "user" || v.role === "assistant") &&
  typeof v.content === "string" &&
  typeof v.created_at === "string" &&
  (v.status === undefined || v.status === null || typeof v.status === "string");

const pageOf = (reply: { messages?: unknown }): AiChatMessage[] =>
  Array.isArray(reply?.messages) ? reply.messages.filter(isBackendMessage).map(fromBackendMessage) : [];

const keyOf = (m: AiChatMessage) => (m.serverId !== undefined ? String(m.serverId) : m.id);

export function mergeHistory(existing: AiChatMessage[], page: AiChatMessage[]): AiChatMessage[] {
  if (existing.length === 0) return page;
  const listed = new Set(existing.map(keyOf));
  return [...page.filter((m) => !listed.has(keyOf(m))), ...existing];
}

export interface UseAiChatOptions {
  enabled: boolean;
  userId: string | null;
  bus: EventBus;
  stockReferences: readonly AiStockReference[];
  onRequireLogin: () => void;
  onCompleted?: (queryId: string, latencyMs: number) => void;
  api: AiChatApi;
}

export function useAiChat(options: UseAiChatOptions) {
  const { enabled, userId, bus } = options;
  const api = options.api;
  const [messages, setMessages] = useState<AiChatMessage[]>([]);
  const [requestState, setRequestState] = useState<AiRequestState>("idle");
  const [historyLoading, setHistoryLoading] = useState(enabled);
  const [hasMore, setHasMore] = useState(false);
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const opts = useRef(options);
  opts.current = options;
  const apiRef = useRef(api);
  apiRef.current = api;
  const controller = useRef<AbortController | null>(null);
  const inFlight = useRef<string | null>(null);
  const stopped = useRef<string | null>(null);
  const loadingRef = useRef(false);
  const hasMoreRef = useRef(hasMore);
  hasMoreRef.current = hasMore;

  const requireLogin = () => opts.current.onRequireLogin();

  useEffect(() => {
    if (!enabled) {
      setHistoryLoading(false);
      return;
    }
    let live = true;
    loadingRef.current = true;
    setHistoryLoading(true);
    apiRef.current
      .fetchHistory(undefined, 20)
      .then((reply) => {
        if (!live) return;
        setMessages((cur) => mergeHistory(cur, pageOf(reply)));
        setHasMore(reply?.has_more === true);
      })
      // A 401 has ended the session, and the App remounts the panel for the signed-out user at once: the prompt
      // must come even when this panel is already gone.
      .catch((e: unknown) => {
        if (e instanceof AiApiError && e.status === 401) requireLogin();
      })
      .finally(() => {
        if (!live) return;
        loadingRef.current = false;
        setHistoryLoading(false);
      });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled]);

  useEffect(() => () => controller.current?.abort(), []);

  useEffect(
    () =>
      bus.subscribe("ai.message-created", (p) => {
        if (!isRecord(p) || p.userId !== userId || !isBackendMessage(p.message)) return;
        const msg = fromBackendMessage(p.message);
        setMessages((cur) => (cur.some((m) => m.serverId !== undefined && String(m.serverId) === String(msg.serverId)) ? cur : [...cur, msg]));
      }),
    [bus, userId],
  );

  const patch = (id: string, change: (m: AiChatMessage) => Partial<AiChatMessage>) =>
    setMessages((cur) => cur.map((m) => (m.id === id ? { ...m, ...change(m) } : m)));

  const send = useCallback(async (raw: string, briefing?: AiBriefingReference, stock?: AiStockReference) => {
    const text = raw.trim();
    if (!opts.current.enabled) return requireLogin();
    if (text === "" || text.length > AI_QUESTION_MAX || inFlight.current !== null) return;
    const a = apiRef.current;
    const now = a.now();
    const createdAt = new Date(now).toISOString();
    const placeholderId = localMessageId("assistant", now);
    const placeholder: AiChatMessage = { id: placeholderId, role: "assistant", content: "", status: "pending", createdAt, retryPrompt: text };
    if (stock) placeholder.retryStock = stock;
    if (briefing) placeholder.briefing = briefing;
    setMessages((cur) => [...cur, { id: localMessageId("user", now), role: "user", content: text, status: "done", createdAt }, placeholder]);
    setRequestState("sending");
    const ctrl = new AbortController();
    controller.current = ctrl;
    inFlight.current = placeholderId;
    stopped.current = null;
    const started = now;
    const refs = opts.current.stockReferences;
    const references = stock ? [stock, ...refs.filter((r) => r.code !== stock.code)] : refs;
    const target = stock ?? resolveQuestionStock(text, references);
    const sentStock = target && target.instrumentType === "stock" ? target : undefined;
    try {
      const marketData = await a.collect(text, references);
      if (ctrl.signal.aborted) return;
      await a.stream(
        text,
        briefing,
        marketData,
        sentStock,
        {
          onDelta: (delta) => {
            if (delta === "" || inFlight.current !== placeholderId) return;
            setRequestState("streaming");
            patch(placeholderId, (m) => ({ content: m.content + delta, status: "streaming" }));
          },
          onComplete: (c) => {
            if (inFlight.current !== placeholderId) return;
            const structured = c.status === "done" ? parseStructuredAnswer(c.content) : undefined;
            patch(placeholderId, () => ({ content: c.content, serverId: c.id, status: c.status, structured }));
            opts.current.onCompleted?.(String(c.id), Math.round(apiRef.current.now() - started));
          },
        },
        ctrl.signal,
      );
    } catch (e) {
      const aborted = ctrl.signal.aborted || (e instanceof Error && e.name === "AbortError");
      if (!aborted && stopped.current !== placeholderId) {
        const failure = e instanceof AiApiError ? e.backendMessage : undefined;
        patch(placeholderId, () => ({ content: "", status: "error", ...(failure ? { failure } : {}) }));
      }
      // As for the history: the unmount that follows the ended session aborts this answer, and the prompt still comes.
      if (e instanceof AiApiError && e.status === 401) requireLogin();
    } finally {
      if (inFlight.current === placeholderId) {
        controller.current = null;
        inFlight.current = null;
        setRequestState("idle");
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const stop = useCallback(() => {
    const id = inFlight.current;
    if (id === null) return;
    stopped.current = id;
    patch(id, () => ({ status: "stopped" }));
    controller.current?.abort();
    controller.current = null;
    inFlight.current = null;
    setRequestState("idle");
  }, []);

  const retry = useCallback(
    (message: AiChatMessage) => {
      if (message.retryPrompt !== undefined) void send(message.retryPrompt, message.briefing, message.retryStock);
    },
    [send],
  );

  const loadEarlier = useCallback(async () => {
    if (!opts.current.enabled || loadingRef.current || !hasMoreRef.current) return;
    const oldest = messagesRef.current.find((m) => m.serverId !== undefined);
    if (!oldest) {
      setHasMore(false);
      return;
    }
    loadingRef.current = true;
    setHistoryLoading(true);
    try {
      const reply = await apiRef.current.fetchHistory(oldest.serverId, 20);
      setMessages((cur) => {
        const listed = new Set(cur.map(keyOf));
        return [...pageOf(reply).filter((m) => !listed.has(keyOf(m))), ...cur];
      });
      setHasMore(reply?.has_more === true);
    } catch {
      // the list stays as it is
    } finally {
      loadingRef.current = false;
      setHistoryLoading(false);
    }
  }, []);

  return { messages, requestState, historyLoading, hasMore, send, stop, retry, loadEarlier };
}
