// The typed command file against the native command table: every function sends its own command with the
// arguments as given, and the names are exactly the native table's.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { fakeHost, useFakeHost } from "./fake";
import * as program from "./program";

const ASSET = {
  market: "sh",
  symbol: "600519",
  instrumentType: "stock",
  currency: "CNY",
  providerIds: { eastmoney: "1.600519" },
} as const;

// One call of every command, with arguments of the shape its native readers take.
const CALLS: [name: string, call: () => Promise<unknown>, args: unknown][] = [
  ["fetch_quotes", () => program.fetchQuotes({ codes: ["600519"] }), { codes: ["600519"] }],
  [
    "fetch_asset_quotes",
    () => program.fetchAssetQuotes({ assets: [ASSET], source: "tencent" }),
    { assets: [ASSET], source: "tencent" },
  ],
  [
    "search_stocks",
    () => program.searchStocks({ args: { q: "mt", limit: 5, markets: ["sh"] } }),
    { args: { q: "mt", limit: 5, markets: ["sh"] } },
  ],
  [
    "fetch_kline",
    () => program.fetchKline({ code: "600519", market: "sh", period: "day" }),
    { code: "600519", market: "sh", period: "day" },
  ],
  [
    "fetch_asset_kline",
    () => program.fetchAssetKline({ asset: ASSET, period: "week" }),
    { asset: ASSET, period: "week" },
  ],
  [
    "fetch_stock_news",
    () => program.fetchStockNews({ code: "600519", startDate: "2025-03-03", endDate: "2025-03-17" }),
    { code: "600519", startDate: "2025-03-03", endDate: "2025-03-17" },
  ],
  [
    "fetch_dragon_tiger",
    () => program.fetchDragonTiger({ code: "600519", market: "sh" }),
    { code: "600519", market: "sh" },
  ],
  ["fetch_fund_flow", () => program.fetchFundFlow({ code: "600519", market: "sh" }), { code: "600519", market: "sh" }],
  [
    "fetch_financials",
    () => program.fetchFinancials({ code: "600519", market: "sh" }),
    { code: "600519", market: "sh" },
  ],
  [
    "fetch_financial_reports",
    () => program.fetchFinancialReports({ code: "600519", market: "sh", periods: 12 }),
    { code: "600519", market: "sh", periods: 12 },
  ],
  ["fetch_etf_fundamentals", () => program.fetchEtfFundamentals({ asset: ASSET }), { asset: ASSET }],
  [
    "send_alert_notification",
    () => program.sendAlertNotification({ title: "t", body: "b", focusOnClick: false }),
    { title: "t", body: "b", focusOnClick: false },
  ],
  [
    "ack_pending_notification_navigation",
    () => program.ackPendingNotificationNavigation({ notificationId: "n1" }),
    { notificationId: "n1" },
  ],
  ["list_pending_notification_navigations", () => program.listPendingNotificationNavigations(), undefined],
  [
    "auth_request",
    () => program.authRequest({ args: { path: "/auth/me", method: "GET", body: null, accessToken: null } }),
    { args: { path: "/auth/me", method: "GET", body: null, accessToken: null } },
  ],
  ["set_tray_title", () => program.setTrayTitle({ title: "x" }), { title: "x" }],
  ["set_window_alpha", () => program.setWindowAlpha({ alpha: 0.5 }), { alpha: 0.5 }],
  ["set_background_drag", () => program.setBackgroundDrag({ enabled: true }), { enabled: true }],
  ["set_close_to_tray", () => program.setCloseToTray({ enabled: false }), { enabled: false }],
  ["set_ticker_window", () => program.setTickerWindow({ visible: true, x: 1, y: 2 }), { visible: true, x: 1, y: 2 }],
];

describe("program commands", () => {
  beforeEach(() => {
    fakeHost.reset();
    useFakeHost();
  });

  it("has one call here for every exported function, and the name list is the calls' names", () => {
    const functions = Object.entries(program).filter(([, v]) => typeof v === "function");
    expect(functions.length).toBe(CALLS.length);
    expect(Object.keys(program.COMMANDS).sort()).toEqual(functions.map(([name]) => name).sort());
    expect(Object.values(program.COMMANDS).sort()).toEqual(CALLS.map(([name]) => name).sort());
  });

  it.each(CALLS)(
    "%s: sends its command with the arguments and passes reply and error through",
    async (name, call, args) => {
      fakeHost.handle(name, () => ({ answered: name }));
      await expect(call()).resolves.toEqual({ answered: name });
      expect(fakeHost.calls.map((c) => [c.cmd, c.args])).toEqual([[name, args]]);
      const failure = { code: "SOURCE_EMPTY" };
      fakeHost.handle(name, () => {
        throw failure;
      });
      await expect(call()).rejects.toBe(failure);
    },
  );

  // The native tool lists its table; the interface's test run comes after the native build.
  const tool = process.env.TIDEWELL_INVOKE ?? resolve(__dirname, "../../../build/ci/tools/tidewell-invoke");
  it.skipIf(!existsSync(tool))("names exactly the native command table", () => {
    const native = execFileSync(tool, ["--commands"], { encoding: "utf8" }).split("\n").filter(Boolean);
    expect(Object.values(program.COMMANDS).sort()).toEqual([...native].sort());
  });
});
