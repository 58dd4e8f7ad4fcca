// The detail view's layout at the window's sizes (300 x 220 minimum, 400 x 300 default, larger): the candle pane
// keeps its room when the chart area is short and the chart follows the window back up; the icon rail stays over
// the view; the legends and the quote figures fit on their lines; screenshots of a stock and an ETF.
// Quotes come from e2e/fakes/market.js, K-lines and the ETF result from e2e/fakes/detail.js.
import {
  ETF,
  STOCK,
  TEXT_PROBE,
  candlePixels,
  chartPanes,
  chartTexts,
  cloudOf,
  detailStorage,
  legendBands,
  openApp,
  openRow,
  waitDrawn,
} from "../detailPage.mjs";

const SATURDAY_10 = new Date("2026-03-07T10:00:00+08:00");
// Figures that make the longest texts of the quote panel.
const BIG = {
  price: 1234.56,
  changePercent: 1.23,
  open: 1219.01,
  high: 1240.5,
  low: 1210.33,
  prevClose: 1219.56,
  volume: 123_456_789,
  amount: 2_979_900_000,
  turnoverRate: 12.34,
};

export default async function ({ test, withPage, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const storage = () => detailStorage(signedInStorage, { market: { quotes: { "sh:600519": BIG } } });
  // The chart fills its container: the panes and the time axis stack to its height, each pane spans its width.
  const chartFits = (page) =>
    page.evaluate(() => {
      const el = document.querySelector(".stock-detail-chart");
      const root = el.firstElementChild;
      const box = el.getBoundingClientRect();
      let height = 0;
      const widths = [];
      for (const child of root.children) {
        const r = child.getBoundingClientRect();
        height += r.height;
        // A pane's drawing area and price axis side by side (the time axis below has no price axis).
        const widgets = [...child.children].filter((c) => c.querySelector("canvas"));
        if (widgets.length === 2)
          widths.push(Math.round(widgets.reduce((w, c) => w + c.getBoundingClientRect().width, 0)));
      }
      return {
        box: { width: Math.round(box.width), height: Math.round(box.height) },
        height: Math.round(height),
        widths,
      };
    });
  const fits = async (page) => {
    const f = await chartFits(page);
    return Math.abs(f.height - f.box.height) <= 2 && f.widths.every((w) => Math.abs(w - f.box.width) <= 1) && f;
  };
  const candleHeight = async (page) => (await chartPanes(page))[0]?.height ?? 0;

  await test("a short chart area keeps a candle pane of at least 28 px, and the chart follows the window back to 800 x 600", async () => {
    cloudOf(backend);
    // An ETF at the default size: its panel takes the room below the chart.
    await withPage({ storage: storage() }, async (page, errors) => {
      await openApp(page, site, SATURDAY_10);
      await openRow(page, "510300");
      await page.waitForSelector(".etf-figures");
      await waitDrawn(page, waitFor);
      await page.waitForTimeout(300);
      const h = await candleHeight(page);
      assert(h >= 28 && (await candlePixels(page)) > 1500, `ETF at 400x300: candle pane ${h} px`);
      assert(await fits(page), `ETF at 400x300: ${JSON.stringify(await chartFits(page))}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
    // A stock at 800 x 600 with 历史相似 open, shrunk to the default size and enlarged again.
    await withPage({ storage: storage(), viewport: { width: 800, height: 600 } }, async (page, errors) => {
      await openApp(page, site, SATURDAY_10);
      await openRow(page, "600519");
      await waitDrawn(page, waitFor);
      await page.click(".history-button");
      await page.waitForSelector(".similarity-news li");
      for (const [width, height] of [
        [400, 300],
        [800, 600],
        [400, 300],
        [520, 420],
      ]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(300);
        const f = await waitFor(() => fits(page), `the chart fitting ${width}x${height}`, 3000).catch(async () =>
          assert(false, `${width}x${height}: ${JSON.stringify(await chartFits(page))}`),
        );
        const h = await candleHeight(page);
        assert(
          h >= 28 && (await candlePixels(page)) > 300,
          `${width}x${height}: candle pane ${h} px in ${JSON.stringify(f)}`,
        );
        if (width === 400) await page.screenshot({ path: join(outDir, "detail-history-shrunk-400x300.png") });
      }
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("the icon rail stays over the open detail at every size: its dot shows, its buttons switch the view; the view is full at 400 x 300", async () => {
    cloudOf(backend);
    backend.state.data.alerts = {
      rules: [
        {
          id: "r-1",
          user_id: "u-e2e",
          code: "600519",
          condition: "above",
          target_price: 1200,
          status: "triggered",
          triggered_at: "2026-03-06T02:00:00.000Z",
          triggered_price: 1201,
          note: null,
          created_at: "2026-03-01T01:00:00.000Z",
          updated_at: "2026-03-06T02:00:00.000Z",
        },
      ],
      affected: 1,
    };
    for (const [width, height, compact] of [
      [300, 220, true],
      [400, 300, false],
      [800, 600, false],
    ]) {
      await withPage({ storage: storage(), viewport: { width, height } }, async (page, errors) => {
        await openApp(page, site, SATURDAY_10);
        await openRow(page, "600519");
        await waitDrawn(page, waitFor);
        await page.waitForSelector(".rail-dot");
        const top = await page.evaluate(() => {
          const at = (el) => {
            const r = el.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !!hit && (el === hit || el.contains(hit));
          };
          return {
            rail: [...document.querySelectorAll(".icon-rail .rail-button")].map(at),
            dot: at(document.querySelector(".rail-dot")),
            back: at(document.querySelector(".stock-detail-back")),
            compact: document.querySelector(".stock-detail").classList.contains("compact"),
          };
        });
        assert(
          top.rail.length === 4 && top.rail.every(Boolean) && top.dot && top.back,
          `${width}x${height}: ${JSON.stringify(top)}`,
        );
        assert(top.compact === compact, `${width}x${height}: compact ${top.compact}`);
        await page.screenshot({ path: join(outDir, `detail-rail-${width}x${height}.png`) });
        await page.click('.rail-button[aria-label="预警"]');
        await page.waitForSelector('.app-frame[data-shown-view="alerts"]');
        await waitFor(
          async () => (await page.locator('.motion-layer[data-layer="detail"]').count()) === 0,
          "the detail closed by the switch",
        );
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    }
  });

  await test("at 400 x 300 the main legend is one line and every quote figure keeps its label and value on one line", async () => {
    cloudOf(backend);
    await withPage({ storage: storage() }, async (page, errors) => {
      await openApp(page, site, SATURDAY_10);
      await waitFor(
        () => page.evaluate(() => document.querySelector(".stock-row")?.textContent.includes("1234.56")),
        "the row's quote",
      );
      await openRow(page, "600519");
      await waitDrawn(page, waitFor);
      await page.waitForTimeout(300);
      for (const main of ["MA", "BOLL"]) {
        if (main === "BOLL") {
          await page.click('[aria-label="主图指标"]');
          await waitFor(
            async () => (await page.getAttribute('[aria-label="主图指标"]', "aria-valuetext")) === "2 BOLL",
            "BOLL",
          );
          await page.waitForTimeout(300);
        }
        const bands = await legendBands(page);
        assert(bands.length === 1 && bands[0][1] - bands[0][0] <= 16, `${main} legend rows ${JSON.stringify(bands)}`);
      }
      const figures = await page.evaluate(() =>
        [...document.querySelectorAll(".quote-figure")].map((f) => {
          const [label, value] = [...f.children];
          const line = (el) => el.getClientRects().length === 1 && el.getBoundingClientRect().height < 20;
          const l = label.getBoundingClientRect();
          const v = value.getBoundingClientRect();
          const panel = f.parentElement.getBoundingClientRect();
          return {
            text: f.textContent,
            oneLine: line(label) && line(value) && Math.abs(l.top - v.top) < 3,
            inside: l.left >= panel.left && v.right <= panel.right + 0.5,
            box: f.getBoundingClientRect().toJSON(),
          };
        }),
      );
      assert(figures.length === 7 && figures.every((f) => f.oneLine && f.inside), `figures ${JSON.stringify(figures)}`);
      const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      for (let i = 0; i < figures.length; i++)
        for (let j = i + 1; j < figures.length; j++)
          assert(!overlap(figures[i].box, figures[j].box), `${figures[i].text} overlaps ${figures[j].text}`);
      assert(
        figures.some((f) => f.text.includes("123.5万手")) && figures.some((f) => f.text.includes("29.80亿")),
        `texts ${figures.map((f) => f.text)}`,
      );
      await page.screenshot({ path: join(outDir, "detail-fit-400x300.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("screenshots of a stock and an ETF at 300 x 220, 400 x 300 and 800 x 600", async () => {
    cloudOf(backend);
    for (const code of [STOCK.code, ETF.code]) {
      for (const [width, height] of [
        [300, 220],
        [400, 300],
        [800, 600],
      ]) {
        await withPage({ storage: storage(), viewport: { width, height } }, async (page, errors) => {
          await openApp(page, site, SATURDAY_10);
          await openRow(page, code);
          await waitDrawn(page, waitFor);
          if (code === ETF.code && width >= 400) await page.waitForSelector(".etf-figures");
          await page.waitForTimeout(400);
          const h = await candleHeight(page);
          const bands = await legendBands(page);
          assert(
            h >= 28 && bands.length <= 1,
            `${code} ${width}x${height}: candle pane ${h} px, legend rows ${JSON.stringify(bands)}`,
          );
          await page.screenshot({ path: join(outDir, `detail-${code}-${width}x${height}.png`) });
          assert(errors.length === 0, `page errors: ${errors}`);
        });
      }
    }
  });

  // Four-digit prices on the bars as in the quote.
  const bigStorage = () =>
    detailStorage(signedInStorage, { detail: { close: BIG.price }, market: { quotes: { "sh:600519": BIG } } });

  await test("with four-digit prices at 400 x 300 and 300 x 220 the chart's texts fit whole: tooltip, legends, time and price labels", async () => {
    for (const [width, height] of [
      [400, 300],
      [300, 220],
    ]) {
      cloudOf(backend);
      await withPage(
        { storage: bigStorage(), viewport: { width, height }, shell: TEXT_PROBE },
        async (page, errors) => {
          const at = `${width}x${height}`;
          await openApp(page, site, SATURDAY_10);
          await openRow(page, "600519");
          await waitDrawn(page, waitFor);
          await page.waitForTimeout(400);
          const compact = await page.$eval(".stock-detail", (el) => el.classList.contains("compact"));
          if (!compact) {
            const bands = await legendBands(page);
            assert(bands.length === 1, `${at}: main legend rows ${JSON.stringify(bands)}`);
            const sub = await page.$eval(".sub-legend", (el) => ({
              fits: el.scrollWidth <= el.clientWidth,
              shown: [...el.querySelectorAll(".sub-legend-value")]
                .filter((v) => v.getClientRects().length > 0)
                .map((v) => v.textContent),
            }));
            assert(sub.fits && sub.shown.length >= 1, `${at}: sub legend ${JSON.stringify(sub)}`);
          }
          const panes = await chartTexts(page);
          const axis = panes.at(-1)[0];
          const out = axis.texts.filter((t) => t.left < -0.5 || t.right > axis.box.width + 0.5);
          assert(
            axis.texts.length >= 1 && out.length === 0,
            `${at}: time labels out of the axis ${JSON.stringify(out)} of ${JSON.stringify(axis.texts.map((t) => t.text))}`,
          );
          // The last price's tag and the price labels on the candle pane's axis.
          const prices = panes[0][1].texts;
          const tag = prices.find((t) => t.text === BIG.price.toFixed(2));
          const covered = prices.filter((t) => t !== tag && Math.abs(t.y - tag.y) < 12);
          assert(
            tag && covered.length === 0,
            `${at}: labels under the last price's tag ${JSON.stringify(covered)} (tag ${JSON.stringify(tag)})`,
          );

          // The tooltip at the candle pane's corners and over the sub pane: inside the chart, all five rows.
          const chart = await page.$eval(".stock-detail-chart", (el) => el.getBoundingClientRect().toJSON());
          const [candle] = await chartPanes(page);
          const spots = [
            [candle.left + 4, candle.top + 4],
            [candle.left + candle.width - 4, candle.top + candle.height - 2],
            [candle.left + candle.width / 2, chart.bottom - 24],
          ];
          for (const [x, y] of spots) {
            await page.mouse.move(x, y);
            const tip = await waitFor(
              () =>
                page
                  .$eval(".chart-tooltip", (el) => ({
                    box: el.getBoundingClientRect().toJSON(),
                    rows: [...el.querySelectorAll(".chart-tooltip-row")].map((r) => r.textContent),
                  }))
                  .catch(() => null),
              `${at}: the tooltip at ${x},${y}`,
              3000,
            );
            const inside =
              tip.box.left >= chart.left - 0.5 &&
              tip.box.right <= chart.right + 0.5 &&
              tip.box.top >= chart.top - 0.5 &&
              tip.box.bottom <= chart.bottom + 0.5;
            assert(
              inside && tip.rows.length === 5 && tip.rows[4].startsWith("幅"),
              `${at}: tooltip at ${x},${y} ${JSON.stringify(tip)} in ${JSON.stringify(chart)}`,
            );
          }
          await page.screenshot({ path: join(outDir, `detail-texts-${at}.png`) });
          assert(errors.length === 0, `page errors: ${errors}`);
        },
      );
    }
  });

  await test("at 400 x 300 the ETF figures keep each value on one line, and with 历史相似 open the quote figures stay whole in the window", async () => {
    cloudOf(backend);
    await withPage({ storage: bigStorage() }, async (page, errors) => {
      await openApp(page, site, SATURDAY_10);
      await openRow(page, "510300");
      await page.waitForSelector(".etf-figures");
      await page.waitForTimeout(300);
      const figures = await page.$$eval(".etf-figure-value", (els) =>
        els.map((el) => ({
          text: el.textContent,
          rects: el.getClientRects().length,
          height: el.getBoundingClientRect().height,
        })),
      );
      assert(
        figures.length === 5 && figures.every((f) => f.rects === 1 && f.height < 20),
        `ETF figures ${JSON.stringify(figures)}`,
      );
      await page.screenshot({ path: join(outDir, "detail-etf-figures-400x300.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
    cloudOf(backend);
    await withPage({ storage: bigStorage() }, async (page, errors) => {
      await openApp(page, site, SATURDAY_10);
      await openRow(page, "600519");
      await waitDrawn(page, waitFor);
      await page.click(".history-button");
      await page.waitForSelector(".similarity-news li");
      await page.waitForTimeout(300);
      const panel = await page.$eval(".quote-metrics", (el) => ({
        scroll: el.scrollHeight,
        client: el.clientHeight,
        bottom: el.getBoundingClientRect().bottom,
        window: innerHeight,
      }));
      assert(panel.scroll <= panel.client && panel.bottom <= panel.window, `quote figures ${JSON.stringify(panel)}`);
      await page.screenshot({ path: join(outDir, "detail-history-figures-400x300.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
