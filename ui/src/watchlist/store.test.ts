import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SourceError, parseAShareCode, type AssetKey } from "../market/identity";
import type { GatewayQuote } from "../market/quoteChecks";
import { MarketGateway, quoteSourcesFor } from "../market/gateway";
import { MemoryStorage } from "../testing/memoryStorage";
import type { WatchlistEntry, WatchlistTransportLike } from "./cloudProtocol";
import { toWatchlistEntry } from "./cloudProtocol";
import type { FetchQuotes } from "./quotes";
import {
  LOCAL_WATCHLIST_KEY,
  QUOTE_PERSIST_SPACING_MS,
  WatchlistStore,
  readWatchlistArchive,
  storedRowOf,
  itemFromStored,
  type WatchlistItem,
} from "./store";

const T0 = Date.UTC(2026, 0, 10, 2, 0, 0); // a Saturday, 10:00 in Beijing
const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u%201";
const LOG_KEY = "tidewell_watchlist_pending_v1:u%201";

const asset = (code: string) => parseAShareCode(code) as AssetKey;
const iso = (t: number) => new Date(t).toISOString();
const entry = (code: string, pinned = false, order = 0) => toWatchlistEntry(asset(code), pinned, order);
const storedRow = (code: string, extra: Record<string, unknown> = {}) =>
  storedRowOf({ ...itemFromStored({ ...asset(code), pinned: false, order: 0 }), ...extra } as WatchlistItem);

function quote(code: string, values: Partial<GatewayQuote> = {}): GatewayQuote {
  return {
    ...asset(code),
    code,
    name: `名${code}`,
    price: 10,
    change: 0.5,
    changePercent: 5,
    open: 9.6,
    high: 10.2,
    low: 9.5,
    preClose: 9.5,
    volume: 1000,
    amount: 10000,
    turnoverRate: 1.2,
    quoteTime: "2026-01-10T02:00:00.000Z",
    source: "kiln-eastmoney",
    isStale: false,
    ...values,
  };
}

// An in-memory cloud list behind the transport's shape.
class FakeCloud {
  codes: WatchlistEntry[] = [];
  updatedAt: string | null = null;
  version = 0;
  gets = 0;
  puts: Array<{ at: number; codes: string[]; updatedAt: string | null }> = [];
  failures: unknown[] = [];
  conflicts: WatchlistEntry[][] = [];
  hold: Promise<void> | null = null;

  transport = (token: string): WatchlistTransportLike => ({
    get: async () => {
      this.gets += 1;
      await this.hold;
      if (this.failures.length) throw this.failures.shift();
      return { codes: structuredClone(this.codes), updated_at: this.updatedAt };
    },
    put: async (entries, updatedAt) => {
      this.puts.push({ at: Date.now(), codes: entries.map((e) => `${e.symbol}${e.pinned ? "p" : ""}`), updatedAt });
      await this.hold;
      if (this.failures.length) throw this.failures.shift();
      if (this.conflicts.length) {
        this.codes = this.conflicts.shift()!;
        this.updatedAt = `v${++this.version}`;
        return { conflict: true, snapshot: { codes: structuredClone(this.codes), updated_at: this.updatedAt } };
      }
      void token;
      this.codes = structuredClone(entries);
      this.updatedAt = `v${++this.version}`;
      return { conflict: false, snapshot: { codes: structuredClone(this.codes), updated_at: this.updatedAt } };
    },
  });
}

function setup(options: { regular?: boolean; fetchQuotes?: FetchQuotes } = {}) {
  const storage = new MemoryStorage();
  const cloud = new FakeCloud();
  const fetchQuotes = vi.fn(async (assets: AssetKey[], _options?: { pacing: "watchlist" }) =>
    assets.map((a) => quote(a.symbol)),
  );
  const trackEvent = vi.fn();
  const trackWatchlistAdd = vi.fn();
  const store = new WatchlistStore({
    storage: () => storage,
    now: () => Date.now(),
    fetchQuotes: options.fetchQuotes ?? fetchQuotes,
    keepQuotes: () => undefined,
    isRegularSession: () => options.regular ?? false,
    createTransport: cloud.transport,
    trackEvent,
    trackWatchlistAdd,
  });
  const codes = () => store.getState().stocks.map((r) => `${r.symbol}${r.pinned ? "p" : ""}`);
  return { storage, cloud, fetchQuotes, trackEvent, trackWatchlistAdd, store, codes };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

// The window's gateway over a host whose native quote command answers with `answer`.
function realGateway(answer: (assets: readonly AssetKey[]) => unknown[], storage = new MemoryStorage()) {
  return new MarketGateway({
    quoteSources: quoteSourcesFor("auto", {
      isInHost: () => true,
      now: () => Date.now(),
      traceId: () => undefined,
      fetchAssetQuotes: async ({ assets }) => answer(assets),
      searchStocks: async () => [],
    }),
    storage: () => storage as unknown as Storage,
  });
}
const nativeQuote = (a: AssetKey, price: number, changePercent: number) => ({
  market: a.market,
  code: a.symbol,
  name: `名${a.symbol}`,
  price,
  changePercent,
  changeAmount: changePercent,
  prevClose: 100,
  quoteTime: "",
  source: "",
});

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("readWatchlistArchive", () => {
  it.each<[string, string | null, string, string | undefined]>([
    ["no value", null, "missing", undefined],
    ["text that is not JSON", "[oops", "malformed", "[useStocks] 自选存档不是合法 JSON，保留原始存档 key=k"],
    ["JSON that is not a list", '{"a":1}', "malformed", "[useStocks] 自选存档不是数组，保留原始存档 key=k"],
    [
      "a row whose code contradicts its symbol",
      '[{"market":"sh","symbol":"600519","code":"600518"}]',
      "malformed",
      "[useStocks] 自选身份迁移失败，保留原始存档 key=k",
    ],
    [
      "one unreadable row among good ones",
      '["600519", "x"]',
      "malformed",
      "[useStocks] 自选身份迁移失败，保留原始存档 key=k",
    ],
  ])("%s", (_name, raw, status, warning) => {
    const storage = new MemoryStorage();
    if (raw !== null) storage.setItem("k", raw);
    expect(readWatchlistArchive(storage, "k", true).status).toBe(status);
    expect(storage.getItem("k")).toBe(raw);
    if (warning) expect(warn).toHaveBeenCalledWith(warning);
    else expect(warn).not.toHaveBeenCalled();
  });

  it("reports a storage that throws as unavailable", () => {
    const storage = new MemoryStorage();
    storage.failing = true;
    expect(readWatchlistArchive(storage, "k", true).status).toBe("unavailable");
    expect(warn).toHaveBeenCalledWith("[useStocks] 无法读取自选存档，禁止覆盖 key=k");
  });

  it("orders pinned rows first by order, a missing order counting as the position, and writes back only then", () => {
    const storage = new MemoryStorage();
    const rows = [
      { market: "sz", symbol: "000001", order: 5 },
      { market: "sh", symbol: "600519", pinned: true },
      { market: "sz", symbol: "300750", order: 0 },
      { market: "sh", symbol: "601318", pinned: true, order: 0 },
    ];
    storage.setItem("k", JSON.stringify(rows));
    const read = readWatchlistArchive(storage, "k", false);
    expect(read.rows.map((r) => [r.symbol, r.pinned, r.order])).toEqual([
      ["601318", true, 0],
      ["600519", true, 1],
      ["300750", false, 0],
      ["000001", false, 1],
    ]);
    expect(storage.getItem("k")).toBe(JSON.stringify(rows));
    readWatchlistArchive(storage, "k", true);
    expect(JSON.parse(storage.getItem("k")!).map((r: { symbol: string }) => r.symbol)).toEqual([
      "601318",
      "600519",
      "300750",
      "000001",
    ]);
  });
});

describe("loading", () => {
  it("starts a new install with the ten default codes as placeholders until quotes come", async () => {
    const s = setup();
    s.store.load(null, null, false);
    const first = s.store.getState();
    expect(first.stocks.map((r) => r.code)).toEqual([
      "600519",
      "000858",
      "601318",
      "000001",
      "600036",
      "002594",
      "601899",
      "600900",
      "000333",
      "002415",
    ]);
    expect(first.stocks[0]).toMatchObject({
      name: "贵州茅台",
      prevClose: 1688,
      price: 1688,
      changePercent: 0,
      quoteLoading: true,
      order: 0,
    });
    expect(first.stocks[3]).toMatchObject({ market: "sz", name: "平安银行", order: 3 });
    expect([first.loading, first.usingMock]).toEqual([true, true]);
    await settle();
    const after = s.store.getState();
    expect([after.loading, after.usingMock]).toEqual([false, false]);
    expect(after.stocks[0]).toMatchObject({
      price: 10,
      changePercent: 5,
      quoteLoading: false,
      quoteCachedAt: new Date(T0).toISOString(),
    });
    expect(s.fetchQuotes).toHaveBeenCalledTimes(1);
    expect(s.fetchQuotes.mock.calls[0][1]).toEqual({ pacing: "watchlist" });
  });

  it("reads the older text form and writes it back as rows", () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519", "000001"]');
    s.store.load(null, null, false);
    expect(s.store.getState().stocks.map((r) => [r.assetId, r.order])).toEqual([
      ["sh:600519", 0],
      ["sz:000001", 1],
    ]);
    const written = JSON.parse(s.storage.getItem(LOCAL_WATCHLIST_KEY)!);
    expect(Object.keys(written[0])).toEqual([
      "market",
      "symbol",
      "instrumentType",
      "currency",
      "providerIds",
      "assetId",
      "code",
      "name",
      "prevClose",
      "price",
      "changeAmount",
      "changePercent",
      "quoteCachedAt",
      "pinned",
      "order",
    ]);
    expect(written[1]).toMatchObject({ assetId: "sz:000001", name: "平安银行", quoteCachedAt: null, order: 1 });
  });

  it("shows the defaults over a malformed local list and never writes it", async () => {
    const s = setup();
    const raw = '[{"market":"sh","symbol":"600519","code":"000001"}]';
    s.storage.setItem(LOCAL_WATCHLIST_KEY, raw);
    s.store.load(null, null, false);
    expect(s.store.getState().stocks).toHaveLength(10);
    await settle();
    expect(s.store.addStock("300750")).toBe(true);
    s.store.togglePin("sh:600519");
    await settle();
    expect(s.storage.getItem(LOCAL_WATCHLIST_KEY)).toBe(raw);
  });

  it("starts with stored quotes fresh: neither loading nor mock", () => {
    const s = setup();
    s.storage.setItem(
      LOCAL_WATCHLIST_KEY,
      JSON.stringify([
        storedRow("600519", { price: 1700, changePercent: 0.7, quoteCachedAt: "2026-01-09T07:00:00.000Z" }),
      ]),
    );
    s.store.load(null, null, false);
    expect(s.store.getState()).toMatchObject({ loading: false, usingMock: false });
    expect(s.store.getState().stocks[0]).toMatchObject({ price: 1700, quoteLoading: false });
  });

  it("while the account state loads shows the local list without asking quotes or accepting changes", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
    s.store.load(null, null, true);
    await settle();
    expect(s.codes()).toEqual(["600519"]);
    expect(s.fetchQuotes).not.toHaveBeenCalled();
    expect(s.storage.getItem(LOCAL_WATCHLIST_KEY)).toBe('["600519"]');
    expect(s.store.addStock("000001")).toBe(false);
    expect(s.store.hasStock("600519")).toBe(false);
  });
});

describe("cloud sync", () => {
  it("uploads a local list of three into an empty cloud, removes the local key and takes the server's rows", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, JSON.stringify(["600519", "000001", "300750"].map((c) => storedRow(c))));
    s.store.load("u 1", "tok", false);
    // No cached cloud list: nothing is shown until the first sync gives the user's list.
    expect([s.codes(), s.store.getState().loading]).toEqual([[], true]);
    await settle();
    expect(s.cloud.gets).toBe(1);
    expect(s.cloud.puts).toEqual([{ at: T0, codes: ["600519", "000001", "300750"], updatedAt: null }]);
    expect(s.storage.getItem(LOCAL_WATCHLIST_KEY)).toBeNull();
    expect(JSON.parse(s.storage.getItem(CLOUD_KEY)!).map((r: { code: string }) => r.code)).toEqual([
      "600519",
      "000001",
      "300750",
    ]);
    expect(s.store.getState().syncedUserId).toBe("u 1");
  });

  it("lets a non-empty cloud list replace the local rows, keeping known details", async () => {
    const s = setup();
    s.storage.setItem(
      LOCAL_WATCHLIST_KEY,
      JSON.stringify([storedRow("600519"), storedRow("000001", { name: "本地名" })]),
    );
    s.cloud.codes = [entry("000001", true, 0), entry("601318")];
    s.cloud.updatedAt = "v0";
    s.store.load("u 1", "tok", false);
    await settle();
    expect(s.cloud.puts).toHaveLength(0);
    expect(s.codes()).toEqual(["000001p", "601318"]);
    expect(s.store.getState().stocks[0].name).toBe("名000001");
    expect(s.storage.getItem(LOCAL_WATCHLIST_KEY)).toBeNull();
  });

  it("logs changes made during the first sync and saves them with it", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
    let release: () => void = () => undefined;
    s.cloud.hold = new Promise((r) => (release = r));
    s.store.load("u 1", "tok", false);
    expect(s.store.addStock("000001", { source: "search" })).toBe(true);
    expect(JSON.parse(s.storage.getItem(LOG_KEY)!)).toEqual([{ type: "add", asset: asset("000001") }]);
    release();
    s.cloud.hold = null;
    await settle();
    expect(s.cloud.puts.map((p) => p.codes)).toEqual([["600519"], ["000001", "600519"]]);
    expect(s.codes()).toEqual(["000001", "600519"]);
    expect(s.storage.getItem(LOG_KEY)).toBeNull();
    expect(s.trackWatchlistAdd).toHaveBeenCalledWith({ code: "000001", market: "sz", source: "search" });
  });

  it("replays a stored log onto the cached cloud list at load", () => {
    const s = setup();
    s.storage.setItem(CLOUD_KEY, JSON.stringify([storedRow("600519"), storedRow("000001", { name: "平安" })]));
    s.storage.setItem(
      LOG_KEY,
      JSON.stringify([
        { type: "set-pin", assetId: "sz:000001", pinned: true },
        { type: "add", code: "300750" },
      ]),
    );
    s.cloud.hold = new Promise(() => undefined);
    s.store.load("u 1", "tok", false);
    expect(s.codes()).toEqual(["000001p", "300750", "600519"]);
    expect(s.store.getState().stocks[0].name).toBe("平安");
  });

  it("never overwrites a malformed cached cloud list, also after the first sync", async () => {
    const s = setup();
    s.storage.setItem(CLOUD_KEY, "{broken");
    s.cloud.codes = [entry("600519")];
    s.store.load("u 1", "tok", false);
    await settle();
    expect(s.store.getState().syncedUserId).toBe("u 1");
    s.store.addStock("000001");
    await vi.advanceTimersByTimeAsync(600);
    expect(s.cloud.puts).toHaveLength(1);
    expect(s.storage.getItem(CLOUD_KEY)).toBe("{broken");
  });

  it("retries a failing first sync every 15 s while the rows stay usable", async () => {
    const s = setup();
    s.cloud.failures = [new Error("down"), new Error("down")];
    s.cloud.codes = [entry("600519")];
    s.store.load("u 1", "tok", false);
    await settle();
    expect(warn).toHaveBeenCalledWith("[useStocks] 云端自选初始化失败，继续使用本地缓存", expect.any(Error));
    expect(s.store.addStock("000001")).toBe(true);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(s.cloud.gets).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.cloud.gets).toBe(2);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s.cloud.gets).toBe(3);
    expect(s.store.getState().syncedUserId).toBe("u 1");
    expect(s.codes()).toEqual(["000001", "600519"]);
  });

  it("saves later changes once, 500 ms after the last of two quick changes", async () => {
    const s = setup();
    s.cloud.codes = [entry("600519"), entry("000001", false, 1)];
    s.store.load("u 1", "tok", false);
    await settle();
    s.store.togglePin("sz:000001");
    await vi.advanceTimersByTimeAsync(300);
    s.store.addStock("300750");
    await vi.advanceTimersByTimeAsync(499);
    expect(s.cloud.puts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.cloud.puts).toEqual([{ at: T0 + 800, codes: ["000001p", "300750", "600519"], updatedAt: null }]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.cloud.puts).toHaveLength(1);
    expect(s.storage.getItem(LOG_KEY)).toBeNull();
  });

  it("retries a failed save 15 s later and rebuilds the rows when a conflict was resolved", async () => {
    const s = setup();
    s.cloud.codes = [entry("600519")];
    s.store.load("u 1", "tok", false);
    await settle();
    s.cloud.failures = [new Error("busy")];
    s.store.addStock("000001");
    await vi.advanceTimersByTimeAsync(500);
    expect(warn).toHaveBeenCalledWith("[useStocks] 云端自选保存失败，将稍后重试", expect.any(Error));
    s.cloud.conflicts = [[entry("601318"), entry("600519", false, 1)]];
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s.cloud.puts.map((p) => p.codes)).toEqual([
      ["000001", "600519"],
      ["000001", "600519"],
      ["000001", "601318", "600519"],
    ]);
    expect(s.cloud.puts[2].updatedAt).toBe("v1");
    expect(s.codes()).toEqual(["000001", "601318", "600519"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.cloud.puts).toHaveLength(3);
  });

  it("silences the old epoch's work after sign-out", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
    let release: () => void = () => undefined;
    s.cloud.hold = new Promise((r) => (release = r));
    s.cloud.codes = [entry("000001")];
    s.store.load("u 1", "tok", false);
    s.store.load(null, null, false);
    release();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(s.codes()).toEqual(["600519"]);
    expect(s.storage.getItem(LOCAL_WATCHLIST_KEY)).not.toBeNull();
    expect(s.storage.getItem(CLOUD_KEY)).toBeNull();
    expect(s.cloud.gets).toBe(1);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("operations", () => {
  const load = (codes: string[], pinned: string[] = []) => {
    const s = setup();
    s.storage.setItem(
      LOCAL_WATCHLIST_KEY,
      JSON.stringify(codes.map((c, i) => ({ ...storedRow(c), pinned: pinned.includes(c), order: i }))),
    );
    s.store.load(null, null, false);
    return s;
  };
  const [a, b, c, d] = ["600519", "000001", "300750", "601318"];

  it("pins to the very top and unpins to the first unpinned place", () => {
    const s = load([b, a, c, d], [b]);
    s.store.togglePin(d);
    expect(s.codes()).toEqual([`${d}p`, `${b}p`, a, c]);
    s.store.togglePin(`sz.${b}`);
    expect(s.codes()).toEqual([`${d}p`, b, a, c]);
    expect(s.trackEvent).toHaveBeenLastCalledWith("watchlist_pin", { code: b, market: "sz", pinned: false });
  });

  it.each<[string, string, number, string[]]>([
    ["an unpinned row moved above the pinned ones is pinned", c, 0, [`${c}p`, `${a}p`, `${b}p`]],
    ["a pinned row moved within the pinned group stays pinned", a, 1, [`${b}p`, `${a}p`, c]],
    ["a pinned row moved below them is unpinned", a, 2, [`${b}p`, c, a]],
    ["a target past the end is clamped", a, 9, [`${b}p`, c, a]],
  ])("reorder: %s", (_name, id, target, expected) => {
    const s = load([a, b, c], [a, b]);
    s.store.reorderStock(id, target);
    expect(s.codes()).toEqual(expected);
    expect(s.trackEvent).toHaveBeenCalledWith("watchlist_reorder");
  });

  it("adds as the first unpinned row, refuses duplicates and unreadable input, removes by any id form", async () => {
    const s = load([a, b], [a]);
    await settle();
    s.fetchQuotes.mockClear();
    expect(s.store.addStock({ market: "sz", symbol: c }, { name: "宁德", prevClose: 200, source: "search" })).toBe(
      true,
    );
    expect(s.store.getState().stocks[1]).toMatchObject({
      code: c,
      name: "宁德",
      prevClose: 200,
      price: 200,
      quoteLoading: true,
      pinned: false,
    });
    expect(s.codes()).toEqual([`${a}p`, c, b]);
    expect(s.fetchQuotes).toHaveBeenCalledTimes(1);
    expect(s.store.addStock(`sz${c}`)).toBe(false);
    expect(s.store.addStock("12345")).toBe(false);
    expect(s.store.hasStock({ market: "sz", symbol: c })).toBe(true);
    s.store.removeStock(`SZ.${c}`, { source: "search" });
    s.store.removeStock(b);
    expect(s.codes()).toEqual([`${a}p`]);
    expect(s.trackEvent).toHaveBeenCalledWith("watchlist_remove", { code: c, market: "sz", source: "search" });
    s.store.clearAll();
    expect(s.codes()).toEqual([]);
    expect(s.storage.getItem(LOCAL_WATCHLIST_KEY)).toBe("[]");
  });
});

describe("quotes", () => {
  it("polls every 30 s with every market closed and every 3 s in a regular session", async () => {
    for (const [regular, interval] of [
      [false, 30_000],
      [true, 3_000],
    ] as const) {
      const s = setup({ regular });
      s.store.start();
      s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
      s.store.load(null, null, false);
      await settle();
      expect(s.fetchQuotes).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(interval - 1);
      expect(s.fetchQuotes).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      await vi.advanceTimersByTimeAsync(interval);
      expect(s.fetchQuotes).toHaveBeenCalledTimes(3);
      s.store.stop();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(s.fetchQuotes).toHaveBeenCalledTimes(3);
    }
  });

  it("polled quotes rewrite the stored list at most every ten minutes; a change of the list writes it at once", async () => {
    const s = setup({ regular: true });
    let price = 10;
    s.fetchQuotes.mockImplementation(async (assets: AssetKey[]) =>
      assets.map((a) => quote(a.symbol, { price: (price += 1) })),
    );
    s.store.start();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
    s.store.load(null, null, false);
    await settle();
    const writes: number[] = [];
    const set = s.storage.setItem.bind(s.storage);
    s.storage.setItem = (key: string, value: string) => {
      if (key === LOCAL_WATCHLIST_KEY) writes.push(Date.now() - T0);
      set(key, value);
    };
    await vi.advanceTimersByTimeAsync(2 * QUOTE_PERSIST_SPACING_MS);
    expect(s.fetchQuotes.mock.calls.length).toBeGreaterThan(300);
    expect(writes).toEqual([QUOTE_PERSIST_SPACING_MS, 2 * QUOTE_PERSIST_SPACING_MS]);
    const stored = () => JSON.parse(s.storage.getItem(LOCAL_WATCHLIST_KEY)!)[0].price;
    expect(stored()).toBe(s.store.getState().stocks[0].price);
    expect(s.store.addStock("000001")).toBe(true);
    expect(writes).toEqual([QUOTE_PERSIST_SPACING_MS, 2 * QUOTE_PERSIST_SPACING_MS, 2 * QUOTE_PERSIST_SPACING_MS]);
    s.store.stop();
  });

  it("updates rows from quotes: names, kept and cleared values, stale quotes and missing ones", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519", "000001", "300750"]');
    s.fetchQuotes.mockResolvedValueOnce([
      quote("600519", { name: " 600519 ", price: null, high: null, turnoverRate: null }),
      quote("000001", { name: " 平安银行X ", isStale: true, source: "cache" }),
    ]);
    s.store.load(null, null, false);
    await settle();
    const [moutai, pingan, catl] = s.store.getState().stocks;
    expect(moutai).toMatchObject({
      name: "贵州茅台",
      price: 1688,
      changePercent: 5,
      prevClose: 9.5,
      quoteLoading: false,
    });
    expect(moutai.high).toBeUndefined();
    expect("turnoverRate" in moutai).toBe(false);
    expect(pingan.name).toBe("平安银行X");
    expect(catl).toMatchObject({ price: 198, quoteLoading: false });
    expect(s.store.getState().usingMock).toBe(true);
    expect(JSON.parse(s.storage.getItem(LOCAL_WATCHLIST_KEY)!)[1]).toMatchObject({
      name: "平安银行X",
      quoteCachedAt: new Date(T0).toISOString(),
    });
  });

  const MIN = 60_000;
  it.each<[string, number, Partial<GatewayQuote>, number]>([
    ["a stale quote older than the row leaves it", T0 - 5 * MIN, { quoteTime: iso(T0 - 15 * MIN) }, 102],
    ["a stale quote newer than the row replaces it", T0 - 15 * MIN, { quoteTime: iso(T0 - 5 * MIN) }, 100],
    ["a stale quote of unreadable time leaves the row", T0 - 5 * MIN, { quoteTime: "abc" }, 102],
    ["a row stamped in the future of the clock counts as old", T0 + 5 * MIN, { quoteTime: iso(T0 - 15 * MIN) }, 100],
    ["a fresh quote replaces the row whatever its time", T0 - 5 * MIN, { quoteTime: iso(T0 - 15 * MIN) }, 100],
  ])("%s", async (name, rowAt, values, price) => {
    const s = setup();
    s.storage.setItem(
      LOCAL_WATCHLIST_KEY,
      JSON.stringify([storedRow("600519", { price: 102, changePercent: 2, quoteCachedAt: iso(rowAt) })]),
    );
    const stale = !name.startsWith("a fresh");
    s.fetchQuotes.mockResolvedValue([
      quote("600519", {
        price: 100,
        changePercent: 0,
        isStale: stale,
        source: stale ? "cache" : "kiln-eastmoney",
        ...values,
      }),
    ]);
    s.store.load(null, null, false);
    await settle();
    expect(s.store.getState().stocks[0].price).toBe(price);
    expect(JSON.parse(s.storage.getItem(LOCAL_WATCHLIST_KEY)!)[0].price).toBe(price);
  });

  it("reports failures as mock data and keeps the rows", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
    s.store.load(null, null, false);
    await settle();
    s.fetchQuotes.mockRejectedValueOnce(
      new SourceError("ALL_SOURCES_FAILED", "market", "all market quote batches failed and no usable cache was found"),
    );
    await s.store.refresh();
    expect(warn).toHaveBeenCalledWith(
      "[useStocks] 行情拉取失败 code=ALL_SOURCES_FAILED source=market: all market quote batches failed and no usable cache was found",
    );
    expect(s.store.getState()).toMatchObject({ usingMock: true });
    expect(s.store.getState().stocks[0].price).toBe(10);
    s.fetchQuotes.mockResolvedValueOnce([]);
    await s.store.refresh();
    expect(s.store.getState().usingMock).toBe(true);
  });

  it("asks 60 assets in two calls of the sorted assets; a failed call leaves its rows and marks mock data", async () => {
    const s = setup();
    const codes = Array.from({ length: 60 }, (_, i) => String(600000 + i * 7).padStart(6, "0"));
    s.storage.setItem(LOCAL_WATCHLIST_KEY, JSON.stringify([...codes].reverse()));
    s.fetchQuotes.mockImplementationOnce(async (assets) => assets.map((a) => quote(a.symbol)));
    s.fetchQuotes.mockImplementationOnce(async () => {
      throw "东财行情请求超过1200ms";
    });
    s.store.load(null, null, false);
    await settle();
    const calls = s.fetchQuotes.mock.calls.map((call) => call[0].map((a) => a.symbol));
    expect(calls).toEqual([codes.slice(0, 50), codes.slice(50)]);
    const rows = s.store.getState().stocks;
    expect(rows.filter((r) => !r.quoteLoading && r.quoteCachedAt)).toHaveLength(50);
    expect(rows.find((r) => r.code === codes[55])).toMatchObject({ price: 0 });
    expect(s.store.getState().usingMock).toBe(true);
    expect(warn).toHaveBeenCalledWith("[useStocks] 行情拉取失败", "东财行情请求超过1200ms");

    s.fetchQuotes.mockImplementation(async (assets) => assets.map((a) => quote(a.symbol)));
    await s.store.refresh();
    expect(s.store.getState().usingMock).toBe(false);
  });

  it("with the real gateway, the market groups of each poll go out together after adds and removes", async () => {
    const sent = new Map<string, number[]>();
    const gateway = realGateway((assets) => {
      const at = sent.get(assets[0].market) ?? [];
      sent.set(assets[0].market, [...at, Date.now() - T0]);
      return assets.map((a) => nativeQuote(a, 10, 1));
    });
    const s = setup({ regular: true, fetchQuotes: (assets, options) => gateway.fetchQuotes(assets, options) });
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519", "000001"]');
    s.store.start();
    s.store.load(null, null, false);
    await vi.advanceTimersByTimeAsync(21_200);
    expect(s.store.addStock("601318")).toBe(true);
    await vi.advanceTimersByTimeAsync(20_700);
    expect(s.store.addStock("000002")).toBe(true);
    await vi.advanceTimersByTimeAsync(20_300);
    s.store.removeStock("601318");
    await vi.advanceTimersByTimeAsync(20_000);
    s.store.stop();
    const [sh, sz] = [sent.get("sh")!, sent.get("sz")!];
    expect(sh.length).toBeGreaterThan(12);
    expect([...new Set(sh)].join()).toBe([...new Set(sz)].join());
  });

  it("with the real gateway, rows keep their last prices when every source fails after ten minutes of moving prices", async () => {
    let tick = 0;
    let down = false;
    const gateway = realGateway((assets) => {
      if (down) throw "东财行情请求超过1200ms";
      return assets.map((a) => nativeQuote(a, 100 + tick / 100, tick / 100));
    });
    const s = setup({
      regular: true,
      fetchQuotes: (assets, options) => (tick++, gateway.fetchQuotes(assets, options)),
    });
    const store = s.store;
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519", "000001"]');
    store.start();
    store.load(null, null, false);
    // Just under the spacing of the quote cache's writes to storage.
    await vi.advanceTimersByTimeAsync(590_000);
    const shown = () => store.getState().stocks.map((r) => [r.code, r.price, r.changePercent]);
    const before = shown();
    expect(before[0][1]).toBeGreaterThan(101);
    expect(store.getState().usingMock).toBe(false);
    down = true;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shown()).toEqual(before);
    expect(store.getState().usingMock).toBe(true);
    store.stop();
  });

  it("with the real gateway, polling keeps its pace while the wall clock is set back and forward", async () => {
    const start = performance.now();
    const sent: number[] = [];
    const gateway = realGateway((assets) => {
      sent.push(performance.now() - start);
      return assets.map((a) => nativeQuote(a, 10, 1));
    });
    const s = setup({ regular: true, fetchQuotes: (assets, options) => gateway.fetchQuotes(assets, options) });
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
    s.store.start();
    s.store.load(null, null, false);
    // A minute in each: set back 20 minutes, then 6 hours, then forward past where it was.
    for (const jump of [0, -20 * 60_000, -6 * 3_600_000, 7 * 3_600_000]) {
      vi.setSystemTime(Date.now() + jump);
      await vi.advanceTimersByTimeAsync(60_000);
    }
    s.store.stop();
    const gaps = sent.slice(1).map((t, i) => t - sent[i]);
    expect(sent.length).toBeGreaterThanOrEqual(47);
    expect(gaps.every((g) => g >= 5000 && g <= 6000)).toBe(true);
  });

  it("after a restart with every source failing, rows keep the newest prices they had, shown and stored", async () => {
    let tick = 0;
    let down = false;
    const answer = (assets: readonly AssetKey[]) => {
      if (down) throw "东财行情请求超过1200ms";
      tick += 1;
      return assets.map((a) => nativeQuote(a, 100 + tick / 100, tick / 100));
    };
    const first = setup({ regular: true });
    const gateway = realGateway(answer, first.storage);
    const run = (s: ReturnType<typeof setup>, g: MarketGateway) =>
      new WatchlistStore({
        storage: () => s.storage,
        now: () => Date.now(),
        fetchQuotes: (assets, options) => g.fetchQuotes(assets, options),
        keepQuotes: (assets) => g.keepQuotes(assets),
        isRegularSession: () => true,
        createTransport: s.cloud.transport,
        trackEvent: () => undefined,
        trackWatchlistAdd: () => undefined,
      });
    const shown = (store: WatchlistStore) => store.getState().stocks.map((r) => `${r.code}=${r.price}`);
    const stored = () =>
      (JSON.parse(first.storage.getItem(LOCAL_WATCHLIST_KEY)!) as WatchlistItem[]).map((r) => `${r.code}=${r.price}`);
    const store = run(first, gateway);
    first.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519", "000001"]');
    store.start();
    store.load(null, null, false);
    // Prices move for a while past the spacing of the stored quote copies; then a list edit stores the rows.
    await vi.advanceTimersByTimeAsync(13 * 60_000);
    store.togglePin("sz:000001");
    const before = shown(store);
    expect(stored()).toEqual([...before]);
    store.stop();
    // The next start: a new gateway over the same storage, every source failing.
    down = true;
    const next = run(first, realGateway(answer, first.storage));
    next.start();
    next.load(null, null, false);
    expect(shown(next)).toEqual(before);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shown(next)).toEqual(before);
    expect(stored()).toEqual(before);
    expect(next.getState().usingMock).toBe(true);
    next.stop();
  });

  it("ignores a refresh that ends after the list changed", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, '["600519"]');
    let answer: (q: GatewayQuote[]) => void = () => undefined;
    s.fetchQuotes.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    s.store.load(null, null, false);
    s.store.addStock("000001");
    answer([quote("600519", { price: 1 })]);
    await settle();
    expect(s.store.getState().stocks.find((r) => r.code === "600519")!.price).toBe(10);
  });
});

describe("saves, flags and first lists in use", () => {
  const release = () => {
    let open: () => void = () => undefined;
    const hold = new Promise<void>((r) => (open = r));
    return { hold, open };
  };

  it.each<[string, (s: ReturnType<typeof setup>) => void, (s: ReturnType<typeof setup>) => void]>([
    ["an add undone", (s) => void s.store.addStock("300750"), (s) => s.store.removeStock("sz:300750")],
    [
      "a row moved down and back",
      (s) => s.store.reorderStock("sh:600519", 1),
      (s) => s.store.reorderStock("sh:600519", 0),
    ],
  ])("%s while its save runs is saved once that save lands", async (_name, change, undo) => {
    const s = setup();
    s.cloud.codes = [entry("600519"), entry("000001", false, 1)];
    s.cloud.updatedAt = "v0";
    s.store.load("u 1", "tok", false);
    await settle();
    const put = release();
    s.cloud.hold = put.hold;
    change(s);
    await vi.advanceTimersByTimeAsync(500);
    expect(s.cloud.puts).toHaveLength(1);
    undo(s);
    await vi.advanceTimersByTimeAsync(1500);
    s.cloud.hold = null;
    put.open();
    await vi.advanceTimersByTimeAsync(600);
    expect(s.cloud.puts.map((p) => p.codes.join())).toEqual([s.cloud.puts[0].codes.join(), "600519,000001"]);
    expect(s.cloud.codes.map((e) => e.symbol)).toEqual(["600519", "000001"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.cloud.puts).toHaveLength(2);
  });

  it("never flags cached prices while no row is listed", async () => {
    const s = setup();
    s.fetchQuotes.mockRejectedValue(new Error("down"));
    s.store.load("u 1", "tok", false);
    await settle();
    expect(s.store.getState()).toMatchObject({ stocks: [], loading: false, usingMock: false, syncedUserId: "u 1" });
    s.store.addStock("600519");
    await settle();
    expect(s.store.getState().usingMock).toBe(true);
    s.store.clearAll();
    expect(s.store.getState().usingMock).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.store.getState().usingMock).toBe(false);
  });

  it("without a cached cloud list shows nothing until the first sync gives the list, or the local rows once it fails", async () => {
    const s = setup();
    s.storage.setItem(LOCAL_WATCHLIST_KEY, JSON.stringify([storedRow("600036")]));
    s.cloud.codes = [entry("600519"), entry("000001", false, 1)];
    s.cloud.updatedAt = "v0";
    const shown: string[] = [];
    s.store.subscribe(() => {
      const text = s.codes().join();
      if (shown.at(-1) !== text) shown.push(text);
    });
    s.store.load("u 1", "tok", false);
    expect(s.store.getState()).toMatchObject({ stocks: [], loading: true, usingMock: false });
    await settle();
    expect(shown).toEqual(["", "600519,000001"]);
    expect(s.store.getState()).toMatchObject({ loading: false, usingMock: false });

    const t = setup();
    t.storage.setItem(LOCAL_WATCHLIST_KEY, JSON.stringify([storedRow("600036")]));
    t.cloud.failures = [new Error("offline")];
    t.store.load("u 1", "tok", false);
    await settle();
    expect(t.codes()).toEqual(["600036"]);
    expect(t.store.getState().loading).toBe(false);
  });

  it("on a new device, until a read of the cloud list succeeds, says it is reading it or when it reads it again", async () => {
    const s = setup();
    s.cloud.failures = [new Error("offline"), new Error("offline")];
    s.cloud.codes = [entry("600519"), entry("000001", false, 1)];
    // The countdown runs on monotonic time, whatever the wall clock does.
    const m0 = performance.now();
    vi.setSystemTime(T0 - 20 * 60_000);
    s.store.load("u 1", "tok", false);
    expect(s.store.getState()).toMatchObject({ stocks: [], cloudRead: { state: "reading" } });
    await settle();
    expect(s.store.getState()).toMatchObject({
      stocks: [],
      loading: false,
      cloudRead: { state: "failed", retryAt: m0 + 15_000 },
    });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s.store.getState()).toMatchObject({ stocks: [], cloudRead: { state: "failed", retryAt: m0 + 30_000 } });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s.store.getState()).toMatchObject({ syncedUserId: "u 1", cloudRead: null });
    expect(s.codes()).toEqual(["600519", "000001"]);

    // A cached copy of the list is the user's list: nothing to say while it is shown.
    const t = setup();
    t.storage.setItem(CLOUD_KEY, JSON.stringify([]));
    t.cloud.failures = [new Error("offline")];
    t.store.load("u 1", "tok", false);
    await settle();
    expect(t.store.getState()).toMatchObject({ stocks: [], cloudRead: null });
    // Signed out, there is no cloud list.
    t.store.load(null, null, false);
    expect(t.store.getState().cloudRead).toBeNull();
  });

  it.each([
    ["succeeded", false],
    ["failed", true],
  ])("a new account starts empty whether the signed-out quotes of the built-in rows %s", async (_name, fail) => {
    const s = setup();
    if (fail) s.fetchQuotes.mockRejectedValue(new Error("down"));
    s.store.load(null, null, false);
    await settle();
    expect(s.store.getState().stocks).toHaveLength(10);
    expect(s.storage.getItem(LOCAL_WATCHLIST_KEY)).toBeNull();
    s.store.load("u 1", "tok", false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.cloud.puts).toEqual([]);
    expect(s.store.getState()).toMatchObject({ stocks: [], syncedUserId: "u 1" });
  });

  it("stores the built-in rows once the signed-out user changes them", async () => {
    const s = setup();
    s.store.load(null, null, false);
    await settle();
    s.store.togglePin("sz:000001");
    const stored = JSON.parse(s.storage.getItem(LOCAL_WATCHLIST_KEY)!);
    expect(stored.map((r: { code: string; pinned: boolean }) => `${r.code}${r.pinned ? "p" : ""}`).slice(0, 3)).toEqual(
      ["000001p", "600519", "000858"],
    );
  });
});
