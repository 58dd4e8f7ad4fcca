import { useEffect } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { parseAShareCode, type AssetKey } from "../market/identity";
import { MemoryStorage } from "../testing/memoryStorage";
import { flush, renderHook } from "../testing/render";
import { toWatchlistEntry } from "./cloudProtocol";
import { WatchlistStore } from "./store";
import { useStocks } from "./useStocks";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function setup() {
  const storage = new MemoryStorage();
  const server = [toWatchlistEntry(parseAShareCode("600519")!, false, 0)];
  const fetchQuotes = vi.fn(async (assets: AssetKey[]) =>
    assets.map((a) => ({
      ...a,
      code: a.symbol,
      name: "贵州茅台",
      price: 1700,
      change: 12,
      changePercent: 0.7,
      open: null,
      high: null,
      low: null,
      preClose: 1688,
      volume: null,
      amount: null,
      turnoverRate: null,
      quoteTime: "",
      source: "kiln-eastmoney",
      isStale: false,
    })),
  );
  const deps = {
    storage: () => storage,
    now: () => Date.now(),
    keepQuotes: () => undefined,
    fetchQuotes,
    isRegularSession: () => false,
    createTransport: () => ({
      get: async () => ({ codes: server, updated_at: "v1" }),
      put: async () => ({ conflict: false as const, snapshot: { codes: server, updated_at: "v2" } }),
    }),
    trackEvent: vi.fn(),
    trackWatchlistAdd: vi.fn(),
  };
  return { fetchQuotes, store: new WatchlistStore(deps) };
}

it("follows the account state: cloud sync ready only for the signed-in user whose first sync completed", async () => {
  const { fetchQuotes, store } = setup();
  const hook = await renderHook(
    ({ user, token, loading }: { user: string | null; token: string | null; loading: boolean }) =>
      useStocks(user, token, loading, store),
    { user: null as string | null, token: null as string | null, loading: true },
  );
  expect(hook.result.current.stocks).toHaveLength(10);
  expect(hook.result.current.loading).toBe(true);
  expect(fetchQuotes).not.toHaveBeenCalled();

  await hook.rerender({ user: "u1", token: "t1", loading: false });
  await flush();
  expect(hook.result.current.cloudSyncReady).toBe(true);
  expect(hook.result.current.stocks.map((r) => [r.code, r.price])).toEqual([["600519", 1700]]);
  expect(hook.result.current.usingMock).toBe(false);

  await hook.rerender({ user: "u1", token: "t1", loading: true });
  expect(hook.result.current.cloudSyncReady).toBe(false);
  await hook.rerender({ user: null, token: null, loading: false });
  await flush();
  expect(hook.result.current.cloudSyncReady).toBe(false);
  expect(hook.result.current.stocks).toHaveLength(10);
  expect(hook.result.current.addStock("300750")).toBe(true);
  await hook.unmount();
  const calls = fetchQuotes.mock.calls.length;
  await vi.advanceTimersByTimeAsync(120_000);
  expect(fetchQuotes.mock.calls.length).toBe(calls);
});

it("polls quotes only while someone is signed in; signed out the rows are quoted once at load", async () => {
  const { fetchQuotes, store } = setup();
  const hook = await renderHook(
    ({ user, token, loading }: { user: string | null; token: string | null; loading: boolean }) =>
      useStocks(user, token, loading, store),
    { user: null as string | null, token: null as string | null, loading: false },
  );
  await flush();
  expect(fetchQuotes).toHaveBeenCalledTimes(1);
  await vi.advanceTimersByTimeAsync(120_000);
  expect(fetchQuotes).toHaveBeenCalledTimes(1);

  await hook.rerender({ user: "u1", token: "t1", loading: false });
  await flush();
  const signedIn = fetchQuotes.mock.calls.length;
  await vi.advanceTimersByTimeAsync(30_000);
  expect(fetchQuotes.mock.calls.length).toBe(signedIn + 1);
  await vi.advanceTimersByTimeAsync(30_000);
  expect(fetchQuotes.mock.calls.length).toBe(signedIn + 2);

  await hook.rerender({ user: null, token: null, loading: false });
  await flush();
  const signedOut = fetchQuotes.mock.calls.length;
  await vi.advanceTimersByTimeAsync(120_000);
  expect(fetchQuotes.mock.calls.length).toBe(signedOut);
  await hook.unmount();
});

it("hands no rows of another account state to the effects of the render in which the account state changed", async () => {
  const { store } = setup();
  const seen: string[] = [];
  const hook = await renderHook(
    ({ user, token, loading }: { user: string | null; token: string | null; loading: boolean }) => {
      const result = useStocks(user, token, loading, store);
      const text = `${user ?? "-"}:${result.loading ? "loading" : "shown"}:${result.stocks.map((r) => r.code).join()}`;
      useEffect(() => void seen.push(text), [text]);
      return result;
    },
    { user: null as string | null, token: null as string | null, loading: true },
  );
  await hook.rerender({ user: "u1", token: "t1", loading: false });
  await flush();
  // The ten built-in rows of the account-loading state never reach the signed-in user's effects, nor does an
  // empty list that is not the user's: the load, then the user's list once.
  expect(seen.filter((t) => t.startsWith("u1:"))).toEqual(["u1:loading:", "u1:loading:600519", "u1:shown:600519"]);
  await hook.unmount();
});
