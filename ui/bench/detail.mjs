// Benchmark: the time in Chromium from a row's click to the detail chart's first drawn bars (the first candle body
// filled in the up or the down colour), with the fake shell
// answering at once (target under 200 ms), against a reference measured in the same opening: the click to the
// detail view's own first frame (its layer mounted, the skeleton shown). The first opening also loads the chart's
// chunk and is printed on its own; the medians are of the openings after it. Run by hand:
//   node bench/detail.mjs [openings]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startBackend, startStatic } from "../e2e/servers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, "..");
const openings = Number(process.argv[2] ?? 30);
const dist = mkdtempSync(join(tmpdir(), "tidewell-bench-detail-"));
execFileSync("npx", ["vite", "build", "--outDir", dist, "--logLevel", "warn"], { cwd: uiDir, stdio: "inherit" });
const e2e = join(uiDir, "e2e");
const fakeShell = readFileSync(join(e2e, "fakeShell.js"), "utf8");
const areas = readdirSync(join(e2e, "fakes"))
  .filter((f) => f.endsWith(".js"))
  .sort()
  .map((f) => readFileSync(join(e2e, "fakes", f), "utf8"))
  .join("\n");

const site = await startStatic(dist);
const backend = await startBackend();
const nowS = Math.floor(Date.now() / 1000);
const entry = {
  market: "sh",
  symbol: "600519",
  instrumentType: "stock",
  currency: "CNY",
  providerIds: { eastmoney: "1.600519", tencent: { quote: "sh600519", kline: "sh600519" }, sina: "sh600519" },
  code: "600519",
  pinned: false,
  order: 0,
};
backend.state.data.watchlist = { lists: { "u-e2e": { codes: [entry], updated_at: "rev-bench" } } };
const storage = {
  tidewell_auth_v1: JSON.stringify({
    expires_at: nowS + 86400,
    token_type: "bearer",
    user: { id: "u-e2e", phone: "13800001111" },
  }),
  __e2e_secrets: JSON.stringify({ "tidewell_auth_v1.access_token": "tok-e2e" }),
};
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  const context = await browser.newContext({ viewport: { width: 400, height: 300 }, colorScheme: "dark" });
  await context.addInitScript(
    `${fakeShell}(${JSON.stringify({ label: "main", apiBase: backend.apiBase })});\n${areas}`,
  );
  await context.addInitScript((entries) => {
    for (const [k, v] of entries) localStorage.setItem(k, v);
  }, Object.entries(storage));
  // The first candle body filled in the up or the down colour marks the first drawn bars.
  await context.addInitScript(() => {
    const COLORS = new Set(["#ff5261", "#36b7b5"]);
    const proto = CanvasRenderingContext2D.prototype;
    for (const name of ["fillRect", "fill"]) {
      const original = proto[name];
      proto[name] = function (...args) {
        if (
          window.__BENCH_CANDLE__ === undefined &&
          COLORS.has(String(this.fillStyle).toLowerCase()) &&
          this.canvas.closest?.(".stock-detail-chart")
        ) {
          window.__BENCH_CANDLE__ = performance.now();
        }
        return original.apply(this, args);
      };
    }
  });
  const page = await context.newPage();
  await page.goto(`${site.url}/index.html`);
  await page.waitForSelector(".stock-row");
  const chart = [];
  const layer = [];
  for (let i = 0; i <= openings; i++) {
    const t = await page.evaluate(
      () =>
        new Promise((done) => {
          let shown;
          const start = performance.now();
          window.__BENCH_CANDLE__ = undefined;
          document.querySelector(".stock-row").click();
          const step = () => {
            const now = performance.now();
            if (shown === undefined && document.querySelector(".stock-detail")) shown = now - start;
            if (shown !== undefined && window.__BENCH_CANDLE__ !== undefined)
              return done({ layer: shown, chart: window.__BENCH_CANDLE__ - start });
            requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
    );
    if (i === 0) {
      console.log(
        `first opening (chart chunk loaded): bars drawn after ${t.chart.toFixed(1)} ms, ` +
          `view shown after ${t.layer.toFixed(1)} ms`,
      );
    } else {
      chart.push(t.chart);
      layer.push(t.layer);
    }
    await page.click('[aria-label="返回自选列表"]');
    await page.waitForFunction(() => !document.querySelector(".stock-detail"));
  }
  const cm = median(chart);
  const lm = median(layer);
  console.log(
    `click to first drawn bars: median ${cm.toFixed(1)} ms over ${openings} openings (target under 200 ms); ` +
      `reference click to the view's first frame: median ${lm.toFixed(1)} ms; ratio ${(cm / lm).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await site.close();
  await backend.close();
  rmSync(dist, { recursive: true, force: true });
}
