import { describe, expect, it, vi } from "vitest";
import { parseAShareCode } from "../market/identity";
import { checkEtfReply, createEtfClient, ETF_FRESH_MS } from "./etf";
import { aumText, feeText, navText, premiumText } from "./format";

const ASSET = parseAShareCode("510300")!;
const ID = "sh:510300";
const HK = {
  market: "hk",
  symbol: "02800",
  instrumentType: "etf",
  currency: "HKD",
  providerIds: { eastmoney: "116.02800" },
};

const valid = () => ({
  kind: "etfFundamentals",
  asset: { ...ASSET },
  name: " 沪深300ETF ",
  dataDate: "2026-03-03",
  marketPrice: 1.005,
  priceAsOf: "2026-03-03",
  navPerShare: 1.0012,
  navAsOf: "2026-03-03",
  iopv: 1.0,
  iopvAsOf: "2026-03-03",
  premiumDiscountPercent: 0.5,
  aum: 9.1e11,
  aumCurrency: "CNY",
  aumAsOf: "2026-03-03",
  fees: { expenseRatioPercent: null, managementFeePercent: 0.15, custodianFeePercent: 0.05, serviceFeePercent: null },
  holdings: [
    {
      rank: 1,
      name: " 贵州茅台 ",
      symbol: "600519",
      identifier: null,
      weightPercent: 5.1,
      shares: 100,
      marketValue: 2e6,
      currency: "CNY",
    },
    {
      rank: 2,
      name: "宁德时代",
      symbol: null,
      identifier: null,
      weightPercent: null,
      shares: null,
      marketValue: null,
      currency: null,
    },
  ],
  holdingsAsOf: "2025-12-31",
  sources: [{ name: "上交所", url: "https://www.sse.com.cn/fund", dataDate: "2026-03-03" }],
  missingSections: [] as string[],
  limitations: ["持仓为季度披露"],
  warnings: [] as string[],
  degraded: false,
  isStale: false,
});
type Reply = ReturnType<typeof valid> & Record<string, unknown>;
const holding = (over: Record<string, unknown>) => (r: Reply) => {
  r.holdings[0] = { ...r.holdings[0], ...over } as Reply["holdings"][0];
};

describe("checkEtfReply", () => {
  it("passes a valid reply with trimmed texts, and the premium case 0.5 for 1.005 over 1.000", () => {
    const r = checkEtfReply(valid(), ID);
    expect(r.name).toBe("沪深300ETF");
    expect(r.holdings[0].name).toBe("贵州茅台");
    expect(r.premiumDiscountPercent).toBe(0.5);
    expect(checkEtfReply({ ...valid(), name: "  " }, ID).name).toBe("510300");
  });

  it("passes a Hong Kong result with all six sections missing and degraded set", () => {
    const reply = {
      ...valid(),
      asset: HK,
      name: "盈富基金",
      ...Object.fromEntries(
        [
          "marketPrice",
          "navPerShare",
          "navAsOf",
          "iopv",
          "iopvAsOf",
          "premiumDiscountPercent",
          "aum",
          "aumCurrency",
          "aumAsOf",
          "fees",
          "holdingsAsOf",
        ].map((k) => [k, null]),
      ),
      holdings: [],
      missingSections: ["aum", "fees", "holdings", "iopv", "nav", "premiumDiscount"],
      warnings: ["港股ETF暂无免费数据源"],
      degraded: true,
    };
    const r = checkEtfReply(reply, "hk:02800");
    expect(r.missingSections).toHaveLength(6);
    expect([
      navText(r.navPerShare),
      premiumText(r.premiumDiscountPercent),
      aumText(r.aum, r.aumCurrency),
      feeText(r.fees),
    ]).toEqual(["--", "--", "--", "--"]);
  });

  const cases: [string, (r: Reply) => unknown, string][] = [
    ["not a record", () => [], "ETF基金资料返回格式异常"],
    ["another kind", (r) => void (r.kind = "fund"), "ETF基金资料返回格式异常"],
    ["another asset", (r) => void (r.asset = parseAShareCode("510500")!), "ETF基金资料返回格式异常"],
    ["an invalid asset", (r) => void (r.asset = { market: "sh" } as never), "ETF基金资料返回格式异常"],
    ["a name that is not text", (r) => void (r.name = 5 as never), "ETF基金资料返回格式异常"],
    ["holdings not a list", (r) => void (r.holdings = {} as never), "ETF基金资料返回格式异常"],
    ["degraded not yes or no", (r) => void (r.degraded = "no" as never), "ETF基金资料返回格式异常"],
    ["a weight over 100", holding({ weightPercent: 100.5 }), "ETF基金资料字段异常: weightPercent"],
    ["negative shares", holding({ shares: -1 }), "ETF基金资料字段异常: shares"],
    ["a rank of 0", holding({ rank: 0 }), "ETF基金资料字段异常: rank"],
    [
      "a fee over 100",
      (r) => void (r.fees = { ...r.fees, managementFeePercent: 101 }),
      "ETF基金资料字段异常: managementFeePercent",
    ],
    ["a blank holding name", holding({ name: " " }), "ETF基金资料字段格式异常"],
    ["a blank symbol", holding({ symbol: "" }), "ETF基金资料字段格式异常"],
    ["a holding currency of EUR", holding({ currency: "EUR" }), "ETF基金资料字段格式异常"],
    [
      "a source over http",
      (r) => void (r.sources = [{ name: "x", url: "http://a.example/", dataDate: null as never }]),
      "ETF基金资料字段格式异常",
    ],
    [
      "a source date 2024-02-30",
      (r) => void (r.sources = [{ name: "x", url: "https://a.example/", dataDate: "2024-02-30" }]),
      "ETF基金资料字段格式异常",
    ],
    [
      "fees without any fee",
      (r) =>
        void (r.fees = {
          expenseRatioPercent: null,
          managementFeePercent: null,
          custodianFeePercent: null,
          serviceFeePercent: null,
        } as never),
      "ETF基金资料字段格式异常",
    ],
    ["a warning that is not text", (r) => void (r.warnings = [1] as never), "ETF基金资料字段格式异常"],
    ["navAsOf 2024-02-30", (r) => void (r.navAsOf = "2024-02-30"), "ETF基金资料日期字段异常: navAsOf"],
    ["a dataDate with slashes", (r) => void (r.dataDate = "2026/03/03"), "ETF基金资料日期字段异常: dataDate"],
    ["a negative aum", (r) => void (r.aum = -1), "ETF基金资料数值字段异常: aum"],
    [
      "an infinite premium",
      (r) => void (r.premiumDiscountPercent = Infinity),
      "ETF基金资料数值字段异常: premiumDiscountPercent",
    ],
    ["an aum currency of EUR", (r) => void (r.aumCurrency = "EUR"), "ETF基金规模币种格式异常"],
    ["repeated ranks", holding({ rank: 2 }), "ETF基金持仓序号重复"],
    [
      "fees listed missing while present",
      (r) => void (r.missingSections = ["fees"]),
      "ETF基金资料缺口状态不一致: fees",
    ],
    ["nav absent but not listed", (r) => void (r.navPerShare = null as never), "ETF基金资料缺口状态不一致: nav"],
    ["empty holdings not listed", (r) => void (r.holdings = []), "ETF基金资料缺口状态不一致: holdings"],
    ["degraded without a cause", (r) => void (r.degraded = true), "ETF基金资料降级状态不一致"],
    ["stale but not degraded", (r) => void (r.isStale = true), "ETF基金资料降级状态不一致"],
    ["a nav without its date", (r) => void (r.navAsOf = null as never), "ETF单位净值缺少截至日期"],
    ["an iopv without its date", (r) => void (r.iopvAsOf = null as never), "ETF IOPV缺少截至日期"],
    ["an aum in another currency", (r) => void (r.aumCurrency = "USD"), "ETF基金规模缺少日期或币种不一致"],
    ["holdings without their date", (r) => void (r.holdingsAsOf = null as never), "ETF持仓缺少截至日期"],
    ["a premium without a market price", (r) => void (r.marketPrice = null as never), "ETF溢折价缺少同响应市价或IOPV"],
    ["a premium over an iopv of 0", (r) => void (r.iopv = 0), "ETF溢折价缺少同响应市价或IOPV"],
    ["a premium of 0.6 for 0.5", (r) => void (r.premiumDiscountPercent = 0.6), "ETF溢折价计算口径不一致"],
  ];
  it.each(cases)("refuses %s", (_name, mutate, message) => {
    const reply = valid() as Reply;
    const replaced = mutate(reply);
    expect(() => checkEtfReply(replaced ?? reply, ID)).toThrow(new Error(message));
  });
});

describe("getEtfFundamentals", () => {
  const setup = (inHost = true) => {
    let now = 1_000_000;
    const replies: unknown[] = [];
    const invoke = vi.fn(async () => {
      const next = replies.length > 1 ? replies.shift() : replies[0];
      if (next instanceof Function) return next();
      return next;
    });
    const client = createEtfClient({ fetchEtfFundamentals: invoke, isInHost: () => inHost, now: () => now });
    return { client, invoke, replies, advance: (ms: number) => (now += ms) };
  };

  it("refuses a non-ETF, an invalid asset and a page outside the host before any call", async () => {
    const { client, invoke } = setup();
    await expect(client.getEtfFundamentals(parseAShareCode("600519"))).rejects.toThrow("基金资料仅支持ETF");
    await expect(client.getEtfFundamentals({ market: "xx" })).rejects.toThrow("证券身份格式无效");
    await expect(setup(false).client.getEtfFundamentals(ASSET)).rejects.toThrow("ETF基金资料仅在桌面客户端中可用");
    expect(invoke).not.toHaveBeenCalled();
  });

  it("serves a result for 30 minutes unless forced, and gives each caller a copy of its own", async () => {
    const { client, invoke, replies, advance } = setup();
    replies.push(valid());
    const a = await client.getEtfFundamentals(ASSET);
    a.holdings.length = 0;
    a.name = "changed";
    advance(ETF_FRESH_MS - 1);
    const b = await client.getEtfFundamentals(ASSET);
    expect(b.holdings).toHaveLength(2);
    expect(b.name).toBe("沪深300ETF");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith({ asset: ASSET });
    advance(1);
    await client.getEtfFundamentals(ASSET);
    expect(invoke).toHaveBeenCalledTimes(2);
    await client.getEtfFundamentals(ASSET, { force: true });
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it("shares a request in flight with every caller, forced ones too", async () => {
    const { client, invoke, replies } = setup();
    let release!: () => void;
    replies.push(() => new Promise((r) => (release = () => r(valid()))));
    const calls = [client.getEtfFundamentals(ASSET), client.getEtfFundamentals(ASSET, { force: true })];
    await Promise.resolve();
    release();
    const [x, y] = await Promise.all(calls);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(x).toEqual(y);
    expect(x).not.toBe(y);
  });

  it("never keeps a stale result and drops the entry it replaces; keeps nothing of a failure", async () => {
    const { client, invoke, replies } = setup();
    replies.push(
      valid(),
      { ...valid(), isStale: true, degraded: true, warnings: ["当前为缓存"] },
      { ...valid(), kind: "x" },
      valid(),
    );
    await client.getEtfFundamentals(ASSET);
    const stale = await client.getEtfFundamentals(ASSET, { force: true });
    expect(stale.isStale).toBe(true);
    // The stale result removed the fresh entry: the next call asks again, and its failure is not kept either.
    await expect(client.getEtfFundamentals(ASSET)).rejects.toThrow("ETF基金资料返回格式异常");
    await client.getEtfFundamentals(ASSET);
    expect(invoke).toHaveBeenCalledTimes(4);
  });

  it("passes a command failure on as it came", async () => {
    const { client, replies } = setup();
    const failure = { code: "SOURCE_UNAVAILABLE", message: "ETF源不可用" };
    replies.push(() => Promise.reject(failure));
    await expect(client.getEtfFundamentals(ASSET)).rejects.toBe(failure);
  });
});

describe("ETF figure texts", () => {
  it.each([
    [navText(123.456), "123.46"],
    [navText(1.23456), "1.2346"],
    [premiumText(0.1234), "+0.123%"],
    [premiumText(-0.5), "-0.500%"],
    [premiumText(0), "0.000%"],
    [aumText(2.5e9, "USD"), "$2.5B"],
    [aumText(3.2e6, "CNY"), "¥3.2M"],
    [aumText(999_999, "HKD"), "999999"],
    [
      feeText({
        expenseRatioPercent: 0.0945,
        managementFeePercent: 0.5,
        custodianFeePercent: null,
        serviceFeePercent: null,
      }),
      "0.0945%",
    ],
    [
      feeText({
        expenseRatioPercent: null,
        managementFeePercent: 0.15,
        custodianFeePercent: 0.05,
        serviceFeePercent: 0.2,
      }),
      "管0.15%/托0.05%/服0.2%",
    ],
    [feeText(null), "--"],
  ])("%s is %s", (text, want) => expect(text).toBe(want));
});
