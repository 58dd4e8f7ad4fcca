import { afterEach, describe, expect, it, vi } from "vitest";
import type { Message, MessagePage } from "./messageApi";
import { MessageStore, type MessageApi } from "./messageStore";

const msg = (id: number, unread = true): Message => ({
  id,
  kind: "notice",
  title: `t${id}`,
  body: "b",
  created_at: "2026-03-05T01:05:00Z",
  link_url: null,
  read_at: null,
  unread,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

function setup() {
  const pages: ((p: MessagePage) => void)[] = [];
  const marks: number[][] = [];
  let release: () => void = () => undefined;
  const api: MessageApi = {
    fetchPage: () => new Promise((resolve) => pages.push(resolve)),
    fetchUnread: async () => 4,
    markRead: (ids) => (
      marks.push(ids),
      new Promise((resolve) => (release = () => resolve({ marked: ids.length, read_at: "x" })))
    ),
  };
  const store = new MessageStore(api);
  store.follow(true, "u1");
  return { store, pages, marks, release: () => release() };
}

afterEach(() => vi.useRealTimers());

describe("message store", () => {
  it("a page that arrives after the identity changed is dropped and the centre starts empty", async () => {
    const s = setup();
    void s.store.loadInitial();
    await s.store.refreshUnreadCount();
    expect(s.store.getState()).toMatchObject({ loading: true, unreadCount: 4, owner: "u1" });
    s.store.follow(true, "u2");
    s.pages[0]({ messages: [msg(1)], hasMore: false, nextCursor: null });
    await settle();
    expect(s.store.getState()).toMatchObject({ messages: [], loading: false, unreadCount: 0, owner: "u2" });
  });

  it("an id is never in two read marks at once", async () => {
    const s = setup();
    void s.store.loadInitial();
    s.pages[0]({ messages: [msg(1), msg(2), msg(3, false)], hasMore: false, nextCursor: null });
    await settle();
    const first = s.store.markDisplayedRead([1, 2, 3]);
    void s.store.markDisplayedRead([1, 2]);
    s.release();
    await first;
    await s.store.markDisplayedRead([1, 2]);
    expect(s.marks).toEqual([[1, 2]]);
    expect(s.store.getState().messages.map((m) => m.unread)).toEqual([false, false, false]);
  });

  it("polls the unread count while started: at once, every 60 s, at once for a new identity; disabled it is 0", async () => {
    vi.useFakeTimers();
    let asked = 0;
    const store = new MessageStore({
      fetchPage: async () => ({ messages: [], hasMore: false, nextCursor: null }),
      fetchUnread: async () => ++asked,
      markRead: async () => ({ marked: 0, read_at: "x" }),
    });
    store.follow(true, "u1");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(asked).toBe(0);
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect([asked, store.getState().unreadCount]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(asked).toBe(2);
    store.follow(true, "u2");
    await vi.advanceTimersByTimeAsync(0);
    expect([asked, store.getState().unreadCount]).toEqual([3, 3]);
    store.follow(false, "u2");
    await vi.advanceTimersByTimeAsync(120_000);
    expect([asked, store.getState().unreadCount]).toEqual([3, 0]);
    store.follow(true, "u2");
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(4);
    store.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(asked).toBe(4);
  });
});
