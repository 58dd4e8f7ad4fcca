import { describe, expect, it } from "vitest";
import {
  assetIdOf,
  marketFromCode,
  instrumentTypeFromCode,
  normalizeProviderIds,
  parseAShareCode,
  parseAssetId,
  toAssetKey,
  toStockId,
  SourceError,
} from "./identity";

const usAapl = {
  market: "us",
  symbol: "aapl",
  instrumentType: "stock",
  currency: "USD",
  providerIds: { eastmoney: "105.AAPL", tencent: { quote: "AAPL.OQ", kline: "usAAPL.OQ" }, sina: "gb_aapl" },
};
const hk700 = {
  market: "hk",
  symbol: "700",
  instrumentType: "stock",
  currency: "HKD",
  providerIds: { eastmoney: "116.00700" },
};

describe("A-share codes", () => {
  it.each([
    ["430047", "bj"],
    ["920001", "bj"],
    ["830799", "bj"],
    ["900901", "sh"],
    ["600519", "sh"],
    ["510300", "sh"],
    ["000001", "sz"],
    ["300750", "sz"],
    ["60051", undefined],
    ["60051x", undefined],
  ])("market of %s is %s", (code, market) => expect(marketFromCode(code)).toBe(market));

  it.each([
    ["510300", "etf"],
    ["510400", "etf"],
    ["159915", "etf"],
    ["507000", "stock"],
    ["600519", "stock"],
  ])("%s is a %s", (code, type) => expect(instrumentTypeFromCode(code)).toBe(type));

  it("reads every written form of one code as the same asset", () => {
    const expected = {
      market: "sh",
      symbol: "600519",
      instrumentType: "stock",
      currency: "CNY",
      providerIds: { eastmoney: "1.600519", tencent: { quote: "sh600519", kline: "sh600519" }, sina: "sh600519" },
    };
    for (const text of ["SH.600519", "sh:600519", "sh600519", " 600519\u3000"]) {
      const asset = toAssetKey(text);
      expect(asset).toEqual(expected);
      expect(Object.keys(asset!)).toEqual(["market", "symbol", "instrumentType", "currency", "providerIds"]);
      expect(assetIdOf(asset!)).toBe("sh:600519");
    }
    expect(toAssetKey("bj430047")?.providerIds.eastmoney).toBe("0.430047");
  });

  it("takes a given market over the code's own, but never against a written prefix", () => {
    expect(parseAShareCode("sh600519", "sz")).toBeUndefined();
    expect(parseAShareCode("600519", "sz")).toMatchObject({
      market: "sz",
      symbol: "600519",
      providerIds: { eastmoney: "0.600519" },
    });
    expect(parseAShareCode("sz600519")?.market).toBe("sz");
    expect(parseAShareCode("sh6005190")).toBeUndefined();
  });
});

describe("asset ids", () => {
  it.each([
    ["SH.600519", { market: "sh", symbol: "600519" }],
    ["sh:600519", { market: "sh", symbol: "600519" }],
    ["hk:700", { market: "hk", symbol: "00700" }],
    ["us:brk.b", { market: "us", symbol: "BRK.B" }],
    ["sh:600519:x", undefined],
    ["cn:600519", undefined],
    ["hk:123456", undefined],
    ["us:1ABC", undefined],
    [42, undefined],
  ])("parseAssetId(%j)", (text, expected) => expect(parseAssetId(text)).toEqual(expected));

  it("assetIdOf throws on a symbol without normal form; toStockId keeps what it cannot normalise", () => {
    expect(() => assetIdOf({ market: "us", symbol: "1X" })).toThrow("invalid us asset symbol: 1X");
    expect(toStockId({ market: "hk", symbol: "700" })).toBe("hk.00700");
    expect(toStockId({ market: "us", symbol: "1X" })).toBe("us.1X");
  });
});

describe("toAssetKey records", () => {
  it("pads hk symbols and checks their ids against the padded form", () => {
    expect(toAssetKey(hk700)).toEqual({ ...hk700, symbol: "00700" });
    expect(toAssetKey({ ...hk700, providerIds: { eastmoney: "116.700" } })).toBeUndefined();
  });

  it("checks the us ids by their shape", () => {
    expect(toAssetKey(usAapl)).toMatchObject({ symbol: "AAPL", providerIds: usAapl.providerIds });
    const tencent = (quote: string, kline: string) => ({
      ...usAapl,
      providerIds: { ...usAapl.providerIds, tencent: { quote, kline } },
    });
    expect(toAssetKey(tencent("AAPL.NQ", "usAAPL.NQ"))).toBeUndefined();
    expect(toAssetKey(tencent("AAPL.OQ", "AAPL.OQ"))).toBeUndefined();
    expect(toAssetKey(tencent("AAPL.N", "usAAPL.N"))).toBeDefined();
    expect(toAssetKey({ ...usAapl, providerIds: { eastmoney: "104.AAPL" } })).toBeUndefined();
    expect(toAssetKey({ ...usAapl, providerIds: { eastmoney: ".AAPL" } })).toBeUndefined();
    expect(toAssetKey({ ...usAapl, providerIds: { eastmoney: "105.AAPL", sina: "gb_AAPL" } })).toBeUndefined();
    expect(toAssetKey({ ...usAapl, symbol: "1ABC" })).toBeUndefined();
    expect(toAssetKey({ market: "us", symbol: "AAPL", currency: "USD" })).toBeUndefined();
  });

  it("derives what an A-share record leaves out and rejects what contradicts the market", () => {
    expect(toAssetKey({ market: "sh", symbol: "600519" })).toEqual(toAssetKey("600519"));
    expect(toAssetKey({ code: "600519" })).toEqual(toAssetKey("600519"));
    expect(toAssetKey({ market: "sh", symbol: "600519", currency: "USD" })).toBeUndefined();
    expect(toAssetKey({ market: "sh", symbol: "600519", instrumentType: "fund" })).toBeUndefined();
    expect(toAssetKey({ market: "SH", symbol: "600519", providerIds: { eastmoney: "1.600519" } })).toEqual({
      market: "sh",
      symbol: "600519",
      instrumentType: "stock",
      currency: "CNY",
      providerIds: { eastmoney: "1.600519" },
    });
    expect(toAssetKey({ market: "sh", symbol: "600519", providerIds: { eastmoney: "1.600000" } })).toBeUndefined();
    expect(toAssetKey({ market: "sh", symbol: "600519", providerIds: ["1.600519"] })).toBeUndefined();
    expect(toAssetKey([{ market: "sh", symbol: "600519" }])).toBeUndefined();
    expect(toAssetKey(null)).toBeUndefined();
  });

  it("upper-cases a venue, rejects a blank one, and writes it after the type", () => {
    const asset = toAssetKey({ ...usAapl, venue: " nasdaq " });
    expect(asset?.venue).toBe("NASDAQ");
    expect(Object.keys(asset!)).toEqual(["market", "symbol", "instrumentType", "venue", "currency", "providerIds"]);
    expect(toAssetKey({ ...usAapl, venue: "   " })).toBeUndefined();
    expect(toAssetKey({ ...usAapl, venue: null })).not.toHaveProperty("venue");
  });

  it("normalises provider ids: trimmed, null members dropped, malformed rejected", () => {
    expect(normalizeProviderIds({ eastmoney: " 1.600519 ", tencent: null, sina: null })).toEqual({
      eastmoney: "1.600519",
    });
    expect(normalizeProviderIds({ eastmoney: "  " })).toBeUndefined();
    expect(normalizeProviderIds({ eastmoney: "1.6", tencent: { quote: "x" } })).toBeUndefined();
    expect(normalizeProviderIds({ eastmoney: "1.6", tencent: [] })).toBeUndefined();
    expect(normalizeProviderIds({ eastmoney: "1.6", sina: "" })).toBeUndefined();
  });
});

it("SourceError carries code, source and cause", () => {
  const e = new SourceError("ALL_SOURCES_FAILED", "market", "all failed", ["a", "b"]);
  expect(e).toBeInstanceOf(Error);
  expect([e.name, e.code, e.source, e.message, e.cause]).toEqual([
    "SourceError",
    "ALL_SOURCES_FAILED",
    "market",
    "all failed",
    ["a", "b"],
  ]);
});
