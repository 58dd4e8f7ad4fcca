// The detail view in the page: the chart drawn from the fake K-line command, the intraday period, the loader's
// fresh copy on reopening, the look back at similar history with its announcements, an ETF's fundamentals and the
// compact layout's two thresholds. Quotes come from e2e/fakes/market.js, K-lines, news and ETF results from
// e2e/fakes/detail.js; the account and its cloud list are the real backend's, a user for each test.
import { entryOf, rowOf } from "../cloudList.mjs";
const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const DAY = 86_400_000;

const CLOUD = [entryOf("600519", 0), entryOf("510300", 1, { instrumentType: "etf" })];
const beijingDate = (ms) => new Date(ms + 8 * 3_600_000).toISOString().slice(0, 10);

export default async function ({ test, withPage, calls, waitFor, assert, site, real, cloudUser, outDir, join }) {
  let user = null;
  const storage = (script = {}) => ({
    ...user.storage,
    [user.key]: JSON.stringify(CLOUD.map((e) => rowOf(e))),
    __e2e_detail: JSON.stringify(script),
  });
  const withCloud = async () => {
    user = await cloudUser(CLOUD);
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
    waitFor(
      async () => (await page.locator(".chart-skeleton").count()) === 0 && (await drawnPixels(page)) > 2000,
      "drawn bars",
    );

  await test("a row's detail draws day candles with MA and VOL after one K-line call; 分 stops zoom and disables 历史相似; reopening within 5 minutes asks nothing", async () => {
    await withCloud();
    await withPage({ storage: storage(), api: real }, async (page, errors) => {
      await openApp(page);
      await openRow(page, "600519");
      await waitReady(page);
      const klines = await commandCalls(page, "fetch_asset_kline");
      assert(
        klines.length === 1 && klines[0].args.period === "day" && klines[0].args.asset.symbol === "600519",
        `kline calls ${JSON.stringify(klines.map((c) => c.args.period))}`,
      );
      const legend = await page.locator(".sub-legend").innerText();
      assert(
        /VOL/.test(legend) && /\(5,10\)/.test(legend) && /量 \S+/.test(legend) && /MA5 \S+/.test(legend),
        `legend ${legend}`,
      );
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
      await waitFor(
        async () => (await commandCalls(page, "fetch_asset_kline")).some((c) => c.args.period === "minute"),
        "the intraday call",
      );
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

  await test("历史相似 over 60 day bars draws the line and asks fetch_stock_news 7 days either side of the match", async () => {
    await withCloud();
    await withPage({ storage: storage({ bars: { day: 60 } }), api: real }, async (page, errors) => {
      await openApp(page);
      await openRow(page, "600519");
      await waitReady(page);
      await page.click(".history-button");
      await page.waitForSelector(".similarity-news li");
      const d = await page.getAttribute(".similarity-line path", "d");
      const points = (d ?? "").split(" L ").length;
      assert(/^M \d+\.\d,\d+\.\d/.test(d ?? "") && points === 20, `line ${d}`);
      const news = await commandCalls(page, "fetch_stock_news");
      assert(news.length === 1 && news[0].args.code === "600519", `news calls ${JSON.stringify(news)}`);
      const { startDate, endDate } = news[0].args;
      assert(Date.parse(endDate) - Date.parse(startDate) === 14 * DAY, `dates ${startDate} ${endDate}`);
      const range = await page.locator(".similarity-range").innerText();
      const matchStart = beijingDate(Date.parse(startDate) + 7 * DAY);
      assert(
        range.startsWith(`${matchStart}\u2014`) && range.endsWith(" · 日K"),
        `range ${range}, start ${matchStart}`,
      );
      assert(
        (await page.locator('[aria-label="主图指标"]').getAttribute("aria-valuetext")) === "1 MA",
        "the wheel stays",
      );
      const titles = await page.locator(".similarity-news .news-title").allInnerTexts();
      assert(titles[0] === "关于召开年度股东大会的通知", `titles ${titles}`);
      await page.screenshot({ path: join(outDir, "detail-history-400x300.png") });
      await page.setViewportSize({ width: 520, height: 420 });
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(outDir, "detail-history-520x420.png") });
      await page.keyboard.press("Escape");
      await waitFor(async () => (await page.locator(".similarity-panel").count()) === 0, "the panel closed by Escape");
      assert((await page.locator(".stock-detail").count()) === 1, "the view stays open");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("an ETF shows its fundamentals after one fetch_etf_fundamentals", async () => {
    await withCloud();
    await withPage({ storage: storage(), viewport: { width: 400, height: 360 }, api: real }, async (page, errors) => {
      await openApp(page);
      await openRow(page, "510300");
      await page.waitForSelector(".etf-figures");
      await waitReady(page);
      const etf = await commandCalls(page, "fetch_etf_fundamentals");
      assert(
        etf.length === 1 && etf[0].args.asset.instrumentType === "etf" && etf[0].args.asset.symbol === "510300",
        `etf calls ${JSON.stringify(etf)}`,
      );
      const text = await page.locator(".etf-panel").innerText();
      for (const want of [
        "单位净值",
        "3.9051",
        "+0.179%",
        "¥912.3B",
        "管0.15%/托0.05%",
        "前十大持仓 · 2025-12-31",
        "600519 5.12%",
        "招商银行",
        "数据说明 · 0 项缺口",
      ]) {
        assert(text.includes(want), `panel lacks ${want}: ${text}`);
      }
      assert((await page.locator(".quote-metrics").count()) === 0, "no quote figures for an ETF");
      await page.screenshot({ path: join(outDir, "detail-etf-400x360.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("resizing the window turns the view compact below 380 x 300 and full again only at 420 x 336", async () => {
    await withCloud();
    await withPage({ storage: storage(), api: real }, async (page, errors) => {
      await openApp(page);
      await openRow(page, "600519");
      await waitReady(page);
      const compact = () => page.locator(".stock-detail").evaluate((el) => el.classList.contains("compact"));
      const steps = [
        [400, 300, false],
        [379, 300, true],
        [419, 360, true],
        [420, 335, true],
        [420, 336, false],
        [420, 299, true],
        [400, 300, true],
      ];
      for (const [width, height, want] of steps) {
        await page.setViewportSize({ width, height });
        await waitFor(async () => (await compact()) === want, `compact ${want} at ${width}x${height}`, 3000);
        const parts = await page.evaluate(() => ({
          wheels: document.querySelectorAll(".stock-detail .indicator-wheel").length,
          history: document.querySelectorAll(".history-button").length,
          figures: document.querySelectorAll(".quote-metrics").length,
        }));
        const shown = want ? 0 : 1;
        assert(
          parts.history === shown && parts.figures === shown && parts.wheels === 2 * shown,
          `${width}x${height}: ${JSON.stringify(parts)}`,
        );
      }
      await page.screenshot({ path: join(outDir, "detail-compact-400x300.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
