// Loopback stand-ins for bench/live_quotes.sh: the browser tests' fake backend with a cloud watchlist of `rows`
// securities over sh, sz, hk and us for the user "u-e2e", and an Eastmoney quote server whose every price changes on
// every request. The plain reference page asks /floor?n=<rows> for the same rows. Each reply's flush to the socket
// is logged to `log` as "<epoch ms> <app|floor> <rows>". Prints "<backend port> <quote port>".
import { createServer } from "node:http";
import { appendFileSync } from "node:fs";
import { startBackend } from "../../ui/e2e/servers.mjs";

const rows = Number(process.argv[2] ?? 20);
const log = process.argv[3];
const US = [
  "AAPL",
  "MSFT",
  "NVDA",
  "AMZN",
  "GOOG",
  "META",
  "TSLA",
  "AMD",
  "INTC",
  "ORCL",
  "IBM",
  "CSCO",
  "ADBE",
  "QCOM",
  "TXN",
  "AVGO",
  "MU",
  "NFLX",
  "PYPL",
  "UBER",
];
// 40 % sh, 40 % sz, 10 % hk, 10 % us.
const listed = [];
const take = (n, make) => {
  for (let i = 0; i < n; i++) listed.push(make(i));
};
take(Math.round(rows * 0.4), (i) => ({ market: "sh", symbol: String(600000 + i * 3), secid: `1.${600000 + i * 3}` }));
take(Math.round(rows * 0.4), (i) => ({
  market: "sz",
  symbol: String(1 + i * 2).padStart(6, "0"),
  secid: `0.${String(1 + i * 2).padStart(6, "0")}`,
}));
take(Math.max(1, Math.round(rows * 0.1)), (i) => ({
  market: "hk",
  symbol: String(1 + i).padStart(5, "0"),
  secid: `116.${String(1 + i).padStart(5, "0")}`,
}));
while (listed.length < rows) {
  const s = US[listed.length % US.length];
  listed.push({ market: "us", symbol: s, secid: `105.${s}` });
}
const currency = { sh: "CNY", sz: "CNY", hk: "HKD", us: "USD" };
const entries = listed.slice(0, rows).map((a, order) => ({
  market: a.market,
  symbol: a.symbol,
  instrumentType: "stock",
  currency: currency[a.market],
  providerIds: { eastmoney: a.secid },
  code: a.symbol,
  pinned: false,
  order,
}));

const backend = await startBackend();
backend.state.data.watchlist = { lists: { "u-e2e": { codes: entries, updated_at: "rev-bench" } } };

let tick = 0;
function row(secid) {
  const [market, code] = secid.split(".");
  const prev = 10 + (code.charCodeAt(code.length - 1) % 90);
  // A different price on every request: the cents walk with the request count.
  const price = +(prev * (1 + (((tick * 7 + code.length) % 200) - 100) / 10000)).toFixed(2);
  const change = price - prev;
  return {
    f2: price,
    f3: +((change / prev) * 100).toFixed(2),
    f4: +change.toFixed(2),
    f5: 123456 + tick,
    f6: 98765432.1,
    f8: 1.23,
    f12: code,
    f13: Number(market),
    f14: `股票${code}`,
    f15: +(price * 1.01).toFixed(2),
    f16: +(price * 0.99).toFixed(2),
    f17: prev,
    f18: prev,
    f124: Math.floor(Date.now() / 1000),
  };
}
const stamp = (kind) =>
  appendFileSync(log, `${(performance.timeOrigin + performance.now()).toFixed(2)} ${kind} ${rows}\n`);
const quotes = createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  tick += 1;
  if (url.pathname === "/floor") {
    const n = Number(url.searchParams.get("n") ?? rows);
    const body = JSON.stringify(listed.slice(0, n).map((a) => ({ code: a.symbol, ...row(a.secid) })));
    res.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
    res.end(body, () => stamp("floor"));
    return;
  }
  if (url.pathname !== "/api/qt/ulist.np/get") {
    res.writeHead(404).end();
    return;
  }
  const diff = (url.searchParams.get("secids") ?? "").split(",").filter(Boolean).map(row);
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ rc: 0, rt: 11, svr: 1, lt: 1, full: 1, data: { total: diff.length, diff } }), () =>
    stamp("app"),
  );
});
await new Promise((resolve) => quotes.listen(0, "127.0.0.1", resolve));
console.log(`${new URL(backend.apiBase).port} ${quotes.address().port}`);
