// Fake detail-view commands: fetch_asset_kline, fetch_stock_news and fetch_etf_fundamentals, scriptable per test.
//
// The script lives in this origin's local storage under "__e2e_detail" (JSON); set it with the withPage `storage`
// option or from the page with window.__E2E_DETAIL__.configure(patch). Fields, all optional:
//   bars:   { period: count }  bars per period (default minute 120, day 120, week 80, month 40); generated bars
//           are stable: a walk that follows from the code, the last one ending on the day before the call and
//           closing at the price e2e/fakes/market.js quotes for the asset by default; intraday bars
//           are the session's minutes from 09:30 of that day (09:30-11:30, 13:00-15:00).
//   close:  the last bar's close instead of the quoted price (every bar scaled with it).
//   fail:   { kline, news, etf }  makes that command reject with the value as it is (a text or a MarketError).
//   news:   [items]  the announcements fetch_stock_news answers (default: three around the middle of the range).
//   etf:    { ...fields }  laid over the generated ETF result.
//   delayMs: milliseconds before every answer (page.clock drives the timer).
(function () {
  "use strict";
  var KEY = "__e2e_detail";
  var DAY = 86400000;
  var read = function () {
    try {
      return JSON.parse(localStorage.getItem(KEY) || "{}") || {};
    } catch (e) {
      return {};
    }
  };
  var has = function (o, k) {
    return o && Object.prototype.hasOwnProperty.call(o, k);
  };
  var wait = function (ms) {
    return ms > 0
      ? new Promise(function (r) {
          setTimeout(r, ms);
        })
      : Promise.resolve();
  };
  var seedOf = function (s) {
    var n = 7;
    for (var i = 0; i < s.length; i++) n = (n * 31 + s.charCodeAt(i)) % 2147483647;
    return n;
  };
  var COUNTS = { minute: 120, day: 120, week: 80, month: 40 };
  var STEP = { day: DAY, week: 7 * DAY, month: 30 * DAY };

  // The price e2e/fakes/market.js quotes when a test scripts none (the same hash of the asset id).
  var quotedPrice = function (asset) {
    var id = asset.market + ":" + asset.symbol;
    var h = 0;
    for (var i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) % 100000;
    return Math.round((10 + (h % 3000)) * 100) / 100;
  };

  var barsOf = function (asset, period, count, lastClose) {
    var seed = seedOf(asset.market + asset.symbol + period);
    var rnd = function () {
      seed = (seed * 16807) % 2147483647;
      return seed / 2147483647;
    };
    var close = 10 + (seed % 2000) / 100;
    // The last bar closes at 15:00 Beijing on the day before the call (intraday: from 09:30 that day).
    var lastDay = Math.floor((Date.now() + 8 * 3600000) / DAY) * DAY - DAY;
    var end = lastDay + 7 * 3600000;
    // Intraday bars take the session's minutes: 09:30 to 11:30, then 13:00 to 15:00.
    var minuteTs = function (i) {
      return lastDay + (i < 121 ? 1.5 * 3600000 + i * 60000 : 5 * 3600000 + (i - 121) * 60000);
    };
    var walk = [];
    for (var i = 0; i < count; i++) {
      var open = close;
      close = Math.max(1, open * (1 + (rnd() - 0.48) * 0.04));
      var high = Math.max(open, close) * (1 + rnd() * 0.01);
      var low = Math.min(open, close) * (1 - rnd() * 0.01);
      walk.push({ open: open, high: high, low: low, close: close, volume: Math.round(100000 + rnd() * 900000) });
    }
    var scale = walk.length ? (lastClose || quotedPrice(asset)) / walk[walk.length - 1].close : 1;
    var r2 = function (v) {
      return Math.round(v * scale * 100) / 100;
    };
    return walk.map(function (b, i) {
      return {
        ts: period === "minute" ? minuteTs(i) : end - (count - 1 - i) * STEP[period],
        open: r2(b.open),
        high: r2(b.high),
        low: r2(b.low),
        close: r2(b.close),
        volume: b.volume,
        amount: Math.round(b.volume * b.close * scale),
      };
    });
  };

  var answer = function (which, fn) {
    return function (args) {
      var script = read();
      return wait(script.delayMs || 0).then(function () {
        if (script.fail && has(script.fail, which)) throw script.fail[which];
        return fn(args, script);
      });
    };
  };

  window.__E2E_SHELL__.handle(
    "fetch_asset_kline",
    answer("kline", function (args, script) {
      var count = script.bars && has(script.bars, args.period) ? script.bars[args.period] : COUNTS[args.period];
      return barsOf(args.asset, args.period, count, script.close);
    }),
  );

  window.__E2E_SHELL__.handle(
    "fetch_stock_news",
    answer("news", function (args, script) {
      if (script.news) return script.news;
      var mid = Date.parse(args.startDate + "T00:00:00+08:00") + 7 * DAY + 10 * 3600000;
      return [
        {
          id: "n1",
          title: "股票" + args.code + "：关于召开年度股东大会的通知",
          publishedAt: mid,
          source: "东方财富公告",
          category: "公司公告",
        },
        {
          id: "n2",
          title: "股票" + args.code + "：董事会决议公告",
          publishedAt: mid - 2 * DAY,
          source: "东方财富公告",
          category: "",
        },
        { id: "n3", title: "年度报告摘要", publishedAt: mid + 3 * DAY, source: "", category: "定期报告" },
      ];
    }),
  );

  window.__E2E_SHELL__.handle(
    "fetch_etf_fundamentals",
    answer("etf", function (args, script) {
      var a = args.asset;
      var result = {
        kind: "etfFundamentals",
        asset: a,
        name: "沪深300ETF",
        dataDate: "2026-03-03",
        marketPrice: 3.912,
        priceAsOf: "2026-03-03",
        navPerShare: 3.9051,
        navAsOf: "2026-03-03",
        iopv: 3.905,
        iopvAsOf: "2026-03-03",
        premiumDiscountPercent: Math.round((3.912 / 3.905 - 1) * 100 * 10000) / 10000,
        aum: 912345678901,
        aumCurrency: "CNY",
        aumAsOf: "2026-03-03",
        fees: {
          expenseRatioPercent: null,
          managementFeePercent: 0.15,
          custodianFeePercent: 0.05,
          serviceFeePercent: null,
        },
        holdings: [
          {
            rank: 1,
            name: "贵州茅台",
            symbol: "600519",
            identifier: null,
            weightPercent: 5.12,
            shares: null,
            marketValue: null,
            currency: "CNY",
          },
          {
            rank: 2,
            name: "宁德时代",
            symbol: "300750",
            identifier: null,
            weightPercent: 3.4,
            shares: null,
            marketValue: null,
            currency: "CNY",
          },
          {
            rank: 3,
            name: "招商银行",
            symbol: null,
            identifier: null,
            weightPercent: null,
            shares: null,
            marketValue: null,
            currency: null,
          },
        ],
        holdingsAsOf: "2025-12-31",
        sources: [{ name: "上交所基金披露", url: "https://example.invalid/fund", dataDate: "2026-03-03" }],
        missingSections: [],
        limitations: ["持仓为季度披露，非实时"],
        warnings: [],
        degraded: false,
        isStale: false,
      };
      var over = script.etf;
      if (over) for (var k in over) if (has(over, k)) result[k] = over[k];
      return result;
    }),
  );

  Object.defineProperty(window, "__E2E_DETAIL__", {
    value: Object.freeze({
      configure: function (patch) {
        var s = read();
        for (var k in patch) if (has(patch, k)) s[k] = patch[k];
        localStorage.setItem(KEY, JSON.stringify(s));
      },
    }),
  });
})();
