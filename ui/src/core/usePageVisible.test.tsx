import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { AlertService } from "../alerts/AlertService";
import { useAlertPipeline } from "../alerts/useAlertPipeline";
import { AnomalyStore } from "../feeds/anomalyStore";
import { BriefingsStore } from "../feeds/briefingsStore";
import { useAnomalyAlerts } from "../feeds/useAnomalyAlerts";
import { useBriefings } from "../feeds/useBriefings";
import { useMarketIndices, type IndexDeps } from "../market/indices";
import { MessageStore } from "../messages/messageStore";
import { useMessageCenter } from "../messages/useMessageCenter";
import { flush, renderHook } from "../testing/render";
import { createEventBus } from "./eventBus";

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
        keepQuotes: () => undefined,
        storage: () => null,
        now: () => Date.now(),
        monotonic: () => performance.now(),
        memory: { current: null },
      };
      return () => useMarketIndices(true, deps);
    },
  ],
  [
    "the unread message count",
    60_000,
    (fetch) => {
      const api = {
        fetchPage: async () => ({ messages: [], next_cursor: null }),
        fetchUnread: async () => (fetch(), 0),
        markRead: vi.fn(),
      };
      const store = new MessageStore(api as never);
      return () => useMessageCenter(true, "u1", store);
    },
  ],
  [
    "the briefings of the AI view",
    60_000,
    (fetch) => {
      const api = {
        fetch: async () => (fetch(), { briefings: [{ day: "2026-01-10", slot: "am", unread: false }] }),
        markRead: vi.fn(),
        now: () => Date.now(),
      };
      const store = new BriefingsStore(api);
      return () => useBriefings(true, "u1", store);
    },
  ],
];

it.each(POLLERS)(
  "%s pauses while the window is hidden and loads at once when it shows again",
  async (_name, interval, make) => {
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
  },
);

// Each poller that does its work whether anyone looks or not: how to start it with a counted run, and its interval.
const BACKGROUND: Array<[string, number, (run: () => void) => () => unknown]> = [
  [
    "the anomaly feed",
    60_000,
    (run) => {
      const api = {
        fetch: async () => (run(), { alerts: [], has_more: false, next_before: null, since_day: "2026-01-10" }),
        markRead: vi.fn(),
        notify: vi.fn(),
        now: () => Date.now(),
      };
      const options = { enabled: true, active: false, identityKey: "u1", historyDays: 30, notificationsEnabled: false };
      const store = new AnomalyStore(api);
      return () => useAnomalyAlerts(options, store);
    },
  ],
  [
    "the alert outbox's flush",
    30_000,
    (run) => {
      const service = { start: async () => undefined, stop: () => undefined } as unknown as AlertService;
      const deps = {
        bus: createEventBus(),
        service,
        outbox: { enqueue: async () => undefined, flush: async () => run() },
      };
      return () => useAlertPipeline({ userId: "u1", needsBinding: false }, deps);
    },
  ],
];

it.each(BACKGROUND)(
  "%s keeps its pace while the window is hidden and stops when unmounted",
  async (_name, interval, make) => {
    let runs = 0;
    const hook = make(() => void runs++);
    const h = await renderHook(() => hook(), {});
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(runs).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(interval)));
    expect(runs).toBe(2);

    await setHidden(true);
    await act(async () => void (await vi.advanceTimersByTimeAsync(interval * 3)));
    expect(runs).toBe(5);
    // Shown again there is nothing to catch up.
    await setHidden(false);
    await flush();
    expect(runs).toBe(5);

    await h.unmount();
    await act(async () => void (await vi.advanceTimersByTimeAsync(interval * 3)));
    expect(runs).toBe(5);
  },
);
