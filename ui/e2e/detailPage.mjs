// Helpers of the detail-view browser tests: a signed-in page on a fake clock, a row's detail opened, and probes of
// what the chart draws (pane sizes, the legend rows of the candle pane, drawn pixels, the sub-pane legend).
import { entryOf, rowOf } from "./cloudList.mjs";
import { readStored } from "./storage.mjs";

export const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
export const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u-e2e";
export const STOCK = entryOf("600519", 0);
export const ETF = entryOf("510300", 1, { instrumentType: "etf" });

// Local storage of a signed-in user whose cached cloud list is `entries`, with the fake K-line script.
export function detailStorage(signedInStorage, { entries = [STOCK, ETF], detail = {}, market } = {}) {
  return {
    ...signedInStorage,
    [CLOUD_KEY]: JSON.stringify(entries.map((e) => rowOf(e))),
    __e2e_detail: JSON.stringify(detail),
    ...(market ? { __e2e_market: JSON.stringify(market) } : {}),
  };
}

export function cloudOf(backend, entries = [STOCK, ETF], updatedAt = "rev-cloud") {
  backend.state.data.watchlist = { lists: { "u-e2e": { codes: entries, updated_at: updatedAt } } };
}

// The page at `at` on a running fake clock, the watchlist shown.
export async function openApp(page, site, at = WEDNESDAY_10) {
  await page.clock.install({ time: new Date(at.getTime() - 60_000) });
  await page.clock.pauseAt(at);
  await page.goto(`${site.url}/index.html`);
  await page.clock.resume();
  await page.waitForSelector(".stock-row");
}

export async function openRow(page, code) {
  await page.locator(".stock-row", { hasText: code }).first().click();
  await page.waitForSelector(".motion-layer:not(.exiting) .stock-detail");
}

// The bars the fake K-line command answers now (the same the view was given).
export const fakeBars = (page, market, symbol, period) =>
  page.evaluate(
    ([m, s, p]) => window.__TIDEWELL__.invoke("fetch_asset_kline", { asset: { market: m, symbol: s }, period: p }),
    [market, symbol, period],
  );

// The chart's panes, top to bottom: {top, height, width} of the drawing area and the price axis's width.
export const chartPanes = (page) =>
  page.evaluate(() => {
    const root = document.querySelector(".stock-detail-chart")?.firstElementChild;
    if (!root) return [];
    const out = [];
    for (const pane of root.children) {
      const widgets = [...pane.children].filter((w) => w.querySelector("canvas"));
      if (widgets.length === 0) continue;
      const main = widgets[0].getBoundingClientRect();
      const axis = widgets[1]?.getBoundingClientRect();
      out.push({ top: main.top, left: main.left, height: main.height, width: main.width, axisWidth: axis?.width ?? 0 });
    }
    return out;
  });

// Pixels drawn solid on the candle pane's candle canvas (not the faint grid, not the legend canvas above it); with
// `from` and `to` (fractions of the width), the number of pixel rows that hold such pixels in that strip.
export const candlePixels = (page, strip) =>
  page.evaluate((strip) => {
    const root = document.querySelector(".stock-detail-chart")?.firstElementChild;
    const canvas = root?.firstElementChild?.querySelector("canvas");
    if (!canvas || canvas.width === 0 || canvas.height === 0) return 0;
    const { width, height } = canvas;
    const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    const x0 = strip ? Math.floor(strip.from * width) : 0;
    const x1 = strip ? Math.ceil(strip.to * width) : width;
    let drawn = 0;
    let rows = 0;
    for (let y = 0; y < height; y++) {
      let inRow = 0;
      for (let x = x0; x < x1; x++) if (data[(y * width + x) * 4 + 3] > 64) inRow++;
      drawn += inRow;
      if (inRow > 0) rows++;
    }
    return strip ? rows : drawn;
  }, strip ?? null);

// The rows of text the library draws over the candle pane (its legend), as bands of drawn pixel rows.
export const legendBands = (page) =>
  page.evaluate(() => {
    const root = document.querySelector(".stock-detail-chart")?.firstElementChild;
    const canvas = root?.firstElementChild?.querySelectorAll("canvas")[1];
    if (!canvas || canvas.width === 0) return [];
    const { width, height } = canvas;
    const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    const bands = [];
    let open = null;
    for (let y = 0; y < height; y++) {
      let any = false;
      for (let x = 0; x < width && !any; x++) any = data[(y * width + x) * 4 + 3] > 0;
      if (any && open === null) open = y;
      if (!any && open !== null) {
        bands.push([open, y]);
        open = null;
      }
    }
    if (open !== null) bands.push([open, height]);
    // Two rows of one line of text can be a pixel apart; a second line of text is several rows away.
    return bands.reduce((merged, band) => {
      const last = merged[merged.length - 1];
      if (last && band[0] - last[1] <= 2) last[1] = band[1];
      else merged.push([...band]);
      return merged;
    }, []);
  });

// The sub-pane legend: its indicator name and its labelled values.
export const subLegend = (page) =>
  page.evaluate(() => {
    const name = document.querySelector(".sub-legend-name")?.textContent ?? "";
    const values = {};
    for (const v of document.querySelectorAll(".sub-legend-value")) {
      const [label, ...rest] = v.textContent.split(" ");
      values[label] = rest.join(" ");
    }
    return { name, values };
  });

// The VOL legend's text of a volume.
export const volText = (v) =>
  Math.abs(v) >= 1e8
    ? `${(v / 1e8).toFixed(1)}亿`
    : Math.abs(v) >= 1e4
      ? `${(v / 1e4).toFixed(1)}万`
      : Math.abs(v) >= 1000
        ? v.toFixed(0)
        : v.toFixed(2);

export const waitDrawn = (page, waitFor) =>
  waitFor(
    async () => (await page.locator(".chart-skeleton").count()) === 0 && (await candlePixels(page)) > 1500,
    "drawn bars",
  );

// Analytics events of one name sent so far: those uploaded to the backend since `from` and those still queued.
export async function trackedCount(page, backend, from, name) {
  const uploaded = backend.requests
    .slice(from)
    .filter((r) => r.path === "/api/analytics/collect")
    .flatMap((r) => r.body?.events ?? [])
    .filter((e) => e.event === name).length;
  const queued = JSON.parse((await readStored(page, "tidewell_analytics_queue_v1")) || "[]").filter(
    (e) => e.event === name,
  ).length;
  return uploaded + queued;
}

// An init script (the withPage `shell` option) that keeps, for every canvas, the texts drawn on it since it was last
// cleared: {text, left, right, y, font} in the canvas's own (CSS) pixels.
export const TEXT_PROBE = `(function () {
  var proto = CanvasRenderingContext2D.prototype;
  var fillText = proto.fillText;
  var clearRect = proto.clearRect;
  proto.fillText = function (text, x, y) {
    var width = this.measureText(String(text)).width;
    var align = this.textAlign;
    var left = align === "center" ? x - width / 2 : align === "right" || align === "end" ? x - width : x;
    var probed = { text: String(text), left: left, right: left + width, y: y, font: this.font };
    (this.canvas.__texts = this.canvas.__texts || []).push(probed);
    return fillText.apply(this, arguments);
  };
  proto.clearRect = function (x, y) {
    if (x <= 0 && y <= 0) this.canvas.__texts = [];
    return clearRect.apply(this, arguments);
  };
})();`;

// The texts drawn now on the chart's canvases, by pane (top to bottom, the time axis last): for each pane its
// drawing area's texts and its price axis's, each with the widget's box on the page.
export const chartTexts = (page) =>
  page.evaluate(() => {
    const root = document.querySelector(".stock-detail-chart")?.firstElementChild;
    if (!root) return [];
    return [...root.children]
      .map((pane) =>
        [...pane.children]
          .filter((w) => w.querySelector("canvas"))
          .map((w) => ({
            box: w.getBoundingClientRect().toJSON(),
            texts: [...w.querySelectorAll("canvas")].flatMap((c) => c.__texts ?? []),
          })),
      )
      .filter((widgets) => widgets.length > 0);
  });
