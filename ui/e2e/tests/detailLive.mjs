// The detail view while quotes move: in the A-share session every change of changePercent reloads the bars
// through the loader and the last bar follows the price; the sub-pane legend follows the crosshair; intraday bars
// fill the drawable width; a row that leaves the watchlist does not leave an empty layer over the window.
// Quotes come from e2e/fakes/market.js, K-lines from e2e/fakes/detail.js, the cloud list from e2e/routes/watchlist.mjs.
import {
  ETF,
  STOCK,
  TEXT_PROBE,
  WEDNESDAY_10,
  candlePixels,
  chartPanes,
  chartTexts,
  cloudOf,
  detailStorage,
  fakeBars,
  openApp,
  openRow,
  subLegend,
  trackedCount,
  volText,
  waitDrawn,
} from "../detailPage.mjs";

const SATURDAY_10 = new Date("2026-03-07T10:00:00+08:00");
const round2 = (v) => Math.round(v * 100) / 100;

export default async function ({
  test,
  withPage,
  calls,
  waitFor,
  assert,
  site,
  backend,
  outDir,
  signedInStorage,
  join,
}) {
  const klineCalls = async (page) => (await calls(page)).filter((c) => c.cmd === "fetch_asset_kline");
  const headerPrice = (page) => page.locator(".stock-detail-price").innerText();
  // A quote for 600519 at `price` with `changePercent`, from the next refresh on.
  const quote = (page, price, changePercent) =>
    page.evaluate(
      ([p, c]) =>
        window.__E2E_MARKET__.configure({
          quotes: {
            "sh:600519": {
              price: p,
              changePercent: c,
              prevClose: Math.round((p / (1 + c / 100)) * 100) / 100,
              high: p,
              low: p * 0.99,
            },
          },
        }),
      [price, changePercent],
    );
  const moveQuote = async (page, price, changePercent) => {
    await quote(page, price, changePercent);
    await waitFor(async () => (await headerPrice(page)) === price.toFixed(2), `the header at ${price.toFixed(2)}`);
  };
  const dif = async (page) => Number((await subLegend(page)).values.DIF);

  await test("in the session each changePercent change reloads the bars through the loader, the last bar follows the price, 历史相似 still matches", async () => {
    cloudOf(backend);
    const from = backend.requests.length;
    await withPage({ storage: detailStorage(signedInStorage) }, async (page, errors) => {
      await openApp(page, site, WEDNESDAY_10);
      const bars = await fakeBars(page, "sh", "600519", "day");
      const close = bars[bars.length - 1].close;
      await quote(page, round2(close), 0.5);
      await waitFor(
        () =>
          page.evaluate((p) => document.querySelector(".stock-row")?.textContent.includes(p), round2(close).toFixed(2)),
        "the row at the last close",
      );
      await openRow(page, "600519");
      await waitDrawn(page, waitFor);
      const loaded = await trackedCount(page, backend, from, "kline_view");
      assert(loaded === 1, `kline_view ${loaded}`);

      // MACD's DIF of the last bar moves with its close.
      await page.click('[aria-label="副图指标"]');
      await waitFor(
        async () => (await subLegend(page)).name === "MACD" && Number.isFinite(await dif(page)),
        "the MACD legend",
      );
      const dif0 = await dif(page);

      // A changePercent change: the loader is asked again and the reloaded last bar closes at the price.
      await moveQuote(page, round2(close * 1.05), 5);
      await waitFor(
        async () => (await trackedCount(page, backend, from, "kline_view")) >= 2,
        "a reload through the loader",
      );
      await waitFor(async () => (await dif(page)) > dif0, `DIF above ${dif0}`);
      const dif1 = await dif(page);
      // Only the price: the last bar moves without a reload.
      await moveQuote(page, round2(close * 1.1), 5);
      await waitFor(async () => (await dif(page)) > dif1, `DIF above ${dif1}`);
      assert(
        Object.values((await subLegend(page)).values).every((v) => v !== "--"),
        `legend ${JSON.stringify(await subLegend(page))}`,
      );

      await page.click(".history-button");
      await page.waitForSelector(".similarity-panel");
      await waitFor(async () => (await page.locator(".similarity-line path").count()) === 1, "the similarity line");
      const panel = await page.locator(".similarity-panel").innerText();
      assert(!panel.includes("历史K线不足"), `panel ${panel}`);
      await page.click(".history-button");

      // Past the loader's 5 minutes the next change asks the command again, and the bars stay drawn.
      const before = (await klineCalls(page)).length;
      await page.clock.fastForward(301_000);
      await moveQuote(page, round2(close * 1.02), 2);
      await waitFor(async () => (await klineCalls(page)).length > before, "a K-line call after 5 minutes");
      await waitFor(async () => Number.isFinite(await dif(page)), "the legend after the call");
      assert((await candlePixels(page)) > 1500, "the bars drawn after the call");

      // Intraday: after a reload and a resize the line is still across the pane.
      await page.click('[role="tab"][title="分时"]');
      await waitFor(async () => (await klineCalls(page)).some((c) => c.args.period === "minute"), "the intraday call");
      await page.waitForTimeout(400);
      await moveQuote(page, round2(close * 1.03), 3);
      await page.setViewportSize({ width: 520, height: 420 });
      await page.waitForTimeout(500);
      const rows = await candlePixels(page, { from: 0, to: 0.3 });
      assert(rows > 10, `the intraday line's left part spans ${rows} rows`);
      await page.screenshot({ path: join(outDir, "detail-live-minute-520x420.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("the sub-pane legend shows the values of the bar under the crosshair and the last bar's once it leaves", async () => {
    cloudOf(backend);
    await withPage(
      { storage: detailStorage(signedInStorage), viewport: { width: 800, height: 600 } },
      async (page, errors) => {
        await openApp(page, site, SATURDAY_10);
        await openRow(page, "600519");
        await waitDrawn(page, waitFor);
        const vols = (await fakeBars(page, "sh", "600519", "day")).map((b) => b.volume);
        const last = vols.length - 1;
        const ma5 = (i) => (i < 4 ? "--" : volText(vols.slice(i - 4, i + 1).reduce((a, b) => a + b, 0) / 5));
        // The bar index whose volume and 5-bar average the legend shows.
        const shownIndex = async () => {
          const { values } = await subLegend(page);
          const hits = vols.map((_, i) => i).filter((i) => volText(vols[i]) === values["量"] && ma5(i) === values.MA5);
          return hits.length === 1 ? hits[0] : -1;
        };
        await waitFor(async () => (await shownIndex()) === last, "the last bar's values");
        const [candle] = await chartPanes(page);
        const seen = [];
        for (const at of [0.3, 0.6]) {
          await page.mouse.move(candle.left + candle.width * at, candle.top + candle.height / 2);
          const index = await waitFor(
            async () => {
              const i = await shownIndex();
              return i >= 0 && i < last - 3 && i;
            },
            `an older bar's values at ${at} of the width`,
            3000,
          );
          seen.push(index);
        }
        assert(seen[0] < seen[1], `indexes ${seen}`);
        await page.screenshot({ path: join(outDir, "detail-crosshair-800x600.png") });
        await page.mouse.move(candle.left + candle.width / 2, candle.top - 60);
        await waitFor(async () => (await shownIndex()) === last, "the last bar's values after leaving");
        assert(errors.length === 0, `page errors: ${errors}`);
      },
    );
  });

  await test("分时 with 242 bars at 600 px shows the opening bar at the left edge and the last at the right", async () => {
    cloudOf(backend);
    await withPage(
      {
        storage: detailStorage(signedInStorage, { detail: { bars: { minute: 242 } } }),
        viewport: { width: 600, height: 420 },
      },
      async (page, errors) => {
        await openApp(page, site, SATURDAY_10);
        await openRow(page, "600519");
        await waitDrawn(page, waitFor);
        await page.click('[role="tab"][title="分时"]');
        await waitFor(
          async () => (await calls(page)).some((c) => c.cmd === "fetch_asset_kline" && c.args.period === "minute"),
          "the intraday call",
        );
        await page.waitForTimeout(500);
        const vols = (await fakeBars(page, "sh", "600519", "minute")).map((b) => b.volume);
        const [candle] = await chartPanes(page);
        for (const [x, want] of [
          [candle.left + 1, [0, 1]],
          [candle.left + candle.width - 1, [240, 241]],
        ]) {
          await page.mouse.move(x, candle.top + candle.height / 2);
          await waitFor(
            async () => {
              const shown = (await subLegend(page)).values["量"];
              return want.some((i) => volText(vols[i]) === shown);
            },
            `bar ${want.join(" or ")} at x ${x}`,
            3000,
          );
        }
        await page.mouse.move(candle.left + 1, candle.top + candle.height / 2);
        await page.screenshot({ path: join(outDir, "detail-minute-open-600x420.png") });
        assert(errors.length === 0, `page errors: ${errors}`);
      },
    );
  });

  await test("分时 labels its empty slots and the crosshair on them with the session's minutes and shows no bar's values there, at 10:00 and at 14:00", async () => {
    // The session's minute of a slot: 09:30-11:30, then 13:00-15:00.
    const slotTime = (i) => {
      const m = i < 121 ? 9 * 60 + 30 + i : 13 * 60 + i - 121;
      return `${String(Math.floor(m / 60)).padStart(2, "0")}:${String(m % 60).padStart(2, "0")}`;
    };
    const session = (t) => (t >= "09:30" && t <= "11:30") || (t >= "13:00" && t <= "15:00");
    // Bars of 09:30-10:00 at 10:00, of 09:30-11:30 and 13:00-14:00 at 14:00.
    for (const [at, count] of [
      ["10:00", 31],
      ["14:00", 182],
    ]) {
      cloudOf(backend);
      const storage = detailStorage(signedInStorage, { detail: { bars: { minute: count } } });
      await withPage({ storage, viewport: { width: 600, height: 420 }, shell: TEXT_PROBE }, async (page, errors) => {
        await openApp(page, site, new Date(`2026-03-04T${at}:00+08:00`));
        await openRow(page, "600519");
        await waitDrawn(page, waitFor);
        await page.click('[role="tab"][title="分时"]');
        await waitFor(
          async () => (await calls(page)).some((c) => c.cmd === "fetch_asset_kline" && c.args.period === "minute"),
          "the intraday call",
        );
        await page.waitForTimeout(500);
        const [candle] = await chartPanes(page);
        const slot = candle.width / 242;
        const axis = (await chartTexts(page)).at(-1)[0];
        const labels = axis.texts.map((t) => ({ text: t.text, slot: Math.floor((t.left + t.right) / 2 / slot) }));
        assert(labels.length >= 3, `${at}: time labels ${JSON.stringify(labels)}`);
        const wrong = labels.filter((l) => l.text !== slotTime(l.slot) || !session(l.text));
        assert(
          wrong.length === 0,
          `${at}: labels not at their slots' minutes: ${JSON.stringify(wrong)} of ${JSON.stringify(labels)}`,
        );
        assert(
          labels.some((l) => l.slot >= count),
          `${at}: no label on an empty slot: ${JSON.stringify(labels)}`,
        );

        // The crosshair on empty slots and on the last bar.
        for (const i of [count + 5, 200, 239, count - 1]) {
          await page.mouse.move(candle.left + (i + 0.5) * slot, candle.top + candle.height / 2);
          await waitFor(
            async () => {
              const time = (await chartTexts(page))
                .at(-1)[0]
                .texts.find((t) => /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/.test(t.text));
              return time && time.text.endsWith(slotTime(i));
            },
            `${at}: the crosshair's time ${slotTime(i)} at slot ${i}`,
            3000,
          );
          // No time label under the crosshair's (its 4 px padding included).
          await waitFor(
            async () => {
              const texts = (await chartTexts(page)).at(-1)[0].texts;
              const label = texts.find((t) => /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/.test(t.text));
              return label && !texts.some((t) => t !== label && t.right > label.left - 4 && t.left < label.right + 4);
            },
            `${at}: the time labels clear of the crosshair's at slot ${i}`,
            3000,
          ).catch(async () =>
            assert(false, `${at}: axis texts ${JSON.stringify((await chartTexts(page)).at(-1)[0].texts)}`),
          );
          const tooltip = await page.$$eval(".chart-tooltip-row", (rows) => rows.map((r) => r.textContent));
          if (i >= count)
            assert(tooltip.length === 0, `${at}: slot ${i} without a bar shows ${JSON.stringify(tooltip)}`);
          else assert(tooltip.length === 5, `${at}: the last bar's tooltip ${JSON.stringify(tooltip)}`);
        }
        await page.screenshot({ path: join(outDir, `detail-minute-slots-${at.replace(":", "")}.png`) });
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    }
  });

  await test("when the open detail's row leaves the watchlist at the first cloud sync, the view stays usable and closes with Escape", async () => {
    // The cloud list (changed on another device) no longer holds 600519; its answer waits until the detail is open.
    cloudOf(backend, [{ ...ETF, order: 0 }], "rev-other-device");
    const hold = `(() => {
      let release;
      const held = new Promise((r) => (release = r));
      window.__releaseWatchlist = () => release();
      window.__E2E_SHELL__.handle("auth_request", (a) => {
        const r = a.args || {};
        const method = (r.method || "POST").toUpperCase();
        const headers = { "Content-Type": "application/json" };
        if (r.accessToken) headers.Authorization = "Bearer " + r.accessToken;
        const send = () =>
          fetch(window.__E2E_SHELL__.config.apiBase + r.path, { method, headers, body: method === "GET" ? undefined : JSON.stringify(r.body ?? null) })
            .then((res) => res.text().then((text) => ({ status: res.status, body: JSON.parse(text) })));
        return r.path === "/watchlist" && method === "GET" ? held.then(send) : send();
      });
    })();`;
    await withPage(
      { storage: detailStorage(signedInStorage, { entries: [STOCK, ETF] }), shell: hold },
      async (page, errors) => {
        await openApp(page, site, SATURDAY_10);
        await openRow(page, "600519");
        await waitDrawn(page, waitFor);
        await page.evaluate(() => window.__releaseWatchlist());
        await waitFor(async () => (await page.locator(".stock-row").count()) === 1, "the synced list without 600519");
        await page.waitForTimeout(400);
        const layer = page.locator('.motion-layer[data-layer="detail"]');
        const shown = await page
          .locator('.motion-layer[data-layer="detail"]:not(.exiting) .stock-detail-name')
          .allInnerTexts();
        assert(
          (await layer.count()) === 0 || JSON.stringify(shown) === JSON.stringify(["股票600519"]),
          `detail layer shows ${JSON.stringify(shown)}`,
        );
        await page.screenshot({ path: join(outDir, "detail-row-gone-400x300.png") });
        await page.keyboard.press("Escape");
        await waitFor(async () => (await layer.count()) === 0, "no detail layer left");
        await openRow(page, "510300");
        assert((await page.locator(".stock-detail-name").innerText()) === "股票510300", "the other row's detail opens");
        assert(errors.length === 0, `page errors: ${errors}`);
      },
    );
  });
}
