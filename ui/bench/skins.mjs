// Benchmark: the time in Chromium to apply one quote refresh to 50 rows in each skin (target under 8 ms), from the
// render call to the end of layout, against a re-render of unchanged rows in the same round. Run by hand:
//   node bench/skins.mjs [rounds]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { chromium } from "playwright-core";
import { startStatic } from "../e2e/servers.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] ?? 200);
const out = mkdtempSync(join(tmpdir(), "tidewell-bench-"));
await build({
  root: here,
  configFile: false,
  logLevel: "warn",
  plugins: [react()],
  base: "./",
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: resolve(here, "index.html") } },
});
const site = await startStatic(out);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage({ viewport: { width: 400, height: 600 } });
  await page.goto(`${site.url}/index.html`);
  await page.waitForFunction(() => typeof window.runBench === "function");
  await page.evaluate(() => window.runBench(20));
  const res = await page.evaluate((n) => window.runBench(n), rounds);
  const share = await page.evaluate(() => window.renderShare);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`quote refresh of 50 rows, ${rounds} interleaved rounds (median ms; reference = unchanged rows)`);
  for (const name of ["default", "notebook", "excel", "python"]) {
    const m = median(res[name]);
    const ref = median(res[`${name}:same`]);
    console.log(
      `  ${name.padEnd(9)} ${m.toFixed(2)} ms (render ${median(share[name]).toFixed(2)} ms)` +
        `   reference ${ref.toFixed(2)} ms   ratio ${(m / ref).toFixed(2)}` +
        `   target < 8 ms: ${m < 8 ? "met" : "MISSED"}`,
    );
  }
} finally {
  await browser.close();
  await site.close();
  rmSync(out, { recursive: true, force: true });
}
