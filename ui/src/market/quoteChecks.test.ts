import { describe, expect, it } from "vitest";
import { parseAShareCode, toAssetKey, type AssetKey } from "./identity";
import {
  checkNativeQuotes,
  checkSourceQuotes,
  classifyQuoteError,
  classifySearchError,
  isTimeoutText,
  normalizeQuoteTime,
} from "./quoteChecks";

const NOW = "2026-03-04T02:00:00.000Z";
const sh = parseAShareCode("600519")!;
const sz = parseAShareCode("000001")!;
const hk = toAssetKey({
  market: "hk",
  symbol: "700",
  instrumentType: "stock",
  providerIds: { eastmoney: "116.00700" },
})!;

const nativeItem = (market: string, code: string, extra: Record<string, unknown> = {}) => ({
  market,
  code,
  name: "名称",
  price: 10.5,
  changePercent: 1.2,
  changeAmount: 0.12,
  prevClose: 10.38,
  open: 10.4,
  high: 10.6,
  low: 10.3,
  volume: 1000,
  amount: 10500,
  turnoverRate: null,
  quoteTime: "1700000000",
  source: "eastmoney",
  ...extra,
});

describe("quote time and timeout texts", () => {
  it.each([
    ["1700000000", "2023-11-14T22:13:20.000Z"],
    ["2024-01-02T10:15:00+08:00", "2024-01-02T10:15:00+08:00"],
    ["abc", NOW],
    ["", NOW],
    [1700000000, NOW],
    [null, NOW],
  ])("normalizeQuoteTime(%j)", (value, expected) => {
    expect(normalizeQuoteTime(value, NOW)).toBe(expected);
  });

  it.each([
    ["东财行情请求超过1200ms", true],
    ["TDX行情请求超过1200ms", true],
    ["请求超过 1.5 毫秒", true],
    ["腾讯行情请求超时", true],
    ["Request TIMEOUT", true],
    ["operation timed out", true],
    ["time out", true],
    ["连接失败", false],
    ["超过限制", false],
    ["runtime error", false],
  ])("isTimeoutText(%j) is %s", (text, expected) => {
    expect(isTimeoutText(text)).toBe(expected);
  });
});

describe("failure classification", () => {
  const record = { code: "SOURCE_RATE_LIMITED" };
  it.each([
    ["a native timeout text", "东财行情请求超过1200ms", "SOURCE_TIMEOUT", "东财行情请求超过1200ms"],
    ["a native failure text", "连接失败", "NETWORK_ERROR", "连接失败"],
    ["a coded record with message", { code: "SOURCE_EMPTY", message: "empty" }, "SOURCE_EMPTY", "empty"],
    ["a coded record without message", record, "SOURCE_RATE_LIMITED", '{"code":"SOURCE_RATE_LIMITED"}'],
    ["a record with a timeout message", { code: "E_X", message: "timed out" }, "SOURCE_TIMEOUT", "timed out"],
    ["an error object", new Error("socket closed"), "NETWORK_ERROR", "socket closed"],
    ["an error object with a timeout", new Error("deadline 超时"), "SOURCE_TIMEOUT", "deadline 超时"],
    ["anything else", 42, "NETWORK_ERROR", "unknown invoke failure"],
  ])("classifyQuoteError: %s", (_name, failure, code, message) => {
    const e = classifyQuoteError(failure, "kiln-eastmoney");
    expect([e.name, e.code, e.source, e.message, e.cause]).toEqual([
      "SourceError",
      code,
      "kiln-eastmoney",
      message,
      failure,
    ]);
  });

  it.each([
    [
      "a MarketError record",
      { code: "SOURCE_UNAVAILABLE", message: "invalid query length: 0" },
      "SOURCE_UNAVAILABLE",
      "invalid query length: 0",
    ],
    ["a MarketError without message", { code: "SOURCE_EMPTY" }, "SOURCE_EMPTY", '{"code":"SOURCE_EMPTY"}'],
    ["a timeout text (no timeout test here)", "超时", "NETWORK_ERROR", "超时"],
    ["an error object", new Error("boom"), "NETWORK_ERROR", "boom"],
    ["anything else", undefined, "NETWORK_ERROR", "unknown invoke failure"],
  ])("classifySearchError: %s", (_name, failure, code, message) => {
    const e = classifySearchError(failure, "kiln");
    expect([e.code, e.source, e.message]).toEqual([code, "kiln", message]);
  });
});

describe("native reply checks", () => {
  const check = (reply: unknown, requested: AssetKey[] = [sh, sz]) =>
    checkNativeQuotes(reply, requested, "eastmoney", "kiln-eastmoney", NOW);

  it("maps a native quote onto the requested asset, in the gateway's field order", () => {
    const [q] = check([nativeItem("sh", "600519", { price: Number.NaN, source: "  ", name: "  " })]);
    expect(Object.keys(q)).toEqual([
      "market",
      "symbol",
      "instrumentType",
      "currency",
      "providerIds",
      "code",
      "name",
      "price",
      "change",
      "changePercent",
      "open",
      "high",
      "low",
      "preClose",
      "volume",
      "amount",
      "turnoverRate",
      "quoteTime",
      "source",
      "isStale",
    ]);
    expect(q).toMatchObject({
      market: "sh",
      symbol: "600519",
      code: "600519",
      name: "600519",
      price: null,
      change: 0.12,
      preClose: 10.38,
      quoteTime: "2023-11-14T22:13:20.000Z",
      source: "eastmoney-kiln",
      isStale: false,
      providerIds: { eastmoney: "1.600519" },
    });
    expect(check([nativeItem("sh", "600519", { name: " 贵州茅台 " })])[0].name).toBe(" 贵州茅台 ");
  });

  it("keeps a venue of the requested asset and reads an hk code in any padding", () => {
    const venued = toAssetKey({ ...hk, venue: "hkex" })!;
    const [q] = checkNativeQuotes([nativeItem("hk", "700")], [venued], "eastmoney", "kiln-eastmoney", NOW);
    expect([q.symbol, q.venue, Object.keys(q).indexOf("venue")]).toEqual(["00700", "HKEX", 3]);
  });

  it.each([
    ["not a list", { quotes: [] }, "SOURCE_SCHEMA_CHANGED", "fetch_quotes returned non-array"],
    ["an empty list", [], "SOURCE_EMPTY", "fetch_quotes returned no quotes"],
    [
      "a non-record item",
      [nativeItem("sh", "600519"), []],
      "SOURCE_SCHEMA_CHANGED",
      "fetch_quotes returned malformed item at index=1",
    ],
    [
      "an unknown market",
      [nativeItem("cn", "600519")],
      "SOURCE_SCHEMA_CHANGED",
      "fetch_quotes returned invalid market at index=0",
    ],
    [
      "an upper-case market",
      [nativeItem("SH", "600519")],
      "SOURCE_SCHEMA_CHANGED",
      "fetch_quotes returned invalid market at index=0",
    ],
    [
      "a bad code",
      [nativeItem("sh", "60051")],
      "SOURCE_SCHEMA_CHANGED",
      "fetch_quotes returned invalid code at index=0",
    ],
    [
      "an unrequested code",
      [nativeItem("sh", "600000")],
      "SOURCE_SCHEMA_CHANGED",
      "fetch_quotes returned unrequested code=sh:600000",
    ],
    [
      "the right code under another market",
      [nativeItem("sz", "600519")],
      "SOURCE_SCHEMA_CHANGED",
      "fetch_quotes returned unrequested code=sz:600519",
    ],
    [
      "a duplicate",
      [nativeItem("sh", "600519"), nativeItem("sh", "600519")],
      "SOURCE_SCHEMA_CHANGED",
      "fetch_quotes returned duplicate code=sh:600519",
    ],
  ])("rejects %s", (_name, reply, code, message) => {
    expect(() => check(reply)).toThrow(expect.objectContaining({ code, message, source: "kiln-eastmoney" }));
  });
});

describe("source reply checks", () => {
  const good = checkNativeQuotes(
    [nativeItem("sz", "000001"), nativeItem("sh", "600519")],
    [sh, sz],
    "tencent",
    "kiln-tencent",
    NOW,
  );

  it("orders the quotes by the missing assets and completes them with the requested identity", () => {
    const out = checkSourceQuotes(good, [sh, sz], "kiln-tencent");
    expect(out.map((q) => q.code)).toEqual(["600519", "000001"]);
    const { turnoverRate: _t, isStale: _s, ...loose } = good[0];
    expect(checkSourceQuotes([loose], [sz], "s")[0]).toMatchObject({ turnoverRate: null, isStale: false });
  });

  it.each([
    ["not a list", null, "SOURCE_SCHEMA_CHANGED", "quote source returned non-array"],
    ["an empty list", [], "SOURCE_EMPTY", "quote source returned no quotes"],
    [
      "a quote without price",
      [{ ...good[0], price: undefined }],
      "SOURCE_SCHEMA_CHANGED",
      "quote source returned malformed quote at index=0",
    ],
    [
      "a string price",
      [good[0], { ...good[0], price: "1" }],
      "SOURCE_SCHEMA_CHANGED",
      "quote source returned malformed quote at index=1",
    ],
    [
      "an infinite open",
      [{ ...good[0], open: Infinity }],
      "SOURCE_SCHEMA_CHANGED",
      "quote source returned malformed quote at index=0",
    ],
    [
      "a code that is not the symbol",
      [{ ...good[0], code: "1" }],
      "SOURCE_SCHEMA_CHANGED",
      "quote source returned malformed quote at index=0",
    ],
    [
      "a non-boolean isStale",
      [{ ...good[0], isStale: "no" }],
      "SOURCE_SCHEMA_CHANGED",
      "quote source returned malformed quote at index=0",
    ],
    ["an unrequested asset", good, "SOURCE_SCHEMA_CHANGED", "quote source returned unrequested asset=sh:600519"],
    ["a duplicate", [good[0], good[0]], "SOURCE_SCHEMA_CHANGED", "quote source returned duplicate asset=sz:000001"],
  ])("rejects %s", (_name, reply, code, message) => {
    expect(() => checkSourceQuotes(reply, [sz], "kiln-tencent")).toThrow(
      expect.objectContaining({ code, message, source: "kiln-tencent" }),
    );
  });
});
