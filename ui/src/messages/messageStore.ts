// The message centre's store: the signed-in user's messages, the unread count (polled while the store runs), the
// paged list under a load counter, and read marks for displayed messages (an id is never in two marks at once).
import { isPositiveId } from "../core/guards";
import { createPoller, type Poller } from "../core/poller";
import { Store } from "../core/store";
import type { Message, MessagePage } from "./messageApi";

// The unread count is asked at once and every 60 s while the window shows.
export const UNREAD_POLL_MS = 60_000;

export interface MessageApi {
  fetchPage: (cursor?: string | null) => Promise<MessagePage>;
  fetchUnread: () => Promise<number>;
  markRead: (ids: number[]) => Promise<{ marked: number; read_at: string }>;
}

export interface CenterState {
  messages: Message[];
  loading: boolean;
  loadingMore: boolean;
  loaded: boolean;
  hasMore: boolean;
  nextCursor: string | null;
  error: string | null;
}

export const EMPTY_CENTER: CenterState = {
  messages: [],
  loading: false,
  loadingMore: false,
  loaded: false,
  hasMore: false,
  nextCursor: null,
  error: null,
};

const messageOf = (e: unknown, fallback: string) => {
  const m = (e as { message?: unknown })?.message;
  return typeof m === "string" && m !== "" ? m : fallback;
};

export interface MessageStoreState extends CenterState {
  unreadCount: number;
  // The identity the state belongs to.
  owner: string | null;
}

// The message centre of the followed identity. Loads of the list share one counter: a reply of an older load, or
// of another identity, is dropped. While it runs, the unread count of the identity followed while enabled is polled
// (at once, then every 60 s while the window shows; a window shown again asks at once).
export class MessageStore extends Store<MessageStoreState> {
  private identity: string | null = null;
  private enabled = false;
  private counter = 0;
  private inFlight = new Set<number>();
  private running = false;
  // The unread count's poll of the identity followed, while the store runs.
  private poller: Poller | null = null;

  constructor(private readonly api: MessageApi) {
    super({ ...EMPTY_CENTER, unreadCount: 0, owner: null });
  }

  start(): void {
    this.running = true;
    this.repoll();
  }

  stop(): void {
    this.running = false;
    this.poller?.dispose();
    this.poller = null;
  }

  // A new identity starts from an empty centre; a change of identity or of `enabled` starts the poll afresh.
  follow(enabled: boolean, identity: string | null): void {
    const changed = enabled !== this.enabled || identity !== this.identity;
    this.enabled = enabled;
    if (this.identity !== identity || this.state.owner !== identity) {
      this.identity = identity;
      this.counter += 1;
      this.inFlight = new Set();
      this.patch({ ...EMPTY_CENTER, unreadCount: 0, owner: identity });
    }
    if (changed && this.running) this.repoll();
  }

  private repoll(): void {
    this.poller?.dispose();
    this.poller = null;
    if (!this.enabled || !this.identity) {
      this.clearUnreadCount();
      return;
    }
    this.poller = createPoller({ every: UNREAD_POLL_MS, first: "now", whileHidden: "pause", onShown: "runOnce" }, () =>
      this.refreshUnreadCount(),
    );
  }

  refreshUnreadCount = async (): Promise<void> => {
    const u = this.identity;
    if (!this.enabled || !u) {
      this.patch({ unreadCount: 0 });
      return;
    }
    const n = this.counter;
    try {
      const count = await this.api.fetchUnread();
      if (this.identity === u && this.counter === n) this.patch({ unreadCount: count });
    } catch {
      // the count stays
    }
  };

  clearUnreadCount(): void {
    this.patch({ unreadCount: 0 });
  }

  loadInitial = async (): Promise<void> => {
    const u = this.identity;
    if (!this.enabled || !u) return;
    const n = ++this.counter;
    this.patch({ loading: true, loadingMore: false, error: null });
    try {
      const page = await this.api.fetchPage(null);
      if (this.identity !== u || this.counter !== n) return;
      this.patch({
        messages: page.messages,
        loading: false,
        loaded: true,
        hasMore: page.hasMore,
        nextCursor: page.nextCursor,
        error: null,
      });
    } catch (e) {
      if (this.identity !== u || this.counter !== n) return;
      this.patch({ loading: false, loaded: true, error: messageOf(e, "消息加载失败") });
    }
  };

  loadMore = async (): Promise<void> => {
    const u = this.identity;
    const s = this.state;
    if (!this.enabled || !u || !s.hasMore || !s.nextCursor || s.loading || s.loadingMore) return;
    const n = this.counter;
    this.patch({ loadingMore: true, error: null });
    try {
      const page = await this.api.fetchPage(s.nextCursor);
      if (this.identity !== u || this.counter !== n) return;
      const list = this.state.messages;
      const ids = new Set(list.map((m) => m.id));
      this.patch({
        messages: [...list, ...page.messages.filter((m) => !ids.has(m.id))],
        loadingMore: false,
        hasMore: page.hasMore,
        nextCursor: page.nextCursor,
      });
    } catch (e) {
      if (this.identity !== u || this.counter !== n) return;
      this.patch({ loadingMore: false, error: messageOf(e, "更多消息加载失败") });
    }
  };

  // An id is never in two marks at once.
  markDisplayedRead = async (ids: readonly unknown[]): Promise<void> => {
    const u = this.identity;
    if (!this.enabled || !u) return;
    const unread = new Set(this.state.messages.filter((m) => m.unread).map((m) => m.id));
    const flight = this.inFlight;
    const wanted = [...new Set(ids.filter(isPositiveId))].filter((id) => unread.has(id) && !flight.has(id));
    if (wanted.length === 0) return;
    for (const id of wanted) flight.add(id);
    try {
      const reply = await this.api.markRead(wanted);
      if (this.identity !== u) return;
      const marked = new Set(wanted);
      this.patch({
        messages: this.state.messages.map((m) =>
          marked.has(m.id) ? { ...m, unread: false, read_at: reply.read_at } : m,
        ),
      });
      await this.refreshUnreadCount();
    } catch {
      // stays unread
    } finally {
      for (const id of wanted) flight.delete(id);
    }
  };
}
