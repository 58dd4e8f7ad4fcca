// The detail view in the page: the chart drawn from the fake K-line command, the intraday period, the loader's
// fresh copy on reopening, the look back at similar history with its announcements, an ETF's fundamentals and the
// compact layout's two thresholds. Quotes come from e2e/fakes/market.js, K-lines, news and ETF results from
// e2e/fakes/detail.js, the cloud list from e2e/routes/watchlist.mjs.
const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u-e2e";
const DAY = 86_400_000;

const entryOf = (code, market, instrumentType, order) => ({
  market,
  symbol: code,
  instrumentType,
  currency: "CNY",
  providerIds: { eastmoney: `${market === "sh" ? 1 : 0}.${code}`, tencent: { quote: market + code, kline: market + code }, sina: market + code },
  code,
  pinned: false,
  order,
});
const CLOUD = [entryOf("600519", "sh", "stock", 0), entryOf("510300", "sh", "etf", 1)];
const rowOf = (e) => {
  const { code, pinned, order, ...identity } = e;
  return { ...identity, assetId: `${e.market}:${code}`, code, name: `股票${code}`, prevClose: 10, price: 10, changeAmount: 0, changePercent: 0, quoteCachedAt: null, pinned, order };
};
const beijingDate = (ms) => new Date(ms + 8 * 3_600_000).toISOString().slice(0, 10);

export default async function ({ test, withPage, calls, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const storage = (script = {}) => ({
    ...signedInStorage,
    [CLOUD_KEY]: JSON.stringify(CLOUD.map(rowOf)),
    __e2e_detail: JSON.stringify(script),
  });
  const withCloud = () => {
    backend.state.data.watchlist = { lists: { "u-e2e": { codes: CLOUD, updated_at: "rev-cloud" } } };
  };
  const commandCalls = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);

  async function openApp(page) {
    await page.clock.install({ time: new Date(WEDNESDAY_10.getTime() - 60_000) });
    await page.clock.pauseAt(WEDNESDAY_10);
    await page.goto(`${site.url}/index.html`);
    await page.clock.resume();
    await page.waitForSelector(".stock-row");
  }
  async function openRow(page, code) {
    await page.locator(".stock-row", { hasText: code }).first().click();
    await page.waitForSelector(".stock-detail");
  }
  // The chart's drawn pixels: how many of the candle pane's canvas pixels are not background.
  const drawnPixels = (page) =>
    page.evaluate(() => {
      let drawn = 0;
      for (const canvas of document.querySelectorAll(".stock-detail-chart canvas")) {
        const ctx = canvas.getContext("2d");
        if (!ctx || canvas.width === 0 || canvas.height === 0) continue;
        const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn++;
      }
      return drawn;
    });
  const chartImage = (page) => page.locator(".stock-detail-chart").screenshot();
  const waitReady = (page) =>
    waitFor(async () => (await page.locator(".chart-skeleton").count()) === 0 && (await drawnPixels(page)) > 2000, "drawn bars");

  await test("a row's detail draws day candles with MA and VOL after one K-line call; 分 stops zoom and disables 历史相似; reopening within 5 minutes asks nothing", async () => {
    withCloud();
    await withPage({ storage: storage() }, async (page, errors) => {
      await openApp(page);
      await openRow(page, "600519");
      await waitReady(page);
      const klines = await commandCalls(page, "fetch_asset_kline");
      assert(klines.length === 1 && klines[0].args.period === "day" && klines[0].args.asset.symbol === "600519", `kline calls ${JSON.stringify(klines.map((c) => c.args.period))}`);
      const legend = await page.locator(".sub-legend").innerText();
      assert(/VOL/.test(legend) && /\(5,10\)/.test(legend) && /量 \S+/.test(legend) && /MA5 \S+/.test(legend), `legend ${legend}`);
      assert((await page.getAttribute('[aria-label="主图指标"]', "aria-valuetext")) === "1 MA", "main indicator MA");
      await page.screenshot({ path: join(outDir, "detail-day-400x300.png") });

      // Zoom changes the day chart.
      const box = await page.locator(".stock-detail-chart").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
      const before = await chartImage(page);
      await page.mouse.wheel(0, -300);
      await page.waitForTimeout(300);
      await page.mouse.move(box.x + 2, box.y + box.height - 2);
      await page.mouse.move(box.x + box.width + 40, box.y - 40);
      await page.waitForTimeout(100);
      assert(!(await chartImage(page)).equals(before), "the day chart zooms");

      await page.click('[role="tab"][title="分时"]');
      await waitFor(async () => (await commandCalls(page, "fetch_asset_kline")).some((c) => c.args.period === "minute"), "the intraday call");
      await page.waitForTimeout(400);
      const history = page.locator(".history-button");
      assert(await history.isDisabled(), "历史相似 disabled in intraday");
      assert((await history.getAttribute("title")) === "历史相似适用于日K、周K和月K", "its title");
      assert((await page.locator('[aria-label="主图指标"]').count()) === 0, "no main-indicator wheel in intraday");
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
      await page.mouse.move(box.x + box.width + 40, box.y - 40);
      await page.waitForTimeout(100);
      const minuteBefore = await chartImage(page);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
      await page.mouse.wheel(0, -300);
      await page.waitForTimeout(300);
      await page.mouse.move(box.x + box.width + 40, box.y - 40);
      await page.waitForTimeout(100);
      assert((await chartImage(page)).equals(minuteBefore), "the intraday chart does not zoom");
      await page.screenshot({ path: join(outDir, "detail-minute-400x300.png") });

      // Back to the list and in again: the loader's copy is younger than 5 minutes.
      await page.click('[aria-label="返回自选列表"]');
      await waitFor(async () => (await page.locator(".stock-detail").count()) === 0, "the view closed");
      const count = (await commandCalls(page, "fetch_asset_kline")).length;
      await openRow(page, "600519");
      await waitReady(page);
      await page.waitForTimeout(300);
      assert((await commandCalls(page, "fetch_asset_kline")).length === count, "no new K-line call within 5 minutes");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
