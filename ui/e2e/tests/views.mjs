// The market view's watchlist: the four skins, pointer-drag reordering with its cloud save, the row menu, and the
// search panel. Quotes and search answers come from e2e/fakes/market.js, the cloud list from
// e2e/routes/watchlist.mjs; K-line bars for the sparklines from a small init script here.
import { entryOf, marketOf, rowOf } from "../cloudList.mjs";
const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u-e2e";
const FIVE = [
  ["000858", "五粮液"],
  ["601318", "中国平安"],
  ["000001", "平安银行"],
  ["600036", "招商银行"],
  ["002594", "比亚迪"],
];
const NAMES = FIVE.map(([, n]) => n);
// Quote names as the fake sources give them, so that rows keep their Chinese names.
const quoteNames = (list) => Object.fromEntries(list.map(([code, name]) => [`${marketOf(code)}:${code}`, { name }]));

// Day and minute bars for any asset: a gentle wave, so that every sparkline has a shape.
const KLINE_SHELL = `window.__E2E_SHELL__.handle("fetch_asset_kline", function (args) {
  var base = Date.now() - 40 * 86400000;
  var bars = [];
  for (var i = 0; i < 40; i++) {
    var close = 100 + 6 * Math.sin(i / 4 + args.asset.symbol.charCodeAt(5));
    bars.push({ ts: base + i * 86400000, open: close - 0.5, high: close + 1, low: close - 1, close: close, volume: 1000, amount: 100000 });
  }
  return bars;
});`;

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
  const cloud = (list) => {
    backend.state.data.watchlist = {
      lists: { "u-e2e": { codes: list.map(([code], i) => entryOf(code, i)), updated_at: "rev-views" } },
    };
  };
  const storageFor = (list, settings = {}) => ({
    ...signedInStorage,
    [CLOUD_KEY]: JSON.stringify(list.map(([code, name], i) => rowOf(entryOf(code, i), name))),
    tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 100, ...settings }),
    __e2e_market: JSON.stringify({ quotes: quoteNames(list) }),
  });
  const puts = (from) => backend.requests.slice(from).filter((r) => r.path === "/api/watchlist" && r.method === "PUT");
  const rowNames = (page) => page.$$eval(".stock-row .stock-name", (els) => els.map((e) => e.textContent));
  const centre = async (page, selector, i) => {
    const box = await (await page.$$(selector))[i].boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
  };
  // Rows shown with their quotes, and the first cloud sync done (a read of the cloud list).
  async function openList(page, rowSelector, count, { quotes = true } = {}) {
    const before = backend.requests.length;
    await page.goto(`${site.url}/index.html`);
    const shown = async () =>
      (await page.$$(rowSelector)).length === count && (!quotes || !(await page.$('[aria-label="行情加载中"]')));
    await waitFor(shown, `${count} rows${quotes ? " with quotes" : ""}`);
    await waitFor(
      () => backend.requests.slice(before).some((r) => r.path === "/api/watchlist" && r.method === "GET"),
      "the cloud read",
    );
    await page.waitForTimeout(200);
  }

  await test("the four skins show the five cloud rows", async () => {
    const expected = {
      default: [".stock-row", (el) => el.querySelector(".stock-name").textContent],
      notebook: [".nb-row", (el) => el.querySelector(".nb-name").textContent],
      excel: [".xl-stock", (el) => el.children[1].textContent],
      python: [".py-block", (el) => el.querySelector(".py-comment").textContent.replace(/^# \d\d\. /, "")],
    };
    for (const [skin, [selector, nameOf]] of Object.entries(expected)) {
      cloud(FIVE);
      await withPage(
        { storage: storageFor(FIVE, { skin }), viewport: { width: 400, height: 340 } },
        async (page, errors) => {
          await openList(page, selector, 5);
          const names = await page.$$eval(
            selector,
            (els, f) => els.map(new Function(`return ${f}`)()),
            nameOf.toString(),
          );
          assert(JSON.stringify(names) === JSON.stringify(NAMES), `${skin} rows ${names}`);
          assert((await page.getAttribute(".market-view", "class")) === `market-view skin-${skin}`, "skin class");
          assert((await page.$$("[data-stock-reorder-row]")).length === 5, "reorder rows");
          await page.screenshot({ path: join(outDir, `skin-${skin}.png`) });
          if (skin === "default") {
            await page.click('.navbar [aria-label="皮肤"]');
            await page.waitForSelector(".skin-picker");
            await page.waitForTimeout(250);
            const active = await page.$eval(".skin-picker-item.active", (el) => el.textContent);
            assert(active === "默认列表✓", `active skin ${active}`);
            await page.screenshot({ path: join(outDir, "skin-picker.png") });
            await page.keyboard.press("Escape");
            await page.waitForFunction(() => !document.querySelector(".skin-picker"));
          }
          if (skin === "notebook") {
            await page.$eval(".disguise-skin", (el) => (el.scrollTop = el.scrollHeight));
            await page.screenshot({ path: join(outDir, "skin-notebook-list.png") });
          }
          assert(errors.length === 0, `page errors: ${errors}`);
        },
      );
    }
  });

  await test("reordering: 4 px stays a click, 5 px drags without a click, a drop at index 3 is saved once 500 ms later and survives a reload", async () => {
    cloud(FIVE);
    await withPage({ storage: storageFor(FIVE) }, async (page, errors) => {
      await page.clock.install();
      await openList(page, ".stock-row", 5);
      await page.evaluate(() => {
        window.__rowClicks = 0;
        document.addEventListener("click", (e) => e.target.closest?.(".stock-row") && window.__rowClicks++);
      });
      const clicks = () => page.evaluate(() => window.__rowClicks);
      const { x, y, box } = await centre(page, ".stock-row", 1);

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 4);
      assert((await page.getAttribute("html", "data-stock-reordering")) === null, "4 px is no drag");
      await page.mouse.up();
      assert((await clicks()) === 1, `a 4 px press is a click, clicks ${await clicks()}`);
      // The click opened the row's detail view; Escape closes it again.
      await page.waitForSelector('[data-layer="detail"]:not(.exiting)');
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector('[data-layer="detail"]'));

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 5);
      assert((await page.getAttribute("html", "data-stock-reordering")) === "true", "5 px is a drag");
      const dragged = await page.$eval(".stock-row.stock-reorder-dragging", (el) => [
        el.querySelector(".stock-name").textContent,
        el.style.transform,
      ]);
      assert(
        JSON.stringify(dragged) === JSON.stringify(["中国平安", "translateY(5px) scale(1.02)"]),
        `dragged ${dragged}`,
      );
      await page.mouse.up();
      assert((await clicks()) === 1, "the click after a drag is swallowed");
      await page.waitForTimeout(300);
      assert(!(await page.$('[data-layer="detail"]')), "no detail view after a drag");
      assert(JSON.stringify(await rowNames(page)) === JSON.stringify(NAMES), "a short drag keeps the order");

      const before = backend.requests.length;
      await page.clock.pauseAt(Date.now() + 60_000);
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let dy = 10; dy < 2 * box.height; dy += 10) await page.mouse.move(x, y + dy);
      await page.mouse.move(x, y + 2 * box.height + 6);
      const shifted = await page.$$eval(".stock-row", (els) => els.map((e) => e.style.transform));
      await page.screenshot({ path: join(outDir, "reorder-drag.png") });
      await page.mouse.up();
      assert(
        shifted[2] === `translateY(-${box.height}px)` &&
          shifted[3] === `translateY(-${box.height}px)` &&
          shifted[4] === "",
        `shifts ${shifted}`,
      );
      const moved = ["五粮液", "平安银行", "招商银行", "中国平安", "比亚迪"];
      assert(JSON.stringify(await rowNames(page)) === JSON.stringify(moved), `order ${await rowNames(page)}`);
      await page.clock.runFor(499);
      await page.waitForTimeout(300);
      assert(puts(before).length === 0, "no save before 500 ms");
      await page.clock.runFor(1);
      await waitFor(() => puts(before).length === 1, "the save");
      const saved = puts(before)[0].body.codes.map((e) => e.code);
      assert(
        JSON.stringify(saved) === JSON.stringify(["000858", "000001", "600036", "601318", "002594"]),
        `saved ${saved}`,
      );
      await page.clock.runFor(5000);
      await page.waitForTimeout(300);
      assert(puts(before).length === 1, `one save, got ${puts(before).length}`);

      await page.clock.resume();
      await page.evaluate(() => localStorage.removeItem("tidewell_watchlist_cloud_v1:u-e2e"));
      await openList(page, ".stock-row", 5, { quotes: false });
      assert(JSON.stringify(await rowNames(page)) === JSON.stringify(moved), `after reload ${await rowNames(page)}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("Escape during a drag, or a drop outside the window, changes nothing", async () => {
    cloud(FIVE);
    await withPage({ storage: storageFor(FIVE) }, async (page) => {
      await openList(page, ".stock-row", 5);
      const before = backend.requests.length;
      const { x, y, box } = await centre(page, ".stock-row", 0);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 2 * box.height + 6, { steps: 5 });
      await page.keyboard.press("Escape");
      assert((await page.getAttribute("html", "data-stock-reordering")) === null, "Escape ends the drag");
      await page.mouse.up();
      assert(JSON.stringify(await rowNames(page)) === JSON.stringify(NAMES), `after Escape ${await rowNames(page)}`);

      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + 2 * box.height + 6, { steps: 5 });
      await page.mouse.move(x, 340, { steps: 5 });
      await page.mouse.up();
      assert((await page.getAttribute("html", "data-stock-reordering")) === null, "the drop ends the drag");
      assert(
        JSON.stringify(await rowNames(page)) === JSON.stringify(NAMES),
        `after a drop outside ${await rowNames(page)}`,
      );
      await page.waitForTimeout(900);
      assert(puts(before).length === 0, "nothing saved");
    });
  });

  await test("with twenty rows a drag near the bottom scrolls the list 8 px per move", async () => {
    const twenty = Array.from({ length: 20 }, (_, i) => [String(600100 + i), `股票${i + 1}`]);
    cloud(twenty);
    await withPage({ storage: storageFor(twenty) }, async (page) => {
      await openList(page, ".stock-row", 20);
      const list = await (await page.$(".stock-list")).boundingBox();
      const zone = Math.min(28, list.height / 4);
      const { x, y } = await centre(page, ".stock-row", 0);
      const scrollTop = () => page.$eval(".stock-list", (el) => el.scrollTop);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, list.y + list.height - zone - 4, { steps: 4 });
      assert((await scrollTop()) === 0, "no scroll outside the edge zone");
      const seen = [];
      for (let i = 0; i < 4; i++) {
        await page.mouse.move(x, list.y + list.height - 8 - (i % 2));
        seen.push(await scrollTop());
      }
      assert(JSON.stringify(seen) === "[8,16,24,32]", `scroll offsets ${seen}`);
      await page.screenshot({ path: join(outDir, "reorder-scroll.png") });
      await page.mouse.up();
      // The dragged first row lands where its centre is among the scrolled rows.
      const names = await rowNames(page);
      assert(names[0] !== "股票1" && names.indexOf("股票1") > 4, `landing ${names.slice(0, 8)}`);
    });
  });

  await test("a right click near the bottom-right opens the menu inside the window; 置顶 pins, 删除 removes", async () => {
    cloud(FIVE);
    await withPage({ storage: storageFor(FIVE), viewport: { width: 400, height: 300 } }, async (page) => {
      await openList(page, ".stock-row", 5);
      const last = await (await page.$$(".stock-row"))[4].boundingBox();
      const at = { x: last.x + last.width - 6, y: Math.min(last.y + last.height - 4, 296) };
      await page.mouse.click(at.x, at.y, { button: "right" });
      await page.waitForSelector(".stock-menu");
      await page.waitForTimeout(200);
      const menu = await (await page.$(".stock-menu")).boundingBox();
      assert(
        menu.x >= 4 && menu.y >= 4 && menu.x + menu.width <= 396 && menu.y + menu.height <= 296,
        `menu box ${JSON.stringify(menu)}`,
      );
      assert((await page.getAttribute(".stock-menu", "data-origin")) === "bottom right", "grows from the bottom-right");
      assert((await page.textContent(".stock-menu-header")) === "比亚迪", "header");
      await page.screenshot({ path: join(outDir, "row-menu.png") });
      await page.click('.stock-menu-item:has-text("置顶")');
      await waitFor(async () => (await rowNames(page))[0] === "比亚迪", "the pinned row on top");
      assert(!(await page.$(".stock-menu")), "menu closed");

      const second = await centre(page, ".stock-row", 1);
      await page.mouse.click(second.x, second.y, { button: "right" });
      await page.waitForSelector(".stock-menu");
      await page.click('.stock-menu-item:has-text("删除")');
      await waitFor(async () => (await rowNames(page)).length === 4, "the row removed");
      assert(
        JSON.stringify(await rowNames(page)) === JSON.stringify(["比亚迪", "中国平安", "平安银行", "招商银行"]),
        `rows ${await rowNames(page)}`,
      );
      assert(!(await page.$(".stock-menu")), "menu closed after delete");
    });
  });

  await test("search: warm-up, one search for quickly typed text, sparklines, + adds and turns to −, a failure shows its text", async () => {
    cloud(FIVE);
    const results = [
      {
        market: "sh",
        symbol: "600519",
        code: "600519",
        name: "贵州茅台",
        instrumentType: "stock",
        pinyin: "guizhoumaotai",
        initials: "gzmt",
      },
      {
        market: "sz",
        symbol: "000858",
        code: "000858",
        name: "五粮液",
        instrumentType: "stock",
        pinyin: "wuliangye",
        initials: "gzmt-wly",
      },
    ];
    const storage = storageFor(FIVE);
    storage.__e2e_market = JSON.stringify({
      quotes: quoteNames([...FIVE, ["600519", "贵州茅台"]]),
      search: { results },
    });
    await withPage({ storage, shell: KLINE_SHELL }, async (page, errors) => {
      await page.clock.install();
      await openList(page, ".stock-row", 5);
      await page.click(".navbar-search");
      await page.waitForSelector(".search-panel .search-input");
      await waitFor(async () => (await calls(page)).some((c) => c.cmd === "search_stocks"), "the warm-up search");
      const searches = async () => (await calls(page)).filter((c) => c.cmd === "search_stocks").map((c) => c.args.args);
      const warm = (await searches())[0];
      assert(warm.q === "__warm__" && warm.limit === 1, `warm-up ${JSON.stringify(warm)}`);
      assert(await page.$eval(".search-input", (el) => el === document.activeElement), "the input has the focus");

      // The keys go in on a paused clock, so a loaded machine cannot stretch their gaps past the debounce.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      await page.keyboard.type("gzmt", { delay: 40 });
      await page.clock.runFor(200);
      await page.clock.resume();
      await page.waitForSelector(".search-result");
      await page.waitForTimeout(400);
      const typed = (await searches()).slice(1);
      assert(typed.length === 1 && typed[0].q === "gzmt" && typed[0].limit === 10, `searches ${JSON.stringify(typed)}`);
      await waitFor(async () => (await page.$$(".search-result polyline")).length === 2, "two sparklines");
      const row = (i) =>
        page.$eval(`.search-result:nth-child(${i + 1})`, (el) => [
          el.querySelector(".search-result-name").textContent,
          el.querySelector(".search-result-code").textContent,
          el.querySelector(".search-result-add").textContent,
          el.querySelector(".search-result-add").title,
        ]);
      assert(
        JSON.stringify(await row(0)) === JSON.stringify(["贵州茅台", "SH 600519", "+", "加入自选"]),
        `row 0 ${await row(0)}`,
      );
      assert(
        JSON.stringify(await row(1)) === JSON.stringify(["五粮液", "SZ 000858", "−", "移除自选"]),
        `row 1 ${await row(1)}`,
      );
      await waitFor(async () => !(await page.$(".search-result-price:text('—')")), "the quotes");
      await page.screenshot({ path: join(outDir, "search-results.png") });

      await page.click(".search-result:nth-child(1) .search-result-add");
      await waitFor(async () => (await row(0))[2] === "−", "the added result's button");
      assert(
        (await page.getAttribute(".search-result:nth-child(1) .search-result-add", "class")) ===
          "search-result-add added",
        "class added",
      );

      await page.evaluate(() =>
        window.__E2E_MARKET__.configure({ search: { fail: { code: "SOURCE_UNAVAILABLE", message: "search down" } } }),
      );
      await page.focus(".search-input");
      await page.keyboard.type("x");
      await waitFor(
        async () => (await page.textContent(".search-body")) === "搜索失败，请检查网络",
        "the failure text",
      );
      await page.screenshot({ path: join(outDir, "search-failure.png") });
      await page.click(".search-cancel");
      await waitFor(async () => (await page.$$(".stock-row")).length === 6, "six rows");
      assert((await rowNames(page))[0] === "贵州茅台", `the added row first, got ${await rowNames(page)}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
