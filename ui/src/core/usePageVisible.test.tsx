import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useBriefings } from "../feeds/briefings";
import { useMarketIndices, type IndexDeps } from "../market/indices";
import { useMessageCenter } from "../messages/useMessageCenter";
import { flush, renderHook } from "../testing/render";

let hidden = false;
const setHidden = (value: boolean) =>
  act(async () => {
    hidden = value;
    document.dispatchEvent(new Event("visibilitychange"));
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 0, 10, 2, 0, 0)); // a Saturday: the index bar polls every 30 s
  hidden = false;
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Each poller that only refreshes what the window shows: how to start it with a counted fetch, and its interval.
const POLLERS: Array<[string, number, (fetch: () => void) => () => unknown]> = [
  [
    "the index bar",
    30_000,
    (fetch) => {
      const deps: IndexDeps = {
        fetchQuotes: async () => (fetch(), []),
        storage: () => null,
        now: () => Date.now(),
        memory: { current: null },
      };
      return () => useMarketIndices(true, deps);
    },
  ],
  [
    "the unread message count",
    60_000,
    (fetch) => {
      const api = { fetchPage: async () => ({ messages: [], next_cursor: null }), fetchUnread: async () => (fetch(), 0), markRead: vi.fn() };
      return () => useMessageCenter(true, "u1", api as never);
    },
  ],
  [
    "the briefings of the AI view",
    60_000,
    (fetch) => {
      const api = { fetch: async () => (fetch(), { briefings: [{ day: "2026-01-10", slot: "am", unread: false }] }), markRead: vi.fn(), now: () => Date.now() };
      return () => useBriefings(true, "u1", api);
    },
  ],
];

it.each(POLLERS)("%s pauses while the window is hidden and loads at once when it shows again", async (_name, interval, make) => {
  let fetches = 0;
  const hook = make(() => void fetches++);
  const h = await renderHook(() => hook(), {});
  await flush();
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  const start = fetches;
  expect(start).toBeGreaterThanOrEqual(1);
  await act(async () => void (await vi.advanceTimersByTimeAsync(interval)));
  expect(fetches).toBe(start + 1);

  await setHidden(true);
  await act(async () => void (await vi.advanceTimersByTimeAsync(interval * 10)));
  expect(fetches).toBe(start + 1);

  await setHidden(false);
  await flush();
  expect(fetches).toBe(start + 2);
  await act(async () => void (await vi.advanceTimersByTimeAsync(interval)));
  expect(fetches).toBe(start + 3);
  await h.unmount();
  await act(async () => void (await vi.advanceTimersByTimeAsync(interval * 3)));
  expect(fetches).toBe(start + 3);
});
