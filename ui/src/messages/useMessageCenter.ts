// The signed-in user's messages: the unread count (at once and every 60 s), the paged list under a load counter,
// and read marks for displayed messages (an id is never in two marks at once).
import { useCallback, useEffect, useRef, useState } from "react";
import { usePageVisible } from "../core/usePageVisible";
import { fetchMessages, fetchUnreadMessageCount, markMessagesRead, type Message, type MessagePage } from "./messageApi";

export const UNREAD_POLL_MS = 60_000;

export interface MessageApi {
  fetchPage: (cursor?: string | null) => Promise<MessagePage>;
  fetchUnread: () => Promise<number>;
  markRead: (ids: number[]) => Promise<{ marked: number; read_at: string }>;
}

const defaultApi: MessageApi = { fetchPage: fetchMessages, fetchUnread: fetchUnreadMessageCount, markRead: markMessagesRead };

interface CenterState {
  messages: Message[];
  loading: boolean;
  loadingMore: boolean;
  loaded: boolean;
  hasMore: boolean;
  nextCursor: string | null;
  error: string | null;
}

const EMPTY: CenterState = { messages: [], loading: false, loadingMore: false, loaded: false, hasMore: false, nextCursor: null, error: null };

export interface MessageCenterState extends CenterState {
  unreadCount: number;
  loadInitial(): Promise<void>;
  loadMore(): Promise<void>;
  refreshUnreadCount(): Promise<void>;
  markDisplayedRead(ids: readonly unknown[]): Promise<void>;
}

const messageOf = (e: unknown, fallback: string) => {
  const m = (e as { message?: unknown })?.message;
  return typeof m === "string" && m !== "" ? m : fallback;
};
const isId = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v > 0;

export function useMessageCenter(enabled: boolean, identity: string | null, api: MessageApi = defaultApi): MessageCenterState {
  const [state, setState] = useState<CenterState>(EMPTY);
  const [unreadCount, setUnreadCount] = useState(0);
  const apiRef = useRef(api);
  apiRef.current = api;
  const idRef = useRef<string | null>(null);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const counter = useRef(0);
  const list = useRef<Message[]>([]);
  const inFlight = useRef(new Set<number>());
  const stateRef = useRef(state);
  stateRef.current = state;

  // A new identity is applied before anything else of the render.
  if (idRef.current !== identity) {
    idRef.current = identity;
    counter.current += 1;
    list.current = [];
    inFlight.current = new Set();
  }
  const [shownIdentity, setShownIdentity] = useState(identity);
  if (shownIdentity !== identity) {
    setShownIdentity(identity);
    setState(EMPTY);
    setUnreadCount(0);
  }

  const put = (next: CenterState) => {
    list.current = next.messages;
    stateRef.current = next;
    setState(next);
  };
  const patch = (p: Partial<CenterState>) => put({ ...stateRef.current, ...p });

  const refreshUnreadCount = useCallback(async () => {
    const u = idRef.current;
    if (!enabledRef.current || !u) {
      setUnreadCount(0);
      return;
    }
    const n = counter.current;
    try {
      const count = await apiRef.current.fetchUnread();
      if (idRef.current === u && counter.current === n) setUnreadCount(count);
    } catch {
      // the count stays
    }
  }, []);

  // The unread count is polled while the window shows; a window shown again asks at once.
  const visible = usePageVisible();
  useEffect(() => {
    if (!enabled || !identity) {
      setUnreadCount(0);
      return;
    }
    if (!visible) return;
    void refreshUnreadCount();
    const timer = setInterval(() => void refreshUnreadCount(), UNREAD_POLL_MS);
    return () => clearInterval(timer);
  }, [enabled, identity, visible, refreshUnreadCount]);

  const loadInitial = useCallback(async () => {
    const u = idRef.current;
    if (!enabledRef.current || !u) return;
    const n = ++counter.current;
    patch({ loading: true, loadingMore: false, error: null });
    try {
      const page = await apiRef.current.fetchPage(null);
      if (idRef.current !== u || counter.current !== n) return;
      put({ ...stateRef.current, messages: page.messages, loading: false, loaded: true, hasMore: page.hasMore, nextCursor: page.nextCursor, error: null });
    } catch (e) {
      if (idRef.current !== u || counter.current !== n) return;
      patch({ loading: false, loaded: true, error: messageOf(e, "消息加载失败") });
    }
  }, []);

  const loadMore = useCallback(async () => {
    const u = idRef.current;
    const s = stateRef.current;
    if (!enabledRef.current || !u || !s.hasMore || !s.nextCursor || s.loading || s.loadingMore) return;
    const n = counter.current;
    patch({ loadingMore: true, error: null });
    try {
      const page = await apiRef.current.fetchPage(s.nextCursor);
      if (idRef.current !== u || counter.current !== n) return;
      const ids = new Set(list.current.map((m) => m.id));
      put({
        ...stateRef.current,
        messages: [...list.current, ...page.messages.filter((m) => !ids.has(m.id))],
        loadingMore: false,
        hasMore: page.hasMore,
        nextCursor: page.nextCursor,
      });
    } catch (e) {
      if (idRef.current !== u || counter.current !== n) return;
      patch({ loadingMore: false, error: messageOf(e, "更多消息加载失败") });
    }
  }, []);

  const markDisplayedRead = useCallback(
    async (ids: readonly unknown[]) => {
      const u = idRef.current;
      if (!enabledRef.current || !u) return;
      const unread = new Set(list.current.filter((m) => m.unread).map((m) => m.id));
      const flight = inFlight.current;
      const wanted = [...new Set(ids.filter(isId))].filter((id) => unread.has(id) && !flight.has(id));
      if (wanted.length === 0) return;
      for (const id of wanted) flight.add(id);
      try {
        const reply = await apiRef.current.markRead(wanted);
        if (idRef.current !== u) return;
        const marked = new Set(wanted);
        patch({ messages: list.current.map((m) => (marked.has(m.id) ? { ...m, unread: false, read_at: reply.read_at } : m)) });
        await refreshUnreadCount();
      } catch {
        // stays unread
      } finally {
        for (const id of wanted) flight.delete(id);
      }
    },
    [refreshUnreadCount],
  );

  return { ...state, unreadCount, loadInitial, loadMore, refreshUnreadCount, markDisplayedRead };
}
