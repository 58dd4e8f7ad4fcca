import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GatewayQuote, MarketGateway, SearchResult } from "../market/gateway";
import { parseAShareCode, toAssetKey } from "../market/identity";
import { recordingAnalytics } from "../testing/analytics";
import { click, render } from "../testing/render";

const gw = vi.hoisted(() => ({ searchStocks: vi.fn(), fetchQuotes: vi.fn(), heldQuotes: vi.fn() }));
const kline = vi.hoisted(() => ({ loadSparklinePoints: vi.fn() }));
vi.mock("../market/kline", () => kline);

const { SearchPanel, dedupeResults } = await import("./SearchPanel");
const { MarketGateway: RealGateway, quoteSourcesFor } = await import("../market/gateway");
const { ServicesProvider } = await import("../core/servicesContext");

const analytics = recordingAnalytics();
const tracked = analytics.tracked;

function result(code: string, name = `名${code}`): SearchResult {
  return { ...parseAShareCode(code)!, code, name };
}
const tencent = {
  ...toAssetKey({ market: "hk", symbol: "00700", instrumentType: "stock", providerIds: { eastmoney: "116.00700" } })!,
  code: "00700",
  name: "腾讯控股",
};

function quote(r: SearchResult, price: number | null, changePercent: number | null): GatewayQuote {
  return {
    ...r,
    price,
    changePercent,
    change: null,
    open: null,
    high: null,
    low: null,
    preClose: null,
    volume: null,
    amount: null,
    turnoverRate: null,
    quoteTime: "2026-01-01T00:00:00Z",
    source: "test",
    isStale: false,
  } as GatewayQuote;
}

const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};

async function open(listed = new Set<string>(), gateway: MarketGateway = gw as unknown as MarketGateway) {
  const onAdd = vi.fn((r: SearchResult) => listed.add(`${r.market}:${r.code}`));
  const onRemove = vi.fn((id: string) => listed.delete(id));
  const onClose = vi.fn();
  const props = () => ({
    onAdd,
    onRemove,
    onClose,
    hasStock: (r: SearchResult) => listed.has(`${r.market}:${r.code}`),
  });
  const panel = () => (
    <ServicesProvider services={{ gateway, analytics }}>
      <SearchPanel {...props()} />
    </ServicesProvider>
  );
  const r = await render(panel());
  const input = r.container.querySelector<HTMLInputElement>(".search-input")!;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  const type = (value: string) =>
    act(async () => {
      setValue.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  const compose = (kind: "compositionstart" | "compositionend") =>
    act(async () => void input.dispatchEvent(new CompositionEvent(kind, { bubbles: true })));
  const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const body = () => r.container.querySelector(".search-body")!.textContent;
  const searches = () => gw.searchStocks.mock.calls.filter((c) => c[0] !== "__warm__");
  const rerender = () => r.rerender(panel());
  return { r, input, type, compose, wait, body, searches, onAdd, onRemove, onClose, rerender };
}

beforeEach(() => {
  vi.useFakeTimers();
  tracked.length = 0;
  gw.searchStocks.mockReset().mockResolvedValue([]);
  gw.fetchQuotes.mockReset().mockResolvedValue([]);
  gw.heldQuotes.mockReset().mockReturnValue([]);
  kline.loadSparklinePoints.mockReset().mockResolvedValue(null);
});
afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("de-duplication", () => {
  it("keeps each asset at its first position with its last record", () => {
    const list = [
      result("600519", "甲"),
      result("000001"),
      result("600519", "乙"),
      result("000858"),
      result("000001", "丙"),
    ];
    expect(dedupeResults(list).map((r) => `${r.code}:${r.name}`)).toEqual([
      "600519:乙",
      "000001:丙",
      "000858:名000858",
    ]);
  });
});

describe("searching", () => {
  it("warms up on open, focuses the input and searches once, 150 ms after the last keystroke", async () => {
    const p = await open();
    expect(gw.searchStocks.mock.calls).toEqual([["__warm__", { limit: 1 }]]);
    expect(document.activeElement).toBe(p.input);
    expect(p.input.placeholder).toBe("代码 / 名称 / 拼音首字母");
    expect(p.body()).toBe("输入代码、名称或拼音首字母搜索");
    for (const text of ["g", "gz", "gzm", "gzmt"]) {
      await p.type(text);
      await p.wait(100);
    }
    expect(p.body()).toBe("搜索中...");
    expect(p.searches()).toEqual([]);
    await p.wait(50);
    expect(p.searches()).toEqual([["gzmt", { limit: 10 }]]);
    await p.wait(0);
    expect(p.body()).toBe("未找到匹配的股票");
    expect(tracked).toEqual([["search_query", { query_len: 4, has_result: false }]]);
  });

  it("sends nothing while an input method composes, and searches once the composition ends", async () => {
    const p = await open();
    await p.compose("compositionstart");
    await p.type("guiz");
    await p.wait(500);
    expect(p.body()).toBe("搜索中...");
    expect(p.searches()).toEqual([]);
    await p.type("贵州");
    await p.compose("compositionend");
    await p.wait(150);
    expect(p.searches()).toEqual([["贵州", { limit: 10 }]]);
  });

  it("drops the answer of a search whose text was cleared meanwhile", async () => {
    const answer = deferred<SearchResult[]>();
    gw.searchStocks.mockImplementation((q: string) => (q === "__warm__" ? Promise.resolve([]) : answer.promise));
    const p = await open();
    await p.type("600519");
    await p.wait(150);
    await p.type("");
    answer.resolve([result("600519")]);
    await p.wait(0);
    expect(p.body()).toBe("输入代码、名称或拼音首字母搜索");
    expect(tracked).toEqual([]);
    expect(gw.fetchQuotes).not.toHaveBeenCalled();
  });

  it("shows a failure with its text and no rows; the next keystroke starts afresh", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    gw.searchStocks.mockImplementation((q: string) =>
      q === "__warm__" ? Promise.reject(new Error("warm")) : Promise.reject(new Error("down")),
    );
    const p = await open();
    await p.type("gzmt");
    await p.wait(150);
    expect(p.body()).toBe("搜索失败，请检查网络");
    expect(p.r.container.querySelector(".search-result")).toBeNull();
    expect(warn).toHaveBeenCalledWith("[SearchPanel] 搜索失败", expect.objectContaining({ message: "down" }));
    expect(tracked).toEqual([["search_query", { query_len: 4, has_result: false }]]);
    gw.searchStocks.mockResolvedValue([result("600519")]);
    await p.type("gzmt2");
    expect(p.body()).toBe("搜索中...");
    await p.wait(150);
    expect(p.r.container.querySelectorAll(".search-result")).toHaveLength(1);
  });

  it("caps the reported query length at 200", async () => {
    const p = await open();
    await p.type("x".repeat(250));
    await p.wait(150);
    expect(tracked).toEqual([["search_query", { query_len: 200, has_result: false }]]);
  });
});

describe("results", () => {
  it("shows quotes and sparklines as they come, coloured by the change, and at most four sparkline loads at a time", async () => {
    const list = [result("600519"), result("000001"), result("000858"), tencent, result("600036"), result("601318")];
    gw.searchStocks.mockImplementation((q: string) => Promise.resolve(q === "__warm__" ? [] : list));
    gw.fetchQuotes.mockResolvedValue([quote(list[0], 1688.5, 1.234), quote(list[1], 11.8, 0), quote(list[2], 140, -2)]);
    const loads: { r: SearchResult; done: ReturnType<typeof deferred<number[] | null>> }[] = [];
    kline.loadSparklinePoints.mockImplementation((r: SearchResult) => {
      const done = deferred<number[] | null>();
      loads.push({ r, done });
      return done.promise;
    });
    const p = await open();
    await p.type("a");
    await p.wait(150);
    expect(gw.fetchQuotes).toHaveBeenCalledExactlyOnceWith(list, { pacing: "standard" });
    expect(loads.map((l) => l.r.code)).toEqual(["600519", "000001", "000858", "00700"]);
    const rows = () => Array.from(p.r.container.querySelectorAll(".search-result"));
    const cells = (i: number) =>
      ["name", "code", "price", "change"].map((c) => rows()[i].querySelector(`.search-result-${c}`)!.textContent);
    expect(cells(0)).toEqual(["名600519", "SH 600519", "1688.50", "+1.23%"]);
    expect(cells(1)).toEqual(["名000001", "SZ 000001", "11.80", "+0.00%"]);
    expect(cells(2)[3]).toBe("-2.00%");
    expect(cells(3)).toEqual(["腾讯控股", "HK 00700", "—", "—"]);
    const tone = (i: number) => rows()[i].querySelector(".search-result-price")!.className;
    expect([tone(0), tone(1), tone(2), tone(3)]).toEqual([
      "search-result-price up",
      "search-result-price",
      "search-result-price down",
      "search-result-price",
    ]);

    loads[1].done.resolve([5, 4]);
    loads[3].done.resolve([1, 2, 3]);
    loads[0].done.reject(new Error("no bars"));
    await p.wait(0);
    expect(loads.map((l) => l.r.code)).toEqual(["600519", "000001", "000858", "00700", "600036", "601318"]);
    loads[4].done.resolve(null);
    await p.wait(0);
    const stroke = (i: number) => rows()[i].querySelector("polyline")?.getAttribute("stroke") ?? null;
    // Row 1 has changePercent 0: rising although its points fall; row 3 has no quote: rising by its points.
    expect([0, 1, 2, 3, 4].map(stroke)).toEqual([null, "#FF5261", null, "#FF5261", null]);
    expect(kline.loadSparklinePoints.mock.calls[0][1]()).toBe(true);
    await p.type("b");
    expect(kline.loadSparklinePoints.mock.calls[0][1]()).toBe(false);
    expect(p.r.container.querySelector("polyline")).toBeNull();
  });

  it("a refined search keeps the prices and lines of the results it still shows while their quotes are paced", async () => {
    const [a, b, c] = [result("300750"), result("300059"), result("300760")];
    gw.searchStocks.mockImplementation((q: string) =>
      Promise.resolve(q === "300" ? [a, b] : q === "3007" ? [a, c] : []),
    );
    const paced = deferred<GatewayQuote[]>();
    gw.fetchQuotes.mockResolvedValueOnce([quote(a, 198.5, 1), quote(b, 20, -1)]).mockReturnValueOnce(paced.promise);
    kline.loadSparklinePoints.mockImplementation((r: SearchResult) => Promise.resolve(r === a ? [1, 2] : null));
    const p = await open();
    const shown = () =>
      Array.from(p.r.container.querySelectorAll(".search-result")).map(
        (row) =>
          `${row.querySelector(".search-result-code")!.textContent} ${row.querySelector(".search-result-price")!.textContent} ${row.querySelector("polyline") ? "line" : "-"}`,
      );
    await p.type("300");
    await p.wait(150);
    expect(shown()).toEqual(["SZ 300750 198.50 line", "SZ 300059 20.00 -"]);
    kline.loadSparklinePoints.mockImplementation(() => new Promise(() => undefined));
    await p.type("3007");
    await p.wait(150);
    expect(shown()).toEqual(["SZ 300750 198.50 line", "SZ 300760 — -"]);
    paced.resolve([quote(c, 150, 0.5)]);
    await p.wait(0);
    expect(shown()).toEqual(["SZ 300750 198.50 line", "SZ 300760 150.00 -"]);
    // Back to "300": the result dropped in between comes back with the price the gateway holds for it, if any.
    gw.fetchQuotes.mockReturnValueOnce(new Promise(() => undefined));
    gw.heldQuotes.mockImplementationOnce((list: SearchResult[]) => (list.includes(b) ? [quote(b, 20.5, -0.5)] : []));
    await p.type("300");
    await p.wait(150);
    expect(shown()).toEqual(["SZ 300750 198.50 line", "SZ 300059 20.50 -"]);
  });

  it("with the real gateway, shows at once the prices it holds (a listed stock, a panel reopened) while their paced requests wait", async () => {
    const commands: string[] = [];
    const gateway = new RealGateway({
      quoteSources: quoteSourcesFor("eastmoney", {
        isInHost: () => true,
        now: () => Date.now(),
        traceId: () => undefined,
        fetchAssetQuotes: async ({ assets }) => {
          commands.push(assets.map((a) => a.symbol).join());
          return assets.map((a) => ({
            market: a.market,
            code: a.symbol,
            name: a.symbol,
            price: a.symbol === "600519" ? 1700 : 11.5,
            changePercent: 1,
            changeAmount: 1,
            prevClose: 1,
            quoteTime: "",
            source: "",
          }));
        },
        searchStocks: async () => [],
      }),
      searchSources: [
        {
          name: "test",
          capabilities: { markets: ["sh", "sz", "bj", "hk", "us"], maxBatchSize: 20 },
          search: async (q: string) =>
            q === "茅台" ? [result("600519", "贵州茅台")] : q === "平安" ? [result("000001", "平安银行")] : [],
        },
      ],
    });
    const price = (p: Awaited<ReturnType<typeof open>>) =>
      Array.from(p.r.container.querySelectorAll(".search-result-price"), (e) => e.textContent);
    // The watchlist's poll holds 600519 (outside the session, once per 30 s).
    await gateway.fetchQuotes(["sh.600519"], { pacing: "watchlist" });
    await vi.advanceTimersByTimeAsync(2000);
    let p = await open(new Set(["sh:600519"]), gateway);
    await p.type("茅台");
    await p.wait(150);
    expect(price(p)).toEqual(["1700.00"]);
    await p.type("平安");
    await p.wait(150);
    expect(price(p)).toEqual(["11.50"]);
    await p.r.unmount();
    // Reopened within 30 s: the result just shown keeps its price.
    await vi.advanceTimersByTimeAsync(10_000);
    p = await open(new Set(), gateway);
    await p.type("平安");
    await p.wait(150);
    expect(price(p)).toEqual(["11.50"]);
    expect(commands).toEqual(["600519", "000001"]);
    await p.wait(30_000);
    expect(commands).toEqual(["600519", "000001", "600519", "000001"]);
    await p.r.unmount();
  });

  it("adds and removes through the button, which follows the caller's list", async () => {
    const list = [result("600519"), result("000001")];
    gw.searchStocks.mockImplementation((q: string) => Promise.resolve(q === "__warm__" ? [] : list));
    const p = await open(new Set(["sz:000001"]));
    await p.type("a");
    await p.wait(150);
    const buttons = () => Array.from(p.r.container.querySelectorAll<HTMLButtonElement>(".search-result-add"));
    const state = () => buttons().map((b) => [b.textContent, b.title, b.classList.contains("added")]);
    expect(state()).toEqual([
      ["+", "加入自选", false],
      ["−", "移除自选", true],
    ]);
    await click(buttons()[0]);
    expect(p.onAdd).toHaveBeenCalledExactlyOnceWith(list[0]);
    await p.rerender();
    expect(state()[0]).toEqual(["−", "移除自选", true]);
    await click(buttons()[0]);
    expect(p.onRemove).toHaveBeenCalledExactlyOnceWith("sh:600519");
    expect(tracked.filter(([e]) => e === "search_result_click")).toEqual([
      ["search_result_click", { rank: 0, market: "sh", code: "600519" }],
      ["search_result_click", { rank: 0, market: "sh", code: "600519" }],
    ]);
  });

  it("closes with 取消 or Escape and drops answers once gone", async () => {
    const answer = deferred<SearchResult[]>();
    gw.searchStocks.mockImplementation((q: string) => (q === "__warm__" ? Promise.resolve([]) : answer.promise));
    const p = await open();
    await click(Array.from(p.r.container.querySelectorAll("button")).find((b) => b.textContent === "取消")!);
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(p.onClose).toHaveBeenCalledTimes(2);
    await p.type("gzmt");
    await p.wait(150);
    await p.r.unmount();
    answer.resolve([result("600519")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(tracked).toEqual([]);
  });
});
