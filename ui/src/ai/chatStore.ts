// The chat's store: history pages, live messages from the bus, one streamed answer at a time.
import { systemClock } from "../core/clock";
import { isRecord } from "../core/guards";
import type { EventBus, Unsubscribe } from "../core/eventBus";
import { Store } from "../core/store";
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
  fetchHistory: (
    before: string | number | undefined,
    limit: number,
  ) => Promise<{ messages?: unknown; has_more?: unknown }>;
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
  monotonic: () => number;
}

export const chatApiOf = (ai: Pick<AiApi, "fetchHistory" | "streamChat">): AiChatApi => ({
  fetchHistory: (before, limit) => ai.fetchHistory(before, limit),
  stream: ai.streamChat,
  collect: collectAiMarketData,
  now: () => systemClock.now(),
  monotonic: () => systemClock.monotonic(),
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

export const HISTORY_PAGE = 20;

// What the panel gives with each render.
export interface AiChatOptions {
  enabled: boolean;
  userId: string | null;
  stockReferences: readonly AiStockReference[];
  onRequireLogin: () => void;
  onCompleted?: (queryId: string, latencyMs: number) => void;
}

export interface AiChatDeps {
  api: AiChatApi;
  bus: EventBus;
}

export interface AiChatState {
  messages: AiChatMessage[];
  requestState: AiRequestState;
  historyLoading: boolean;
  hasMore: boolean;
}

// The chat of one panel. While it runs: the first history page whenever it is enabled (a page that arrives after
// it was disabled or stopped is dropped), and the bus's live messages of the user given. One answer streams at a
// time; stopping the store aborts it.
export class AiChatStore extends Store<AiChatState> {
  private options: AiChatOptions;
  private running = false;
  // The `enabled` and user the history and the bus are followed for, while running.
  private applied: { enabled: boolean; userId: string | null } | null = null;
  // Bumped whenever the first page's load is void (disabled, stopped).
  private opening = 0;
  private historyBusy = false;
  private offLive: Unsubscribe = () => undefined;
  private controller: AbortController | null = null;
  private inFlight: string | null = null;
  private stopped: string | null = null;

  constructor(
    private readonly deps: AiChatDeps,
    options: AiChatOptions,
  ) {
    super({ messages: [], requestState: "idle", historyLoading: options.enabled, hasMore: false });
    this.options = options;
  }

  start(): void {
    this.running = true;
    this.apply();
  }

  // Drops the history load under way, leaves the bus and aborts the answer in flight.
  stop(): void {
    this.running = false;
    this.applied = null;
    this.opening += 1;
    this.offLive();
    this.offLive = () => undefined;
    this.controller?.abort();
  }

  // The options of the current render.
  configure(options: AiChatOptions): void {
    this.options = options;
    if (this.running) this.apply();
  }

  private apply(): void {
    const was = this.applied;
    const { enabled, userId } = this.options;
    this.applied = { enabled, userId };
    if (!was || was.enabled !== enabled) {
      this.opening += 1;
      this.openHistory(enabled);
    }
    if (!was || was.userId !== userId) {
      this.offLive();
      this.offLive = this.deps.bus.subscribe("ai.message-created", (p) => {
        if (!isRecord(p) || p.userId !== userId || !isBackendMessage(p.message)) return;
        const msg = fromBackendMessage(p.message);
        const cur = this.state.messages;
        if (!cur.some((m) => m.serverId !== undefined && String(m.serverId) === String(msg.serverId)))
          this.patch({ messages: [...cur, msg] });
      });
    }
  }

  private requireLogin(): void {
    this.options.onRequireLogin();
  }

  private openHistory(enabled: boolean): void {
    if (!enabled) {
      if (this.state.historyLoading) this.patch({ historyLoading: false });
      return;
    }
    const n = this.opening;
    const live = () => n === this.opening;
    this.historyBusy = true;
    this.patch({ historyLoading: true });
    this.deps.api
      .fetchHistory(undefined, HISTORY_PAGE)
      .then((reply) => {
        if (!live()) return;
        this.patch({ messages: mergeHistory(this.state.messages, pageOf(reply)), hasMore: reply?.has_more === true });
      })
      // A 401 has ended the session, and the App remounts the panel for the signed-out user at once: the prompt
      // must come even when this panel is already gone.
      .catch((e: unknown) => {
        if (e instanceof AiApiError && e.status === 401) this.requireLogin();
      })
      .finally(() => {
        if (!live()) return;
        this.historyBusy = false;
        this.patch({ historyLoading: false });
      });
  }

  private change(id: string, change: (m: AiChatMessage) => Partial<AiChatMessage>): void {
    this.patch({ messages: this.state.messages.map((m) => (m.id === id ? { ...m, ...change(m) } : m)) });
  }

  send = async (raw: string, briefing?: AiBriefingReference, stock?: AiStockReference): Promise<void> => {
    const text = raw.trim();
    if (!this.options.enabled) return this.requireLogin();
    if (text === "" || text.length > AI_QUESTION_MAX || this.inFlight !== null) return;
    const api = this.deps.api;
    const now = api.now();
    const createdAt = new Date(now).toISOString();
    const placeholderId = localMessageId("assistant", now);
    const placeholder: AiChatMessage = {
      id: placeholderId,
      role: "assistant",
      content: "",
      status: "pending",
      createdAt,
      retryPrompt: text,
    };
    if (stock) placeholder.retryStock = stock;
    if (briefing) placeholder.briefing = briefing;
    const question: AiChatMessage = {
      id: localMessageId("user", now),
      role: "user",
      content: text,
      status: "done",
      createdAt,
    };
    this.patch({ messages: [...this.state.messages, question, placeholder], requestState: "sending" });
    const ctrl = new AbortController();
    this.controller = ctrl;
    this.inFlight = placeholderId;
    this.stopped = null;
    const started = api.monotonic();
    const refs = this.options.stockReferences;
    const references = stock ? [stock, ...refs.filter((r) => r.code !== stock.code)] : refs;
    const target = stock ?? resolveQuestionStock(text, references);
    const sentStock = target && target.instrumentType === "stock" ? target : undefined;
    try {
      const marketData = await api.collect(text, references);
      if (ctrl.signal.aborted) return;
      await api.stream(
        text,
        briefing,
        marketData,
        sentStock,
        {
          onDelta: (delta) => {
            if (delta === "" || this.inFlight !== placeholderId) return;
            this.patch({ requestState: "streaming" });
            this.change(placeholderId, (m) => ({ content: m.content + delta, status: "streaming" }));
          },
          onComplete: (c) => {
            if (this.inFlight !== placeholderId) return;
            const structured = c.status === "done" ? parseStructuredAnswer(c.content) : undefined;
            this.change(placeholderId, () => ({ content: c.content, serverId: c.id, status: c.status, structured }));
            this.options.onCompleted?.(String(c.id), Math.round(api.monotonic() - started));
          },
        },
        ctrl.signal,
      );
    } catch (e) {
      const aborted = ctrl.signal.aborted || (e instanceof Error && e.name === "AbortError");
      if (!aborted && this.stopped !== placeholderId) {
        const failure = e instanceof AiApiError ? e.backendMessage : undefined;
        this.change(placeholderId, () => ({ content: "", status: "error", ...(failure ? { failure } : {}) }));
      }
      // As for the history: the unmount that follows the ended session aborts this answer, and the prompt still comes.
      if (e instanceof AiApiError && e.status === 401) this.requireLogin();
    } finally {
      if (this.inFlight === placeholderId) {
        this.controller = null;
        this.inFlight = null;
        this.patch({ requestState: "idle" });
      }
    }
  };

  // Stops the answer in flight, keeping its text.
  stopAnswer = (): void => {
    const id = this.inFlight;
    if (id === null) return;
    this.stopped = id;
    this.change(id, () => ({ status: "stopped" }));
    this.controller?.abort();
    this.controller = null;
    this.inFlight = null;
    this.patch({ requestState: "idle" });
  };

  retry = (message: AiChatMessage): void => {
    if (message.retryPrompt !== undefined) void this.send(message.retryPrompt, message.briefing, message.retryStock);
  };

  loadEarlier = async (): Promise<void> => {
    if (!this.options.enabled || this.historyBusy || !this.state.hasMore) return;
    const oldest = this.state.messages.find((m) => m.serverId !== undefined);
    if (!oldest) {
      this.patch({ hasMore: false });
      return;
    }
    this.historyBusy = true;
    this.patch({ historyLoading: true });
    try {
      const reply = await this.deps.api.fetchHistory(oldest.serverId, HISTORY_PAGE);
      const cur = this.state.messages;
      const listed = new Set(cur.map(keyOf));
      this.patch({
        messages: [...pageOf(reply).filter((m) => !listed.has(keyOf(m))), ...cur],
        hasMore: reply?.has_more === true,
      });
    } catch {
      // the list stays as it is
    } finally {
      this.historyBusy = false;
      this.patch({ historyLoading: false });
    }
  };
}
