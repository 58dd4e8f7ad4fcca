import { afterEach, describe, expect, it, vi } from "vitest";
import type { BriefingsApi } from "./briefings";
import { BriefingsStore } from "./briefingsStore";

function setup() {
  const replies: [string, (reply: { briefings?: unknown }) => void, (e: unknown) => void][] = [];
  const api: BriefingsApi = {
    fetch: (day) => new Promise((resolve, reject) => replies.push([day, resolve, reject])),
    markRead: async () => undefined,
    now: () => new Date(2026, 2, 4, 10, 0).getTime(),
  };
  return { store: new BriefingsStore(api), replies };
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const today = (slot: string, unread = true) => ({ briefings: [{ day: "2026-03-04", slot, unread }] });

afterEach(() => vi.useRealTimers());

describe("briefings store", () => {
  it("drops a list that arrives after the user changed, and ends no loading mark of the new user", async () => {
    const { store, replies } = setup();
    store.follow("u1");
    store.loadFirst();
    store.follow("u2");
    store.loadFirst();
    replies[0][1](today("am"));
    await settle();
    expect(store.getState()).toEqual({ briefings: [], loading: true });
    replies[1][1](today("pm"));
    await settle();
    expect(store.getState().briefings.map((b) => b.slot)).toEqual(["pm"]);
    expect(store.getState().loading).toBe(false);
  });

  it("a failed reload keeps the old list; signed out the list empties and nothing loads", async () => {
    const { store, replies } = setup();
    store.follow("u1");
    store.loadFirst();
    replies[0][1](today("am"));
    await settle();
    void store.reload();
    replies[1][2](new Error("down"));
    await settle();
    expect(store.getState()).toMatchObject({ loading: false, briefings: [expect.objectContaining({ slot: "am" })] });
    await store.markRead("2026-03-04", "am");
    expect(store.getState().briefings[0].unread).toBe(false);
    store.follow(null);
    await store.reload();
    expect([store.getState(), replies.length]).toEqual([{ briefings: [], loading: false }, 2]);
  });

  it("polls only while started and the AI view shows; started again, the user shown loads afresh", async () => {
    vi.useFakeTimers();
    const { store, replies } = setup();
    const answer = async () => {
      for (const [, resolve] of replies.splice(0)) resolve(today("am"));
      await vi.advanceTimersByTimeAsync(0);
    };
    store.show(true, "u1");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(replies).toHaveLength(0);
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(replies.map(([day]) => day)).toEqual(["2026-03-04"]);
    await answer();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(replies).toHaveLength(1);
    await answer();
    store.show(false, "u1");
    await vi.advanceTimersByTimeAsync(180_000);
    expect(replies).toHaveLength(0);
    expect(store.getState().briefings).toHaveLength(1);

    store.stop();
    store.start();
    expect(store.getState()).toEqual({ briefings: [], loading: false });
    await vi.advanceTimersByTimeAsync(0);
    expect([replies.length, store.getState().loading]).toEqual([1, true]);
    await answer();
    store.stop();
    store.show(true, "u1");
    await vi.advanceTimersByTimeAsync(180_000);
    expect(replies).toHaveLength(0);
  });
});
