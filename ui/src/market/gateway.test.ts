import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../core/eventBus";
import type { QuotesUpdated } from "../core/events";
import { MemoryStorage } from "../testing/memoryStorage";
import { MarketGateway, QUOTE_SOURCE_KEY, quoteSourcesFor, readQuoteSourceSetting } from "./gateway";
import { QUOTE_CACHE_WRITE_SPACING_MS } from "./quoteCache";
import { toAssetKey, type AssetKey } from "./identity";
import type { GatewayQuote } from "./quoteChecks";
import { NativeSearchSource, type HostAccess } from "./sources";
import { COMMANDS } from "../shell/program";

const T0 = Date.parse("2026-03-04T02:00:00Z");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

interface Asked {
  cmd: string;
  source?: string;
  ids: string[];
  args: Record<string, unknown>;
  at: number;
}

type Respond = (source: string, assets: AssetKey[]) => unknown;

const nativeQuote = (a: AssetKey, price = 10) => ({
  market: a.market,
  code: a.symbol,
  name: `N${a.symbol}`,
  price,
  changePercent: 1,
  changeAmount: 0.1,
  prevClose: price - 0.1,
  open: price,
  high: price,
  low: price,
  volume: 1,
  amount: 2,
  turnoverRate: 0.5,
  quoteTime: "1700000000",
  source: "",
});
const answerAll: Respond = (_s, assets) => assets.map((a) => nativeQuote(a));

function setup({
  setting = "auto",
  respond = answerAll,
  inHost = true,
}: { setting?: string; respond?: Respond; inHost?: boolean } = {}) {
  const asked: Asked[] = [];
  const storage = new MemoryStorage();
  const bus = createEventBus();
  const updates: QuotesUpdated[] = [];
  bus.subscribe("market.quote-updated", (p) => void updates.push(p));
  const answer = async (cmd: string, args: Record<string, unknown>) => {
    const assets = (args.assets ?? []) as AssetKey[];
    asked.push({
      cmd,
      source: args.source as string | undefined,
      ids: assets.map((a) => `${a.market}:${a.symbol}`),
      args,
      at: Date.now(),
    });
    return respond(args.source as string, assets);
  };
  const host: HostAccess = {
    isInHost: () => inHost,
    now: () => Date.now(),
    traceId: () => "trace-1",
    fetchAssetQuotes: (args) => answer("fetchAssetQuotes", { ...args }),
    searchStocks: (args) => answer("searchStocks", { ...args }),
  };
  const gateway = new MarketGateway({
    quoteSources: quoteSourcesFor(setting, host),
    searchSources: [new NativeSearchSource(host)],
    bus,
    storage: () => storage as unknown as Storage,
  });
  const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  return { gateway, asked, storage, updates, warn, bus };
}

const hk = (symbol: string) =>
  toAssetKey({
    market: "hk",
    symbol,
    instrumentType: "stock",
    providerIds: { eastmoney: `116.${symbol.padStart(5, "0")}` },
  })!;
const us = (symbol: string, tencent = false) =>
  toAssetKey({
    market: "us",
    symbol,
    instrumentType: "stock",
    providerIds: tencent
      ? { eastmoney: `105.${symbol}`, tencent: { quote: `${symbol}.OQ`, kline: `us${symbol}.OQ` } }
      : { eastmoney: `105.${symbol}` },
  })!;
const codes = (qs: GatewayQuote[]) => qs.map((q) => `${q.market}:${q.code}${q.isStale ? "*" : ""}`);
const fail = (text: string) => {
  throw text;
};

function cacheEntry(storage: MemoryStorage, key: string, quote: Record<string, unknown>, savedAt: number) {
  storage.setItem(key, JSON.stringify({ v: 1, data: quote, savedAt, ttlMs: 86_400_000 }));
}
const cachedSh600519 = {
  market: "sh",
  symbol: "600519",
  instrumentType: "stock",
  currency: "CNY",
  providerIds: { eastmoney: "1.600519" },
  code: "600519",
  name: "贵州茅台",
  price: 1500,
  change: 1,
  changePercent: 0.07,
  quoteTime: "2026-03-03T07:00:00.000Z",
  source: "eastmoney",
};

describe("fetchQuotes: groups, sources and fallbacks", () => {
  it("gives the sh quotes when the hk group fails and nothing is cached", async () => {
    const { gateway, asked, updates, warn } = setup({
      respond: (_s, assets) => (assets[0].market === "hk" ? fail("东财行情请求超过1200ms") : answerAll(_s, assets)),
    });
    const out = await gateway.fetchQuotes(["sh.600519", hk("700"), "sh:600000", "SH.601318"]);
    expect(codes(out)).toEqual(["sh:600519", "sh:600000", "sh:601318"]);
    expect(out[0]).toMatchObject({ source: "eastmoney-kiln", isStale: false, quoteTime: "2023-11-14T22:13:20.000Z" });
    // Tencent has no id for the hk asset and is not asked; Yahoo and Sina do not serve hk.
    expect(asked.map((a) => `${a.source}:${a.ids}`)).toEqual([
      "eastmoney:sh:600519,sh:600000,sh:601318",
      "eastmoney:hk:00700",
    ]);
    expect(updates).toEqual([{ codes: ["sh.600519", "sh.600000", "sh.601318"], quotes: out }]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[market] quote source "kiln-eastmoney" failed (code=SOURCE_TIMEOUT): 东财行情请求超过1200ms',
      '[market] quote source "kiln-tencent" failed (code=NO_CAPABLE_SOURCE): native quote source tencent has no authoritative provider id for this batch',
    ]);
  });

  it("asks Tencent then Sina for what Eastmoney left out, never Yahoo for sh", async () => {
    const { gateway, asked, updates } = setup({
      respond: (source, assets) => {
        if (source === "eastmoney") return assets.filter((a) => a.symbol === "600519").map((a) => nativeQuote(a));
        if (source === "tencent") return fail("连接失败");
        return answerAll(source, assets);
      },
    });
    const out = await gateway.fetchQuotes(["sh.600519", "sh.600000"]);
    expect(asked.map((a) => `${a.source}:${a.ids}`)).toEqual([
      "eastmoney:sh:600519,sh:600000",
      "tencent:sh:600000",
      "sina:sh:600000",
    ]);
    expect(codes(out)).toEqual(["sh:600519", "sh:600000"]);
    expect(updates).toHaveLength(1);
  });

  it("fails a source whose reply names an unrequested asset and asks the next one", async () => {
    const { gateway, asked, warn } = setup({
      respond: (source, assets) =>
        source === "eastmoney" ? [nativeQuote(toAssetKey("600000")!)] : answerAll(source, assets),
    });
    const out = await gateway.fetchQuotes(["sh.600519"]);
    expect(asked.map((a) => a.source)).toEqual(["eastmoney", "tencent"]);
    expect(out[0].source).toBe("tencent-kiln");
    expect(warn.mock.calls[0][0]).toBe(
      '[market] quote source "kiln-eastmoney" failed (code=SOURCE_SCHEMA_CHANGED): fetch_quotes returned unrequested code=sh:600000',
    );
  });

  it.each([
    [25, ["eastmoney", "tencent"]],
    [20, ["eastmoney", "tencent", "yahoo"]],
  ])("a us group of %i assets asks %j", async (size, sources) => {
    const assets = Array.from({ length: size }, (_, i) => us(`S${i}`, true));
    const { gateway, asked } = setup({
      respond: (source, a) => (source === "yahoo" ? answerAll(source, a) : fail("连接失败")),
    });
    const out = await gateway.fetchQuotes(assets).catch((e) => e);
    expect(asked.map((a) => a.source)).toEqual(sources);
    if (size === 20) expect(out).toHaveLength(20);
    else expect(out).toMatchObject({ code: "ALL_SOURCES_FAILED", source: "market" });
  });

  it("records Tencent's failure for us assets without a tencent id on its breaker, never calling the command", async () => {
    const { gateway, asked, bus } = setup({
      respond: (source, a) => (source === "eastmoney" ? fail("连接失败") : answerAll(source, a)),
    });
    const opened: unknown[] = [];
    bus.subscribe("circuit-breaker.opened", (p) => void opened.push(p));
    for (let i = 0; i < 10; i++) await gateway.fetchQuotes([us(`X${i}`)]);
    expect(asked.map((a) => a.source)).toEqual(Array.from({ length: 20 }, (_, i) => (i % 2 ? "yahoo" : "eastmoney")));
    expect(gateway.breaker("kiln-tencent:us:quote").getState()).toBe("OPEN");
    expect(opened).toEqual([
      { source: "kiln-eastmoney:us:quote", failureRate: 1 },
      { source: "kiln-tencent:us:quote", failureRate: 1 },
    ]);
  });

  it("skips a source whose breaker is open for that market, and lets trials in after 30 s", async () => {
    const { gateway, asked } = setup({
      respond: (source, a) =>
        source === "eastmoney" && a[0].market === "sz" ? fail("东财行情请求超过1200ms") : answerAll(source, a),
    });
    for (let i = 0; i < 10; i++) await gateway.fetchQuotes([`sz.00000${i}`, `sh.60000${i}`], { pacing: "watchlist" });
    asked.length = 0;
    await gateway.fetchQuotes(["sz.000100", "sh.600100"]);
    expect(asked.map((a) => `${a.source}:${a.ids}`).sort()).toEqual(["eastmoney:sh:600100", "tencent:sz:000100"]);
    asked.length = 0;
    await vi.advanceTimersByTimeAsync(30_000);
    await gateway.fetchQuotes(["sz.000200"]);
    expect(asked.map((a) => a.source)).toEqual(["eastmoney", "tencent"]);
    expect(gateway.breaker("kiln-eastmoney:sz:quote").getState()).toBe("OPEN");
  });
});

describe("fetchQuotes: request checks", () => {
  it.each([
    ["no list", undefined, "SOURCE_EMPTY", "assets must be a non-empty array"],
    ["an empty list", [], "SOURCE_EMPTY", "assets must be a non-empty array"],
    [
      "51 assets",
      Array.from({ length: 51 }, (_, i) => `sh.${600000 + i}`),
      "SOURCE_UNAVAILABLE",
      "assets length 51 exceeds MAX_BATCH_SIZE=50",
    ],
    ["a bad text", ["sh.60051"], "SOURCE_UNAVAILABLE", "invalid legacy StockId: sh.60051"],
    ["an hk text", ["hk.00700"], "SOURCE_UNAVAILABLE", "structured AssetKey required for market=hk"],
    ["a bad record", [{ market: "hk", symbol: "700" }], "SOURCE_UNAVAILABLE", "invalid AssetKey in quote request"],
    ["a number", [600519], "SOURCE_UNAVAILABLE", "invalid AssetKey in quote request"],
    [
      "a duplicate in two spellings",
      ["sh.600519", { market: "sh", symbol: "600519" }],
      "SOURCE_UNAVAILABLE",
      "duplicate AssetKey in request",
    ],
  ])("rejects %s without a command", async (_name, assets, code, message) => {
    const { gateway, asked } = setup();
    await expect(gateway.fetchQuotes(assets as unknown[])).rejects.toMatchObject({
      name: "SourceError",
      code,
      source: "market",
      message,
    });
    expect(asked).toEqual([]);
  });

  it("accepts 50 assets in one call", async () => {
    const { gateway, asked } = setup();
    expect(await gateway.fetchQuotes(Array.from({ length: 50 }, (_, i) => `sh.${600000 + i}`))).toHaveLength(50);
    expect(asked).toHaveLength(1);
  });
});

describe("fetchQuotes: sharing and pacing", () => {
  it("shares one fetch between concurrent calls of the same assets, whatever their order and pacing", async () => {
    const { gateway, asked, updates } = setup();
    const [a, b] = await Promise.all([
      gateway.fetchQuotes(["sh.600519", "sh.600000"], { pacing: "watchlist" }),
      gateway.fetchQuotes(["sh.600000", "sh.600519"]),
    ]);
    expect(asked).toHaveLength(1);
    expect(codes(a)).toEqual(["sh:600519", "sh:600000"]);
    expect(codes(b)).toEqual(["sh:600000", "sh:600519"]);
    expect(b[0]).toBe(a[1]);
    expect(updates).toHaveLength(1);
  });

  it.each([
    ["standard", 3000, 30_000],
    ["watchlist", 1000, 5000],
  ] as const)(
    "a batch polled with %s pacing reaches the command once per interval per market group",
    async (pacing, pollMs, intervalMs) => {
      const { gateway, asked } = setup();
      const inFlight: Promise<unknown>[] = [];
      while (Date.now() < T0 + 4 * intervalMs) {
        inFlight.push(gateway.fetchQuotes(["sh.000001", "sz.399001"], { pacing }));
        await vi.advanceTimersByTimeAsync(pollMs);
      }
      await vi.advanceTimersByTimeAsync(intervalMs);
      await Promise.all(inFlight);
      const grants = Array.from({ length: 5 }, (_, i) => i * intervalMs);
      expect(asked.filter((a) => a.ids[0] === "sh:000001").map((a) => a.at - T0)).toEqual(grants);
      expect(asked.filter((a) => a.ids[0] === "sz:399001").map((a) => a.at - T0)).toEqual(grants);
    },
  );

  it("a search of a watchlist asset never holds the watchlist up, and gets its price at the watchlist's next grant", async () => {
    const { gateway, asked } = setup();
    const waits: number[] = [];
    let stop = false;
    // The watchlist's refresh loop: 3 s after each answer.
    const poll = async () => {
      while (!stop) {
        const at = Date.now();
        await gateway.fetchQuotes(["sh.600519", "sh.601318", "sz.300750"], { pacing: "watchlist" });
        waits.push(Date.now() - at);
        await new Promise((r) => setTimeout(r, 3000));
      }
    };
    const loop = poll();
    await vi.advanceTimersByTimeAsync(1000);
    const searchedAt = Date.now();
    const search = gateway.fetchQuotes(["sz.300750"]).then(() => Date.now() - searchedAt);
    await vi.advanceTimersByTimeAsync(40_000);
    stop = true;
    await vi.advanceTimersByTimeAsync(10_000);
    await loop;
    expect(await search).toBe(4000);
    expect(Math.max(...waits)).toBeLessThanOrEqual(5000);
    for (const key of ["sh:600519,sh:601318", "sz:300750"]) {
      const at = asked.filter((a) => [...a.ids].sort().join() === key).map((a) => a.at - T0);
      expect(
        at.slice(1).every((t, i) => t - at[i] >= 5000),
        `${key} at ${at}`,
      ).toBe(true);
      expect(at.length).toBeGreaterThanOrEqual(8);
    }
  });

  it("keeps different batch keys apart: a watchlist batch never waits for the index batch", async () => {
    const { gateway, asked } = setup();
    await gateway.fetchQuotes(["sh.000001"]);
    const index = gateway.fetchQuotes(["sh.000001"]);
    const list = await gateway.fetchQuotes(["sh.600519"], { pacing: "watchlist" });
    expect(codes(list)).toEqual(["sh:600519"]);
    expect(asked.map((a) => a.ids.join())).toEqual(["sh:000001", "sh:600519"]);
    await vi.advanceTimersByTimeAsync(30_000);
    await index;
    expect(asked).toHaveLength(3);
  });
});

describe("fetchQuotes: the local quote cache", () => {
  it("writes each fresh quote under its asset id with a 24 h envelope, never under the legacy key", async () => {
    const { gateway, storage } = setup();
    const [q] = await gateway.fetchQuotes(["sh.600519"]);
    expect(JSON.parse(storage.getItem("cache:quote:sh:600519")!)).toEqual({
      v: 1,
      data: q,
      savedAt: T0,
      ttlMs: 86_400_000,
    });
    expect([...storage.map.keys()]).toEqual(["cache:quote:sh:600519"]);
  });

  it("polling writes a changed quote at most every ten minutes, the newest value each time, and an unchanged one hourly", async () => {
    let price = 10;
    let moving = true;
    const { gateway, storage } = setup({
      respond: (_s, assets) => assets.map((a) => nativeQuote(a, moving ? (price += 0.01) : price)),
    });
    const writes: { at: number; price: number }[] = [];
    const set = storage.setItem.bind(storage);
    storage.setItem = (key: string, value: string) => {
      if (key === "cache:quote:sh:600519") writes.push({ at: Date.now() - T0, price: JSON.parse(value).data.price });
      set(key, value);
    };
    const poll = async (until: number) => {
      while (Date.now() < T0 + until) {
        await gateway.fetchQuotes(["sh.600519"], { pacing: "watchlist" });
        await vi.advanceTimersByTimeAsync(5000);
      }
    };
    // Every reply moves the price: 360 replies in 30 minutes, 3 writes.
    const spacing = QUOTE_CACHE_WRITE_SPACING_MS;
    await poll(3 * spacing);
    expect(writes.map((w) => w.at)).toEqual([0, spacing, 2 * spacing]);
    expect(writes.map((w) => w.price)).toEqual(
      [0, spacing, 2 * spacing].map((at) => expect.closeTo(10.01 + (at / 5000) * 0.01, 6)),
    );
    // The last moved value is stored by the next reply after the spacing, however long the price then stays.
    moving = false;
    await poll(3 * spacing + 2 * 3600_000 + 5000);
    expect(writes.map((w) => w.at)).toEqual([
      0,
      spacing,
      2 * spacing,
      3 * spacing,
      3 * spacing + 3600_000,
      3 * spacing + 2 * 3600_000,
    ]);
    expect(JSON.parse(storage.getItem("cache:quote:sh:600519")!).data.price).toBeCloseTo(price, 6);
  });

  it("when the sources fail after ten minutes of moving prices, serves each asset's last fresh quote, not the stored one", async () => {
    let tick = 0;
    let down = false;
    const { gateway, storage, updates } = setup({
      respond: (_s, assets) => (down ? fail("连接失败") : assets.map((a) => nativeQuote(a, 100 + tick / 100))),
    });
    const list = ["sh.600519", "sh.600000", hk("700")];
    const indices = ["sh.000001", "sz.399001"];
    const last = new Map<string, number>();
    const take = (quotes: GatewayQuote[]) => {
      for (const q of quotes) if (!q.isStale) last.set(`${q.market}:${q.code}`, q.price!);
    };
    // The list and the index bar polled every 5 s (the bar's batch is paced to one command per 30 s); every reply
    // moves every price, for just under the storage's write spacing.
    while (Date.now() < T0 + QUOTE_CACHE_WRITE_SPACING_MS - 30_000) {
      tick += 1;
      void gateway.fetchQuotes(list, { pacing: "watchlist" }).then(take);
      void gateway.fetchQuotes(indices).then(take);
      await vi.advanceTimersByTimeAsync(5000);
    }
    await vi.advanceTimersByTimeAsync(30_000);
    expect(last.get("sh:600519")).toBeGreaterThan(101);
    expect(last.get("sh:000001")).toBeGreaterThan(101);
    // The stored copy is still the first one of the run; the next start may begin from it.
    expect(JSON.parse(storage.getItem("cache:quote:sh:600519")!).data.price).toBeCloseTo(100.01, 6);
    const announced = updates.length;

    down = true;
    const both = Promise.all([gateway.fetchQuotes(list, { pacing: "watchlist" }), gateway.fetchQuotes(indices)]);
    await vi.advanceTimersByTimeAsync(30_000);
    const served = (await both).flat();
    expect(served.map((q) => [`${q.market}:${q.code}`, q.price, q.isStale, q.source])).toEqual(
      [...last].map(([id, price]) => [id, price, true, "cache"]),
    );
    expect(updates).toHaveLength(announced);
  });

  it("a quote whose time alone changed is no change", async () => {
    let time = 1700000000;
    const { gateway, storage } = setup({
      respond: (_s, assets) => assets.map((a) => ({ ...nativeQuote(a), quoteTime: String(time++) })),
    });
    const set = vi.spyOn(storage, "setItem");
    for (let i = 0; i < 20; i++) {
      await gateway.fetchQuotes(["sh.600519"], { pacing: "watchlist" });
      await vi.advanceTimersByTimeAsync(5000);
    }
    expect(set).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a 23 h old entry under the asset-id key is served", "cache:quote:sh:600519", 23 * 3600_000, true],
    ["a 23 h old entry under the legacy StockId key is served", "cache:quote:sh.600519", 23 * 3600_000, true],
    ["a 25 h old entry is removed, not served", "cache:quote:sh:600519", 25 * 3600_000, false],
  ])("every source failing: %s", async (_name, key, ageMs, served) => {
    const { gateway, storage, updates, warn } = setup({ respond: () => fail("连接失败") });
    cacheEntry(storage, key, cachedSh600519, T0 - ageMs);
    const result = gateway.fetchQuotes(["sh.600519"]);
    if (!served) {
      await expect(result).rejects.toMatchObject({ code: "ALL_SOURCES_FAILED", source: "market" });
      expect(storage.getItem(key)).toBeNull();
      return;
    }
    const [q] = await result;
    expect(q).toMatchObject({
      code: "600519",
      name: "贵州茅台",
      price: 1500,
      isStale: true,
      source: "cache",
      open: null,
    });
    expect(updates).toEqual([]);
    expect(warn).toHaveBeenLastCalledWith(
      "[market] fetchQuotes fell back to localStorage cache",
      ["sh:600519"],
      "连接失败",
    );
  });

  it("ignores a cached entry of another asset or of the wrong shape", async () => {
    const { gateway, storage } = setup({ respond: () => fail("连接失败") });
    cacheEntry(
      storage,
      "cache:quote:sh:600519",
      { ...cachedSh600519, symbol: "600000", code: "600000", providerIds: { eastmoney: "1.600000" } },
      T0,
    );
    cacheEntry(
      storage,
      "cache:quote:sh:600000",
      { ...cachedSh600519, symbol: "600000", code: "600000", price: "1" },
      T0,
    );
    await expect(gateway.fetchQuotes(["sh.600519", "sh.600000"])).rejects.toMatchObject({ code: "ALL_SOURCES_FAILED" });
  });

  it.each([
    ["without a cached quote", false],
    ["with a cached quote", true],
  ])("setting yahoo, an sh asset %s", async (_name, cached) => {
    const { gateway, storage, asked } = setup({ setting: "yahoo" });
    if (cached) cacheEntry(storage, "cache:quote:sh.600519", cachedSh600519, T0 - 1000);
    const result = gateway.fetchQuotes(["sh.600519"]);
    if (cached) expect(codes(await result)).toEqual(["sh:600519*"]);
    else
      await expect(result).rejects.toMatchObject({
        code: "NO_CAPABLE_SOURCE",
        source: "market",
        message: "no quote source can handle market=sh for 1 assets",
      });
    expect(asked).toEqual([]);
  });

  it("serves the cached part of a group alongside the fresh part, and announces only the fresh one", async () => {
    const { gateway, storage, updates } = setup({
      respond: (_s, assets) => assets.filter((a) => a.symbol === "600000").map((a) => nativeQuote(a)),
    });
    cacheEntry(storage, "cache:quote:sh:600519", cachedSh600519, T0);
    const out = await gateway.fetchQuotes(["sh.600519", "sh.600000"]);
    expect(codes(out)).toEqual(["sh:600519*", "sh:600000"]);
    expect(updates.map((u) => u.codes)).toEqual([["sh.600000"]]);
  });
});

describe("heldQuotes", () => {
  it("gives at once, without a command, each asset's quote of this run as it was last served", async () => {
    let down = false;
    const { gateway, asked, storage } = setup({
      respond: (_s, assets) => (down ? fail("连接失败") : answerAll(_s, assets)),
    });
    cacheEntry(
      storage,
      "cache:quote:sh:600000",
      { ...cachedSh600519, symbol: "600000", code: "600000", providerIds: { eastmoney: "1.600000" } },
      T0,
    );
    const [fresh] = await gateway.fetchQuotes(["sh.600519"], { pacing: "watchlist" });
    const count = asked.length;
    const sh600519 = toAssetKey("600519")!;
    const held = (assets: unknown[]) => codes(gateway.heldQuotes(assets));
    // A stored copy of another start is not held; neither is an asset never quoted, nor something that is no asset.
    expect(
      held([{ ...sh600519, code: "600519", name: "贵州茅台" }, toAssetKey("600000"), toAssetKey("000001"), 42]),
    ).toEqual(["sh:600519"]);
    expect(gateway.heldQuotes([sh600519])).toEqual([fresh]);
    expect(asked.length).toBe(count);

    down = true;
    await vi.advanceTimersByTimeAsync(5000);
    await gateway.fetchQuotes(["sh.600519"], { pacing: "watchlist" });
    expect(gateway.heldQuotes([sh600519])).toEqual([{ ...fresh, isStale: true, source: "cache" }]);
    down = false;
    await vi.advanceTimersByTimeAsync(5000);
    await gateway.fetchQuotes(["sh.600519"], { pacing: "watchlist" });
    expect(held([sh600519])).toEqual(["sh:600519"]);
  });
});

describe("quote-source setting", () => {
  it.each([
    [null, "auto"],
    [" Tencent ", "tencent"],
    ["TDX", "tdx"],
    ["bloomberg", "auto"],
    ["", "auto"],
  ])("reads %j as %s", (stored, expected) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(QUOTE_SOURCE_KEY, stored);
    expect(readQuoteSourceSetting(() => storage as unknown as Storage)).toBe(expected);
    expect(storage.getItem(QUOTE_SOURCE_KEY)).toBe(stored);
  });

  it("reads unreadable storage as auto, whose order is eastmoney, tencent, yahoo, sina", () => {
    const storage = new MemoryStorage();
    storage.failing = true;
    expect(readQuoteSourceSetting(() => storage as unknown as Storage)).toBe("auto");
    expect(quoteSourcesFor("auto").map((s) => s.name)).toEqual([
      "kiln-eastmoney",
      "kiln-tencent",
      "kiln-yahoo",
      "kiln-sina",
    ]);
    expect(quoteSourcesFor("tdx").map((s) => s.name)).toEqual(["kiln-tdx"]);
  });

  it("outside the desktop host every source fails as unavailable", async () => {
    const { gateway } = setup({ inHost: false });
    const error = await gateway.fetchQuotes(["sh.600519"]).catch((e) => e);
    expect(error).toMatchObject({ code: "ALL_SOURCES_FAILED", source: "market" });
    expect(error.cause[0].cause.map((e: { code: string; source: string }) => `${e.source}/${e.code}`)).toEqual([
      "kiln-eastmoney/SOURCE_UNAVAILABLE",
      "kiln-tencent/SOURCE_UNAVAILABLE",
      "kiln-sina/SOURCE_UNAVAILABLE",
    ]);
  });
});

describe("searchStocks", () => {
  const item = (extra: Record<string, unknown>) => ({
    market: "sh",
    symbol: "600519",
    code: "600519",
    name: " 贵州茅台 ",
    ...extra,
  });

  it.each(["", "   ", "\u3000"])("gives nothing for the query %j without a command", async (q) => {
    const { gateway, asked } = setup();
    expect(await gateway.searchStocks(q)).toEqual([]);
    expect(asked).toEqual([]);
  });

  it("sends the trimmed query, the limit, the markets and the trace id, and reads the reply leniently", async () => {
    const { gateway, asked } = setup({
      respond: () => [
        item({ pinyin: "guizhoumaotai", initials: "GZMT" }),
        item({ symbol: "600000", code: "600001" }),
        item({ symbol: "600036", name: "  " }),
        "sh600000",
        item({ market: "hk", symbol: "700" }),
        { market: "sz", code: "000001", name: "平安银行", initials: 7 },
      ],
    });
    const out = await gateway.searchStocks(" 茅台 ", { limit: 5.9, markets: ["sh", "sz"] });
    expect(asked[0]).toMatchObject({
      cmd: "searchStocks",
      args: { args: { q: "茅台", limit: 5, markets: ["sh", "sz"], traceId: "trace-1" } },
    });
    expect(out.map((r) => [r.code, r.name, r.pinyin, r.initials])).toEqual([
      ["600519", "贵州茅台", "guizhoumaotai", "GZMT"],
      ["000001", "平安银行", undefined, undefined],
    ]);
  });

  it.each([
    [undefined, 10],
    [Number.NaN, 10],
    [0, 1],
    [99, 20],
  ])("limit %s becomes %i and cuts the results", async (limit, expected) => {
    const many = Array.from({ length: 30 }, (_, i) => item({ symbol: `${600000 + i}`, code: `${600000 + i}` }));
    const { gateway, asked } = setup({ respond: () => many });
    const out = await gateway.searchStocks("a", { limit });
    expect([(asked[0].args.args as { limit: number }).limit, out.length]).toEqual([expected, expected]);
  });

  it("refuses markets outside the five without a command", async () => {
    const { gateway, asked } = setup();
    await expect(gateway.searchStocks("a", { markets: ["sh", "jp"] })).rejects.toMatchObject({
      code: "NO_CAPABLE_SOURCE",
      source: "market",
      message: "no search source can handle markets=sh,jp",
    });
    expect(asked).toEqual([]);
  });

  it.each([
    [
      "a MarketError",
      { code: "SOURCE_TIMEOUT", message: "search timed out" },
      "kiln/SOURCE_TIMEOUT",
      "search timed out",
    ],
    ["a text", "boom", "kiln/NETWORK_ERROR", "boom"],
  ])("passes on %s as the one failure of all sources", async (_name, failure, listed, message) => {
    const { gateway, warn } = setup({ respond: () => fail(failure as string) });
    await expect(gateway.searchStocks("茅台")).rejects.toMatchObject({
      code: "ALL_SOURCES_FAILED",
      source: "market",
      message: `all search sources failed: ${listed}`,
    });
    expect(warn).toHaveBeenCalledWith(
      `[market] search source "kiln" failed (code=${listed.split("/")[1]}): ${message}`,
    );
  });
});

describe("the window's gateway", () => {
  it("reads the stored setting once when built, asks the shell's command and announces on the bus it is given", async () => {
    vi.useRealTimers();
    localStorage.setItem(QUOTE_SOURCE_KEY, " SINA ");
    vi.resetModules();
    const { fakeHost } = await import("../shell/fake");
    fakeHost.reset();
    const sources: string[] = [];
    fakeHost.handle(COMMANDS.fetchAssetQuotes, (args) => {
      const a = args as { assets: AssetKey[]; source: string };
      sources.push(a.source);
      return a.assets.map((x) => nativeQuote(x));
    });
    const { createBrowserGateway } = await import("./gateway");
    const { createEventBus } = await import("../core/eventBus");
    const bus = createEventBus();
    const gateway = createBrowserGateway(bus);
    const seen: string[][] = [];
    const off = bus.subscribe("market.quote-updated", (p) => void seen.push([...p.codes]));
    localStorage.setItem(QUOTE_SOURCE_KEY, "tencent");
    const out = await gateway.fetchQuotes(["sz.000001"]);
    off();
    expect([sources, seen, out[0].source]).toEqual([["sina"], [["sz.000001"]], "sina-kiln"]);
    expect(localStorage.getItem(QUOTE_SOURCE_KEY)).toBe("tencent");
    localStorage.removeItem(QUOTE_SOURCE_KEY);
    localStorage.removeItem("cache:quote:sz:000001");
    fakeHost.reset();
  });
});
