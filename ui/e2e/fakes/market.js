// Fake market commands: fetch_asset_quotes and search_stocks, scriptable per test.
//
// The script lives in this origin's local storage under "__e2e_market" (JSON), so it survives reloads and can be
// changed in the middle of a test. Set it with the withPage `storage` option (seeded once per test) or from the
// page: window.__E2E_MARKET__.configure(patch) merges `patch` over the stored script, .script() reads it back and
// .clear() removes it. (An init script passed as withPage `shell` runs again on every reload, so it would put its
// script back after a reload.)
//
// Script fields, all optional:
//   fail:   { rule: failure }  makes fetch_asset_quotes reject. A rule is "{source}:{market}", "{source}",
//           "*:{market}" or "*", looked up in that order for each asset; the first asset that hits a rule rejects
//           the whole call with that failure as it is (a text such as "东财行情请求超过1200ms", or a MarketError
//           record). Sources are the command's `source` values: eastmoney, tencent, yahoo, sina, tdx.
//   omit:   [ "{source}:{asset id}" or "{asset id}" ]  assets left out of the reply (a partial answer).
//   quotes: { "{asset id}": { ...fields } }  fields laid over the generated quote of that asset (price,
//           changePercent, name, ...). Generated quotes are stable: price and change follow from the code.
//   delayMs: milliseconds before every answer (page.clock drives the timer).
//   search: { results: [items], fail: failure }  search_stocks answers the items whose code, name, pinyin or
//           initials contain the query (case-insensitive), up to the call's limit, or rejects with `fail`.
//
// window.__E2E_MARKET__.log lists every fetch_asset_quotes call as {t: Date.now() at the call, source, ids (asset
// ids in call order), ok}.
(function () {
  "use strict";
  var KEY = "__e2e_market";
  var log = [];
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
  var idOf = function (a) {
    return a.market + ":" + a.symbol;
  };
  var digits = function (s) {
    var n = 0;
    for (var i = 0; i < s.length; i++) n = (n * 31 + s.charCodeAt(i)) % 100000;
    return n;
  };
  var INDEX_NAMES = {
    "sh:000001": "上证指数",
    "sz:399001": "深证成指",
    "sz:399006": "创业板指",
    "sh:000688": "科创50",
    "bj:899050": "北证50",
  };

  var quoteOf = function (asset, source, script) {
    var id = idOf(asset);
    var h = digits(id);
    var price = Math.round((10 + (h % 3000)) * 100) / 100;
    var changePercent = Math.round((h % 700) - 350) / 100;
    var prevClose = Math.round((price / (1 + changePercent / 100)) * 100) / 100;
    var q = {
      market: asset.market,
      code: asset.symbol,
      name: INDEX_NAMES[id] || "股票" + asset.symbol,
      price: price,
      changePercent: changePercent,
      changeAmount: Math.round((price - prevClose) * 100) / 100,
      prevClose: prevClose,
      open: prevClose,
      high: Math.max(price, prevClose),
      low: Math.min(price, prevClose),
      volume: 1000 + h,
      amount: (1000 + h) * price,
      turnoverRate: 1.5,
      quoteTime: String(Math.floor(Date.now() / 1000)),
      source: source,
    };
    var over = script.quotes && script.quotes[id];
    if (over) for (var k in over) if (has(over, k)) q[k] = over[k];
    return q;
  };

  var failureFor = function (source, assets, fail) {
    if (!fail) return undefined;
    for (var i = 0; i < assets.length; i++) {
      var rules = [source + ":" + assets[i].market, source, "*:" + assets[i].market, "*"];
      for (var j = 0; j < rules.length; j++) if (has(fail, rules[j])) return { value: fail[rules[j]] };
    }
    return undefined;
  };

  window.__E2E_SHELL__.handle("fetch_asset_quotes", function (args) {
    var script = read();
    var assets = Array.isArray(args.assets) ? args.assets : [];
    var source = args.source || "auto";
    var entry = { t: Date.now(), source: source, ids: assets.map(idOf), ok: true };
    log.push(entry);
    var failure = failureFor(source, assets, script.fail);
    return wait(script.delayMs || 0).then(function () {
      if (failure) {
        entry.ok = false;
        throw failure.value;
      }
      var omit = script.omit || [];
      return assets
        .filter(function (a) {
          return omit.indexOf(idOf(a)) < 0 && omit.indexOf(source + ":" + idOf(a)) < 0;
        })
        .map(function (a) {
          return quoteOf(a, source, script);
        });
    });
  });

  window.__E2E_SHELL__.handle("search_stocks", function (args) {
    var script = read();
    var a = args.args || {};
    var search = script.search || {};
    return wait(script.delayMs || 0).then(function () {
      if (has(search, "fail")) throw search.fail;
      var q = String(a.q || "").toLowerCase();
      var hit = function (item) {
        return ["code", "symbol", "name", "pinyin", "initials"].some(function (k) {
          return typeof item[k] === "string" && item[k].toLowerCase().indexOf(q) >= 0;
        });
      };
      return (search.results || []).filter(hit).slice(0, a.limit || 10);
    });
  });

  Object.defineProperty(window, "__E2E_MARKET__", {
    value: Object.freeze({
      log: log,
      script: read,
      configure: function (patch) {
        var next = read();
        for (var k in patch) if (has(patch, k)) next[k] = patch[k];
        localStorage.setItem(KEY, JSON.stringify(next));
        return next;
      },
      clear: function () {
        localStorage.removeItem(KEY);
      },
    }),
  });
})();
