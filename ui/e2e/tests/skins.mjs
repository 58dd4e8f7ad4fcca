// The four skins at every window width from the minimum up: each row's price, change and change percent whole and
// visible; the notebook editor following a narrower window; a row dragged to the list's bottom edge never
// scrolling past the rows, and released at that edge dropping last; the spreadsheet with a six-figure price keeping
// every column in view. Screenshots of each skin at 300 x 220 and 400 x 300.
import { entryOf, rowOf } from "../cloudList.mjs";

const SKINS = ["default", "notebook", "excel", "python"];
const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u-e2e";
// The rows of the width checks, with quotes whose texts are as wide as the A-share list gets.
const QUOTED = {
  "sh:600519": { name: "贵州茅台", price: 1700.5, changeAmount: 12.34, changePercent: 0.73 },
  "sz:300750": { name: "宁德时代新能源科技", price: 198.6, changeAmount: -22.07, changePercent: -10 },
  "sh:601318": { name: "中国平安", price: 48.2, changeAmount: 0, changePercent: 0 },
  "sz:002594": { name: "比亚迪", price: 1285.99, changeAmount: 116.91, changePercent: 10.02 },
  "sh:688981": { name: "中芯国际集成电路", price: 999.99, changeAmount: -199.99, changePercent: -16.67 },
};
const TWELVE = [
  "600519",
  "000858",
  "601318",
  "000001",
  "600036",
  "002594",
  "601899",
  "600900",
  "000333",
  "002415",
  "601398",
  "601288",
];

const fixed2 = (n) => n.toFixed(2);
const signedPercent = (cp) => `${cp > 0 ? "+" : cp < 0 ? "-" : ""}${Math.abs(cp).toFixed(2)}%`;
const signedAmount = (amount, cp) => `${cp > 0 ? "+" : ""}${amount.toFixed(2)}`;
// The number texts each skin shows for a row.
function numberTexts(skin, q) {
  const texts = [fixed2(q.price), signedPercent(q.changePercent)];
  if (skin === "excel" || skin === "python") texts.push(signedAmount(q.changeAmount, q.changePercent));
  return texts;
}

export default async function ({ test, withPage, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const storageFor = (skin, codes, extra = {}) => {
    const entries = codes.map((c, i) => entryOf(c, i, { market: c.startsWith("6") ? "sh" : "sz" }));
    backend.state.data.watchlist = { lists: { "u-e2e": { codes: entries, updated_at: "rev-skins" } } };
    return {
      ...signedInStorage,
      tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 80, skin }),
      [CLOUD_KEY]: JSON.stringify(entries.map((e) => rowOf(e))),
      ...extra,
    };
  };
  const quotesIn = (page, n) =>
    waitFor(
      async () =>
        (await page.$$(".market-view [data-stock-reorder-row]")).length === n &&
        !(await page.$(".market-view .quote-shimmer")),
      "the rows with their quotes",
    );

  // Each text of `expected` ({asset id: [texts]}) must stand whole inside its row, clipped by no ancestor.
  const clipped = (page, expected) =>
    page.evaluate((expected) => {
      const problems = [];
      const clips = (node) => {
        const out = [];
        for (let el = node.parentElement; el; el = el.parentElement) {
          const cs = getComputedStyle(el);
          if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
          const r = el.getBoundingClientRect();
          const left = r.left + el.clientLeft;
          const top = r.top + el.clientTop;
          out.push({
            name: el.className || el.tagName,
            left,
            top,
            right: left + el.clientWidth,
            bottom: top + el.clientHeight,
          });
        }
        out.push({ name: "window", left: 0, top: 0, right: innerWidth, bottom: innerHeight });
        return out;
      };
      for (const row of document.querySelectorAll(".market-view [data-stock-reorder-row]")) {
        const id = row.dataset.stockReorderRow;
        row.scrollIntoView({ block: "nearest" });
        for (const text of expected[id] ?? []) {
          const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
          let node = null;
          let at = -1;
          while (walker.nextNode()) {
            at = walker.currentNode.data.indexOf(text);
            if (at >= 0) {
              node = walker.currentNode;
              break;
            }
          }
          if (!node) {
            problems.push(`${id}: "${text}" not shown (row reads "${row.textContent}")`);
            continue;
          }
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + text.length);
          const r = range.getBoundingClientRect();
          for (const box of clips(node)) {
            if (
              r.left < box.left - 0.5 ||
              r.right > box.right + 0.5 ||
              r.top < box.top - 0.5 ||
              r.bottom > box.bottom + 0.5
            ) {
              problems.push(
                `${id}: "${text}" at ${r.left.toFixed(1)}..${r.right.toFixed(1)} cut by ${box.name} ${box.left.toFixed(1)}..${box.right.toFixed(1)}`,
              );
              break;
            }
          }
        }
      }
      return problems;
    }, expected);

  for (const skin of SKINS) {
    await test(`${skin} skin: price, change and change percent whole and visible at every width from 300 px; screenshots`, async () => {
      const codes = Object.keys(QUOTED).map((id) => id.slice(3));
      const storage = storageFor(skin, codes, { __e2e_market: JSON.stringify({ quotes: QUOTED }) });
      await withPage({ storage, viewport: { width: 400, height: 300 } }, async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await quotesIn(page, codes.length);
        const expected = Object.fromEntries(Object.entries(QUOTED).map(([id, q]) => [id, numberTexts(skin, q)]));
        const problems = [];
        for (const height of [300, 220]) {
          for (let width = 300; width <= 420; width += 10) {
            await page.setViewportSize({ width, height });
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            for (const p of await clipped(page, expected)) problems.push(`${width} x ${height}: ${p}`);
          }
        }
        for (const [width, height] of [
          [300, 220],
          [400, 300],
        ]) {
          await page.setViewportSize({ width, height });
          await page.evaluate(() => {
            for (const el of document.querySelectorAll(".market-view, .market-view *")) el.scrollTop = 0;
          });
          await page.waitForTimeout(150);
          await page.screenshot({ path: join(outDir, `skin-${skin}-${width}x${height}.png`), animations: "disabled" });
          if (skin === "notebook") {
            await page.evaluate(() => document.querySelector(".nb-title").scrollIntoView({ block: "start" }));
            await page.screenshot({
              path: join(outDir, `skin-${skin}-list-${width}x${height}.png`),
              animations: "disabled",
            });
          }
        }
        assert(problems.length === 0, `${problems.length} cut texts:\n${problems.slice(0, 12).join("\n")}`);
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    });
  }

  await test("notebook skin: the editor keeps every line visible when the window narrows and shrinks back when it widens", async () => {
    await withPage(
      { storage: storageFor("notebook", TWELVE.slice(0, 3)), viewport: { width: 700, height: 300 } },
      async (page) => {
        await page.goto(`${site.url}/index.html`);
        await page.waitForSelector(".notebook-editor");
        const measure = () =>
          page.evaluate(() => {
            const el = document.querySelector(".notebook-editor");
            return { client: el.clientHeight, scroll: el.scrollHeight };
          });
        const frames = () =>
          page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await frames();
        const wide = await measure();
        assert(wide.scroll <= wide.client + 1, `at 700 px ${JSON.stringify(wide)}`);
        const seen = [];
        for (const width of [560, 440, 360, 300]) {
          await page.setViewportSize({ width, height: 300 });
          await frames();
          const m = await measure();
          seen.push(`${width}: ${m.client}/${m.scroll}`);
          assert(m.scroll <= m.client + 1, `the last lines hidden at ${width} px: ${seen.join(", ")}`);
        }
        assert(
          (await measure()).client > wide.client,
          `taller when narrower: ${seen.join(", ")} (700: ${wide.client})`,
        );
        await page.setViewportSize({ width: 700, height: 300 });
        await frames();
        const back = await measure();
        assert(back.client === wide.client, `back at 700 px ${back.client} vs ${wide.client}`);
      },
    );
  });

  for (const skin of SKINS) {
    await test(`${skin} skin: a row dragged to 10 px above the list's bottom edge scrolls no further than the rows go, and drops last`, async () => {
      await withPage(
        { storage: storageFor(skin, TWELVE), viewport: { width: 400, height: 300 } },
        async (page, errors) => {
          await page.goto(`${site.url}/index.html`);
          await quotesIn(page, TWELVE.length);
          const scroller = () =>
            page.evaluate(() => {
              const list = document.querySelector(".market-view [data-stock-reorder-row]").parentElement;
              let el = list;
              while (el && !["auto", "scroll"].includes(getComputedStyle(el).overflowY)) el = el.parentElement;
              el ??= list;
              const r = el.getBoundingClientRect();
              return { top: r.top, bottom: r.bottom, scrollTop: el.scrollTop, max: el.scrollHeight - el.clientHeight };
            });
          const first = page.locator(".market-view [data-stock-reorder-row]").first();
          // The notebook's rows start below its editor.
          await first.evaluate((el) => {
            if (el.getBoundingClientRect().bottom > innerHeight - 40) el.scrollIntoView({ block: "center" });
          });
          const id = await first.getAttribute("data-stock-reorder-row");
          const before = await scroller();
          assert(before.max > 0, `the list scrolls: ${JSON.stringify(before)}`);
          const box = await first.boundingBox();
          const x = box.x + box.width / 2;
          await page.mouse.move(x, box.y + Math.min(8, box.height / 2));
          await page.mouse.down();
          await page.mouse.move(x, box.y + 20, { steps: 3 });
          const y = before.bottom - 10;
          const tops = [];
          for (let i = 0; i < 160; i++) {
            await page.mouse.move(x, y - (i % 2));
            if (i % 20 === 19) tops.push((await scroller()).scrollTop);
          }
          const during = await scroller();
          await page.screenshot({ path: join(outDir, `skin-${skin}-drag-bottom.png`) });
          // Released over the list (below its last row some skins keep a margin, where a drop changes nothing).
          const listBottom = await page.$eval(
            ".market-view [data-stock-reorder-row]",
            (row) => row.parentElement.getBoundingClientRect().bottom,
          );
          await page.mouse.move(x, Math.min(y, listBottom - 2));
          await page.mouse.up();
          assert(
            Math.max(...tops) <= before.max + 0.5,
            `scrollTop ${tops.join(" → ")} while the rows allow ${before.max}`,
          );
          assert(
            Math.abs(during.scrollTop - before.max) <= 0.5,
            `scrolled to the end: ${during.scrollTop} of ${before.max}`,
          );
          await waitFor(
            async () =>
              (
                await page.$$eval(".market-view [data-stock-reorder-row]", (rows) =>
                  rows.map((r) => r.dataset.stockReorderRow),
                )
              ).at(-1) === id,
            `${id} dropped last`,
          );
          assert(errors.length === 0, `page errors: ${errors}`);
        },
      );
    });
  }

  await test("excel skin at 300 px with a six-figure US price: every name keeps two characters and the ellipsis, every number whole", async () => {
    const us = {
      market: "us",
      symbol: "NVR",
      instrumentType: "stock",
      currency: "USD",
      providerIds: { eastmoney: "106.NVR" },
      code: "NVR",
      pinned: false,
    };
    const codes = Object.keys(QUOTED).map((id) => id.split(":")[1]);
    const storage = storageFor("excel", codes, {
      __e2e_market: JSON.stringify({
        quotes: {
          ...QUOTED,
          "us:NVR": { name: "伯克希尔哈撒韦", price: 712345.67, changeAmount: -1234.56, changePercent: -0.17 },
        },
      }),
    });
    const list = backend.state.data.watchlist.lists["u-e2e"];
    list.codes = [...list.codes, { ...us, order: codes.length }];
    storage[CLOUD_KEY] = JSON.stringify(list.codes.map((e) => rowOf(e)));
    for (const width of [300, 330]) {
      await withPage({ storage, viewport: { width, height: 220 } }, async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await quotesIn(page, codes.length + 1);
        const names = await page.$$eval(".xl-stock", (rows) =>
          rows.map((row) => {
            const cell = row.children[1];
            const cs = getComputedStyle(cell);
            const probe = document.createElement("span");
            probe.style.cssText = "position: absolute; white-space: nowrap";
            probe.textContent = `${cell.textContent.slice(0, 2)}…`;
            cell.append(probe);
            const need = probe.getBoundingClientRect().width;
            probe.remove();
            const room = cell.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
            return { name: cell.textContent, room, need };
          }),
        );
        const short = names.filter((n) => n.room + 0.5 < n.need);
        assert(short.length === 0, `${width} px: names without room for two characters: ${JSON.stringify(short)}`);
        const expected = Object.fromEntries(Object.entries(QUOTED).map(([id, q]) => [id, numberTexts("excel", q)]));
        expected["us:NVR"] = ["712345.67", "-1234.56", "-0.17%"];
        const problems = await clipped(page, expected);
        assert(problems.length === 0, `${width} px: ${problems.join("; ")}`);
        await page.screenshot({ path: join(outDir, `skin-excel-us-${width}.png`) });
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    }
  });

  await test("excel skin with a six-figure price at every width from 300 to 420 px: every column in view, no sideways scroll; screenshots", async () => {
    const brk = {
      market: "us",
      symbol: "BRK.A",
      instrumentType: "stock",
      currency: "USD",
      providerIds: { eastmoney: "106.BRK.A" },
      code: "BRK.A",
      pinned: false,
    };
    // Enough rows that the list scrolls at 220 px, its scroll bar taking part of the width.
    const codes = [
      ...Object.keys(QUOTED).map((id) => id.split(":")[1]),
      "000858",
      "000001",
      "600036",
      "601899",
      "600900",
    ];
    const storage = storageFor("excel", codes, {
      __e2e_market: JSON.stringify({
        quotes: {
          ...QUOTED,
          "us:BRK.A": { name: "伯克希尔哈撒韦A", price: 728000, changeAmount: -12345.67, changePercent: -1.67 },
        },
      }),
    });
    const list = backend.state.data.watchlist.lists["u-e2e"];
    list.codes = [{ ...brk, order: 0 }, ...list.codes.map((e) => ({ ...e, order: e.order + 1 }))];
    storage[CLOUD_KEY] = JSON.stringify(list.codes.map((e) => rowOf(e)));
    await withPage({ storage, viewport: { width: 400, height: 300 } }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await quotesIn(page, codes.length + 1);
      await waitFor(
        () => page.evaluate(() => document.querySelector(".xl-stock")?.textContent.includes("728000.00")),
        "BRK.A at 728000.00",
      );
      // Every cell of the column letters, the header and the rows against the visible box of its scroller.
      const outside = () =>
        page.evaluate(() => {
          const sheet = document.querySelector(".skin-excel-sheet");
          let scroller = sheet;
          while (scroller && !["auto", "scroll"].includes(getComputedStyle(scroller).overflowX))
            scroller = scroller.parentElement;
          const box = (scroller ?? document.documentElement).getBoundingClientRect();
          const right = Math.min(box.left + (scroller ?? document.documentElement).clientWidth, innerWidth);
          const out = [];
          if (scroller && scroller.scrollWidth > scroller.clientWidth + 0.5)
            out.push(`scrolls sideways: ${scroller.scrollWidth} > ${scroller.clientWidth}`);
          for (const row of sheet.querySelectorAll(".xl-columns, .xl-head, .xl-stock")) {
            const cells = [...row.children];
            const last = cells.at(-1).getBoundingClientRect();
            if (last.right > right + 0.5)
              out.push(`"${row.textContent}": last column ends at ${last.right.toFixed(1)} > ${right.toFixed(1)}`);
          }
          return out;
        });
      const problems = [];
      for (const height of [220, 300]) {
        for (let width = 300; width <= 420; width += 10) {
          await page.setViewportSize({ width, height });
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          for (const p of await outside()) problems.push(`${width} x ${height}: ${p}`);
        }
      }
      const expected = Object.fromEntries(Object.entries(QUOTED).map(([id, q]) => [id, numberTexts("excel", q)]));
      expected["us:BRK.A"] = ["728000.00", "-12345.67", "-1.67%"];
      for (const [width, height] of [
        [300, 220],
        [400, 300],
      ]) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        for (const p of await clipped(page, expected)) problems.push(`${width} x ${height}: ${p}`);
        await page.evaluate(() => {
          for (const el of document.querySelectorAll(".market-view, .market-view *")) el.scrollTop = 0;
        });
        await page.waitForTimeout(150);
        await page.screenshot({ path: join(outDir, `skin-excel-brk-${width}x${height}.png`), animations: "disabled" });
      }
      assert(problems.length === 0, `${problems.length} problems:\n${problems.slice(0, 12).join("\n")}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  for (const skin of SKINS) {
    await test(`${skin} skin: the first of 12 rows held at the bottom edge until the list ends and released there drops last and is saved`, async () => {
      await withPage(
        { storage: storageFor(skin, TWELVE), viewport: { width: 400, height: 300 } },
        async (page, errors) => {
          await page.goto(`${site.url}/index.html`);
          await quotesIn(page, TWELVE.length);
          const scroller = () =>
            page.evaluate(() => {
              let el = document.querySelector(".market-view [data-stock-reorder-row]").parentElement;
              while (el && !["auto", "scroll"].includes(getComputedStyle(el).overflowY)) el = el.parentElement;
              const r = el.getBoundingClientRect();
              return { bottom: r.bottom, scrollTop: el.scrollTop, max: el.scrollHeight - el.clientHeight };
            });
          const first = page.locator(".market-view [data-stock-reorder-row]").first();
          await first.evaluate((el) => {
            if (el.getBoundingClientRect().bottom > innerHeight - 40) el.scrollIntoView({ block: "center" });
          });
          const id = await first.getAttribute("data-stock-reorder-row");
          const box = await first.boundingBox();
          const x = box.x + box.width / 2;
          // The range the rows give (the dragged row's transform enlarges it during the drag).
          const { max } = await scroller();
          await page.mouse.move(x, box.y + Math.min(8, box.height / 2));
          await page.mouse.down();
          await page.mouse.move(x, box.y + 20, { steps: 3 });
          // 2 px above the scroll area's bottom edge, below the last row wherever a skin keeps room there.
          const edge = (await scroller()).bottom - 2;
          let atEnd = false;
          for (let i = 0; i < 400 && !atEnd; i++) {
            await page.mouse.move(x, edge - (i % 2));
            if (i % 10 === 9) {
              atEnd = max - (await scroller()).scrollTop <= 0.5;
            }
          }
          assert(atEnd, `the list scrolled to its end: ${JSON.stringify(await scroller())}`);
          await page.mouse.up();
          const order = () =>
            page.$$eval(".market-view [data-stock-reorder-row]", (rows) => rows.map((r) => r.dataset.stockReorderRow));
          await waitFor(async () => (await order()).at(-1) === id, `${id} dropped last`, 3000).catch(async () =>
            assert(false, `order after the drop: ${await order()}`),
          );
          const saved = () =>
            backend.state.data.watchlist.lists["u-e2e"].codes
              .toSorted((a, b) => a.order - b.order)
              .map((e) => `${e.market}:${e.code}`);
          await waitFor(() => saved().at(-1) === id, `${id} saved last`, 5000).catch(() =>
            assert(false, `saved order ${saved()}`),
          );
          await page.screenshot({ path: join(outDir, `skin-${skin}-drop-edge.png`) });
          assert(errors.length === 0, `page errors: ${errors}`);
        },
      );
    });
  }
}
