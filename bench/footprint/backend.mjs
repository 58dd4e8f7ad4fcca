// Loopback stand-ins for bench/footprint.sh: the browser tests' fake backend (which accepts the page's uploads and
// knows the user "u-e2e" by the token "tok-e2e"), with a cloud watchlist of `rows` A shares for that user, and an
// Eastmoney quote server whose prices move a little on every request. Prints "<backend port> <quote port>".
import { createServer } from "node:http";
import { entryOf } from "../../ui/e2e/cloudList.mjs";
import { startBackend } from "../../ui/e2e/servers.mjs";

const rows = Number(process.argv[2] ?? 0);
const SH = ["600519", "601318", "600036", "601899", "600900", "601988", "600030", "600276", "601166", "600887"];
const SZ = ["000858", "000001", "002594", "000333", "002415", "000651", "300750", "000725", "002475", "300059"];
const codes = [...SH, ...SZ].slice(0, rows);

const backend = await startBackend();
backend.state.data.watchlist = {
  lists: {
    "u-e2e": { codes: codes.map((code, i) => entryOf(code, i)), updated_at: codes.length ? "rev-bench" : null },
  },
};

const prices = new Map();
function row(secid) {
  const [market, code] = secid.split(".");
  const prev = 10 + (Number(code) % 90);
  const price = Math.max(0.01, (prices.get(secid) ?? prev) + (Math.random() - 0.5) * prev * 0.002);
  prices.set(secid, price);
  const change = price - prev;
  return {
    f2: +price.toFixed(2),
    f3: +((change / prev) * 100).toFixed(2),
    f4: +change.toFixed(2),
    f5: 123456,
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
const quotes = createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname !== "/api/qt/ulist.np/get") {
    res.writeHead(404).end();
    return;
  }
  const diff = (url.searchParams.get("secids") ?? "").split(",").filter(Boolean).map(row);
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ rc: 0, rt: 11, svr: 1, lt: 1, full: 1, data: { total: diff.length, diff } }));
});
await new Promise((resolve) => quotes.listen(0, "127.0.0.1", resolve));
console.log(`${new URL(backend.apiBase).port} ${quotes.address().port}`);
