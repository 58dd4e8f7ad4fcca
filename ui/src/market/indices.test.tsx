import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ServicesProvider } from "../core/servicesContext";
import { click, flush, render, renderHook } from "../testing/render";
import { MemoryStorage } from "../testing/memoryStorage";
import { MarketGateway, quoteSourcesFor } from "./gateway";
import type { AssetKey } from "./identity";
import {
  INDEX_STORE_SPACING_MS,
  browserIndexDeps,
  MARKET_INDICES_KEY,
  useMarketIndices,
  type IndexDeps,
  type IndexValue,
} from "./indices";
import type { GatewayQuote } from "./quoteChecks";
import { MOCK_DOT_LABEL, MOCK_DOT_TITLE, StatusBar } from "./StatusBar";

// Wednesday 10:00 and Saturday 10:00 in Beijing.
const WEDNESDAY = Date.parse("2026-03-04T10:00:00+08:00");
const SATURDAY = Date.parse("2026-03-07T10:00:00+08:00");

const quote = (code: string, price: number | null, changePercent: number | null) =>
  ({ code, price, changePercent }) as unknown as GatewayQuote;
const ALL_FIVE = [
  quote("000001", 3300.123, 0.52),
  quote("399001", 10500, -1.3),
  quote("399006", 2100, 0),
  quote("000688", 980.5, null),
  quote("899050", 1200, 2),
];

function deps(fetch: IndexDeps["fetchQuotes"], storage = new MemoryStorage()) {
  const calls: string[][] = [];
  const d: IndexDeps = {
    fetchQuotes: (ids) => {
      calls.push(ids);
      return fetch(ids);
    },
    keepQuotes: () => undefined,
    storage: () => storage as unknown as Storage,
    now: () => Date.now(),
    monotonic: () => performance.now(),
    memory: { current: null },
  };
  return { d, calls, storage };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(WEDNESDAY);
});
afterEach(() => vi.useRealTimers());

const codesOf = (values: IndexValue[]) => values.map((v) => v.code);
const tick = async (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("useMarketIndices", () => {
  it("stores the values for the next start when the indices shown change, and changed values at most every 10 minutes", async () => {
    let k = 0;
    const { d, storage } = deps(async () => ALL_FIVE.map((q) => ({ ...q, price: (q.price as number) + ++k })));
    const writes: number[] = [];
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (key: string, value: string) => {
      if (key === MARKET_INDICES_KEY) writes.push(Date.now() - WEDNESDAY);
      setItem(key, value);
    };
    const { result, unmount } = await renderHook(() => useMarketIndices(true, d), {});
    await flush();
    await tick(INDEX_STORE_SPACING_MS + 3000);
    expect(writes).toEqual([0, INDEX_STORE_SPACING_MS]);
    expect(JSON.parse(storage.getItem(MARKET_INDICES_KEY)!)[0].price).toBeLessThan(result.current[0].price);
    await unmount();
  });

  it("asks for the five indices, shows four when one is missing and five later", async () => {
    let reply = ALL_FIVE.slice(0, 4);
    const { d, calls, storage } = deps(async () => reply);
    const { result, unmount } = await renderHook(() => useMarketIndices(true, d), {});
    await flush();
    expect(calls[0]).toEqual(["sh.000001", "sz.399001", "sz.399006", "sh.000688", "bj.899050"]);
    expect(codesOf(result.current)).toEqual(["000001", "399001", "399006", "000688"]);
    expect(result.current[3]).toEqual({
      label: "科",
      code: "000688",
      name: "科创50",
      price: 980.5,
      changePercent: 0,
      priority: 4,
    });
    reply = ALL_FIVE;
    await tick(3000);
    expect(codesOf(result.current)).toHaveLength(5);
    expect(JSON.parse(storage.getItem(MARKET_INDICES_KEY)!)).toEqual(result.current);
    expect(d.memory.current).toEqual(result.current);
    await unmount();
  });

  it("after a restart with every source failing keeps the newest values it had", async () => {
    const storage = new MemoryStorage();
    let minute = 0;
    let down = false;
    const answer = async ({ assets }: { assets: unknown }) => {
      if (down) throw "东财行情请求超过1200ms";
      // 899050 answers only from the sixth minute on: the list shown changes and is stored at once then.
      return (assets as AssetKey[])
        .filter((a) => a.symbol !== "899050" || minute >= 6)
        .map((a) => ({ market: a.market, code: a.symbol, name: a.symbol, price: 1000 + minute, changePercent: 1 }));
    };
    const gatewayDeps = (): IndexDeps => {
      const gateway = new MarketGateway({
        quoteSources: quoteSourcesFor("auto", {
          isInHost: () => true,
          now: () => Date.now(),
          traceId: () => undefined,
          fetchAssetQuotes: answer,
          searchStocks: async () => [],
        }),
        storage: () => storage as unknown as Storage,
      });
      return { ...browserIndexDeps(gateway), storage: () => storage as unknown as Storage };
    };
    const run1 = gatewayDeps();
    const first = await renderHook(() => useMarketIndices(true, run1), {});
    for (; minute < 7; minute++) await tick(60_000);
    const before = first.result.current.map((v) => `${v.code}=${v.price}`);
    expect(before).toHaveLength(5);
    await first.unmount();
    down = true;
    const run2 = gatewayDeps();
    const next = await renderHook(() => useMarketIndices(true, run2), {});
    await tick(60_000);
    expect(next.result.current.map((v) => `${v.code}=${v.price}`)).toEqual(before);
    await next.unmount();
  });

  it("keeps the stored list when loads fail, give nothing or give no usable price", async () => {
    const storage = new MemoryStorage();
    const stored = [
      { label: "上", code: "000001", name: "上证指数", price: 3000, changePercent: 1, priority: 1 },
      { code: "399001", price: "1", changePercent: 0 },
      { code: 1, price: 1, changePercent: 1 },
      "junk",
    ];
    storage.setItem(MARKET_INDICES_KEY, JSON.stringify(stored));
    const replies: (() => Promise<GatewayQuote[]>)[] = [
      () => Promise.reject(new Error("all failed")),
      async () => [],
      async () => [quote("000001", null, 1)],
    ];
    const { d } = deps(() => replies.shift()!(), storage);
    const { result, unmount } = await renderHook(() => useMarketIndices(true, d), {});
    for (let i = 0; i < 3; i++) {
      await flush();
      expect(result.current).toEqual([stored[0]]);
      await tick(3000);
    }
    await unmount();
  });

  it.each([
    ["unreadable JSON", "{"],
    ["a record instead of a list", "{}"],
  ])("starts empty from %s", async (_name, text) => {
    const storage = new MemoryStorage();
    storage.setItem(MARKET_INDICES_KEY, text);
    const { d } = deps(() => new Promise(() => undefined), storage);
    const { result, unmount } = await renderHook(() => useMarketIndices(true, d), {});
    expect(result.current).toEqual([]);
    await unmount();
  });

  it.each([
    ["in the regular session", 3000, WEDNESDAY],
    ["on Saturday", 30_000, SATURDAY],
  ])("polls %s every %i ms without waiting for a load", async (_name, interval, start) => {
    vi.setSystemTime(start);
    // No load ever finishes.
    const { d, calls } = deps(() => new Promise(() => undefined));
    const { unmount } = await renderHook(() => useMarketIndices(true, d), {});
    expect(calls).toHaveLength(1);
    await tick(interval - 1);
    expect(calls).toHaveLength(1);
    await tick(1);
    expect(calls).toHaveLength(2);
    await tick(interval * 3);
    expect(calls).toHaveLength(5);
    await unmount();
    await tick(interval * 3);
    expect(calls).toHaveLength(5);
  });

  it.each([
    ["the lunch break slows it", "2026-03-04T11:30:54+08:00", [1, 2, 3, 3, 4]],
    ["the afternoon session speeds it up", "2026-03-04T12:59:30+08:00", [1, 1, 1, 3, 4]],
  ])("chooses the delay anew at each step: %s", async (_name, start, counts) => {
    vi.setSystemTime(Date.parse(start));
    const { d, calls } = deps(async () => ALL_FIVE);
    const { unmount } = await renderHook(() => useMarketIndices(true, d), {});
    const seen = [calls.length];
    // Seen at +3 s, +6 s, +35.999 s and +36 s.
    for (const ms of [3000, 3000, 29_999, 1]) {
      await tick(ms);
      seen.push(calls.length);
    }
    expect(seen).toEqual(counts);
    await unmount();
  });

  it("does nothing while disabled, and starts when enabled; the memory copy is the next mount's first value", async () => {
    const { d, calls } = deps(async () => ALL_FIVE);
    const { result, rerender, unmount } = await renderHook(({ on }: { on: boolean }) => useMarketIndices(on, d), {
      on: false,
    });
    await tick(60_000);
    expect([calls.length, result.current]).toEqual([0, []]);
    await rerender({ on: true });
    await flush();
    expect(calls).toHaveLength(1);
    await rerender({ on: false });
    await tick(60_000);
    expect(calls).toHaveLength(1);
    await unmount();
    d.storage = () => null;
    const again = await renderHook(() => useMarketIndices(false, d), {});
    expect(codesOf(again.result.current)).toHaveLength(5);
    await again.unmount();
  });
});

describe("StatusBar", () => {
  it("renders each index with its classes, tooltip and change, and reports clicks", async () => {
    const { d } = deps(async () => ALL_FIVE);
    const clicked: IndexValue[] = [];
    const view = await render(
      <ServicesProvider services={{ indices: d }}>
        <StatusBar isMock={false} onIndexClick={(v) => clicked.push(v)} />
      </ServicesProvider>,
    );
    await flush();
    const footer = view.container.querySelector("footer.status-bar")!;
    expect(footer.hasAttribute("data-tidewell-drag-region")).toBe(true);
    const buttons = [...footer.querySelectorAll("button")];
    expect(buttons.map((b) => [b.className, b.title, b.textContent])).toEqual([
      ["status-index priority-1 idx-up", "上证指数 3300.12", "上+0.52%"],
      ["status-index priority-2 idx-down", "深证成指 10500.00", "深-1.30%"],
      ["status-index priority-3 idx-flat", "创业板指 2100.00", "创0.00%"],
      ["status-index priority-4 idx-flat", "科创50 980.50", "科0.00%"],
      ["status-index priority-5 idx-up", "北证50 1200.00", "北+2.00%"],
    ]);
    expect(footer.querySelector(".status-mock-dot")).toBeNull();
    await click(buttons[1]);
    expect(clicked).toEqual([
      { label: "深", code: "399001", name: "深证成指", price: 10500, changePercent: -1.3, priority: 2 },
    ]);
    await view.unmount();
  });

  it("shows the stale dot after the indices when the watchlist is on cached data, and loads nothing when disabled", async () => {
    const { d, calls } = deps(async () => ALL_FIVE);
    const view = await render(
      <ServicesProvider services={{ indices: d }}>
        <StatusBar isMock enabled={false} />
      </ServicesProvider>,
    );
    await tick(60_000);
    expect(calls).toEqual([]);
    const dot = view.container.querySelector(".status-bar > .status-mock-dot:last-child")!;
    expect([dot.getAttribute("title"), dot.getAttribute("aria-label")]).toEqual([MOCK_DOT_TITLE, MOCK_DOT_LABEL]);
    expect(MOCK_DOT_TITLE).toBe("行情连接异常,当前为缓存数据");
    await view.unmount();
  });
});
