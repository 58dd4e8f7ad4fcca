// The index bar under the market view: pacing of the index batch, narrow windows, the stored values after a
// reload, screenshots. The fake market commands are scripted through e2e/fakes/market.js; the accounts and their
// cloud lists are the real backend's.
import { readStored } from "../storage.mjs";
const INDEX_IDS = ["sh:000001", "sz:399001", "sz:399006", "sh:000688", "bj:899050"];
const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const SATURDAY_10 = new Date("2026-03-07T10:00:00+08:00");

export default async function ({ test, withPage, waitFor, assert, site, real, cloudUser, outDir, join }) {
  const signedIn = await cloudUser();
  const marketLog = (page) => page.evaluate(() => window.__E2E_MARKET__.log);
  const indexCalls = async (page) =>
    (await marketLog(page)).filter((c) => c.ids.length > 0 && c.ids.every((id) => INDEX_IDS.includes(id)));
  const barTexts = (page) =>
    page.$$eval(".status-bar .status-index", (bs) => bs.map((b) => `${b.textContent}|${b.title}`));
  const visibleCount = (page) =>
    page.$$eval(".status-bar .status-index", (bs) => bs.filter((b) => getComputedStyle(b).display !== "none").length);

  for (const [day, start] of [
    ["Wednesday", WEDNESDAY_10],
    ["Saturday", SATURDAY_10],
  ]) {
    await test(`${day} 10:00 Beijing: the index batch reaches the command at most once per 30 s per market group`, async () => {
      await withPage({ storage: signedIn.storage, api: real }, async (page, errors) => {
        // A paused clock: grants and calls happen at the same fake instant, so their spacing is exact.
        await page.clock.install({ time: new Date(start.getTime() - 60_000) });
        await page.clock.pauseAt(start);
        await page.goto(`${site.url}/index.html`);
        await page.waitForFunction(() => document.querySelectorAll(".status-bar .status-index").length === 5);
        await page.clock.runFor(95_000);
        const calls = await indexCalls(page);
        const groups = {};
        for (const c of calls) (groups[c.ids[0].slice(0, 2)] ??= []).push(c);
        assert(JSON.stringify(Object.keys(groups).sort()) === '["bj","sh","sz"]', `groups ${Object.keys(groups)}`);
        assert(JSON.stringify(groups.sh[0].ids) === '["sh:000001","sh:000688"]', `sh batch ${groups.sh[0].ids}`);
        for (const [market, list] of Object.entries(groups)) {
          assert(
            list.every((c) => c.source === "eastmoney"),
            `${market} sources ${list.map((c) => c.source)}`,
          );
          const times = list.map((c) => c.t - list[0].t);
          for (let i = 1; i < times.length; i++)
            assert(times[i] - times[i - 1] >= 30_000, `${market} calls at ${times}`);
          // Polled every 3 s (Wednesday) or 30 s (Saturday): at 0, 30, 60 and 90 s either way.
          assert(times.length === 4, `${market}: ${times.length} calls at ${times}`);
        }
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    });
  }

  await test("signed out the index bar shows the stored values and asks for nothing", async () => {
    const stored = [{ label: "上", code: "000001", name: "上证指数", price: 3300.5, changePercent: 0.52, priority: 1 }];
    await withPage({ storage: { tidewell_market_indices_v1: JSON.stringify(stored) } }, async (page) => {
      await page.clock.install({ time: WEDNESDAY_10 });
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".watchlist-empty.login");
      await page.clock.runFor(35_000);
      assert(JSON.stringify(await barTexts(page)) === '["上+0.52%|上证指数 3300.50"]', `bar ${await barTexts(page)}`);
      const asked = await indexCalls(page);
      assert(asked.length === 0, `no index batch while signed out: ${JSON.stringify(asked)}`);
    });
  });

  await test("after a reload with every source failing the bar keeps the stored values", async () => {
    await withPage({ storage: signedIn.storage, api: real }, async (page) => {
      await page.goto(`${site.url}/index.html`);
      await page.waitForFunction(() => document.querySelectorAll(".status-bar .status-index").length === 5);
      const before = await barTexts(page);
      assert(
        before.every((t) => /^[上深创科北][+-]?\d+\.\d\d%\|\S+ \d+\.\d\d$/.test(t)),
        `bar ${before}`,
      );
      const cached = await page.evaluate(() =>
        Object.keys(localStorage)
          .filter((k) => k.startsWith("cache:quote:"))
          .sort(),
      );
      assert(
        JSON.stringify(cached) === JSON.stringify(INDEX_IDS.map((id) => `cache:quote:${id}`).sort()),
        `cache keys ${cached}`,
      );
      await page.evaluate(() => window.__E2E_MARKET__.configure({ fail: { "*": "东财行情请求超过1200ms" } }));
      await page.reload();
      await page.waitForSelector(".status-bar .status-index");
      await waitFor(async () => (await marketLog(page)).some((c) => !c.ok), "a failing quote call");
      await page.waitForTimeout(300);
      const after = await barTexts(page);
      assert(JSON.stringify(after) === JSON.stringify(before), `after reload ${after} vs ${before}`);
      const stored = JSON.parse(await readStored(page, "tidewell_market_indices_v1"));
      assert(stored.length === 5 && stored[0].code === "000001", `stored list ${JSON.stringify(stored)}`);
    });
  });

  await test("narrow windows hide the indices by priority; screenshots at 400 and 300 px", async () => {
    await withPage({ storage: signedIn.storage, viewport: { width: 400, height: 300 }, api: real }, async (page) => {
      await page.goto(`${site.url}/index.html`);
      await page.waitForFunction(() => document.querySelectorAll(".status-bar .status-index").length === 5);
      for (const [width, shown] of [
        [400, 5],
        [361, 5],
        [360, 4],
        [320, 3],
        [300, 3],
        [281, 3],
        [280, 2],
      ]) {
        await page.setViewportSize({ width, height: 300 });
        const n = await visibleCount(page);
        assert(n === shown, `${width} px: ${n} indices shown, expected ${shown}`);
        if (width === 400 || width === 300) {
          await page.waitForTimeout(200);
          await page.screenshot({ path: join(outDir, `index-bar-${width}.png`) });
        }
      }
      const style = await page.$eval(".status-bar", (f) => ({
        drag: f.hasAttribute("data-tidewell-drag-region"),
        tag: f.tagName,
      }));
      assert(style.drag && style.tag === "FOOTER", `footer ${JSON.stringify(style)}`);
    });
  });

  await test("the stale dot follows the indices in the brand colour, with its tooltip and label, also at 300 px", async () => {
    // One cached watchlist row and every quote source failing: the watchlist shows cached data.
    const row = {
      market: "sh",
      symbol: "600519",
      instrumentType: "stock",
      currency: "CNY",
      providerIds: { eastmoney: "1.600519", tencent: { quote: "sh600519", kline: "sh600519" }, sina: "sh600519" },
      assetId: "sh:600519",
      code: "600519",
      name: "贵州茅台",
      prevClose: 1500,
      price: 1510,
      changeAmount: 10,
      changePercent: 0.67,
      quoteCachedAt: null,
      pinned: false,
      order: 0,
    };
    const indices = [
      { label: "上", code: "000001", name: "上证指数", price: 3300.5, changePercent: 0.52, priority: 1 },
      { label: "深", code: "399001", name: "深证成指", price: 10500, changePercent: -1.3, priority: 2 },
      { label: "创", code: "399006", name: "创业板指", price: 2100, changePercent: 0, priority: 3 },
      { label: "科", code: "000688", name: "科创50", price: 980.5, changePercent: 1.01, priority: 4 },
      { label: "北", code: "899050", name: "北证50", price: 1200, changePercent: -0.25, priority: 5 },
    ];
    // The same list in the cloud.
    const {
      assetId: _id,
      name: _n,
      prevClose: _p,
      price: _pr,
      changeAmount: _c,
      changePercent: _cp,
      quoteCachedAt: _q,
      ...entry
    } = row;
    const user = await cloudUser([entry]);
    const storage = {
      ...user.storage,
      [user.key]: JSON.stringify([row]),
      tidewell_market_indices_v1: JSON.stringify(indices),
      __e2e_market: JSON.stringify({ fail: { "*": "东财行情请求超过1200ms" } }),
    };
    await withPage({ storage, viewport: { width: 400, height: 300 }, api: real }, async (page) => {
      await page.goto(`${site.url}/index.html`);
      await waitFor(
        async () =>
          (await page.evaluate(() => window.__E2E_MARKET__.log)).some((c) => c.ids.includes("sh:600519") && !c.ok),
        "a failing watchlist refresh",
      );
      assert((await page.textContent(".market-view")).includes("贵州茅台"), "the cached row is listed");
      const dot = await page.waitForSelector(".status-bar > .status-mock-dot:last-child", { timeout: 15_000 });
      const texts = await barTexts(page);
      assert(
        JSON.stringify(texts) ===
          JSON.stringify([
            "上+0.52%|上证指数 3300.50",
            "深-1.30%|深证成指 10500.00",
            "创0.00%|创业板指 2100.00",
            "科+1.01%|科创50 980.50",
            "北-0.25%|北证50 1200.00",
          ]),
        `bar ${texts}`,
      );
      const look = await dot.evaluate((d) => {
        const s = getComputedStyle(d);
        return {
          bg: s.backgroundColor,
          radius: s.borderRadius,
          w: d.getBoundingClientRect().width,
          title: d.title,
          label: d.getAttribute("aria-label"),
        };
      });
      assert(look.bg === "rgb(255, 170, 67)" && look.radius === "50%" && look.w > 0, `dot ${JSON.stringify(look)}`);
      assert(
        look.title === "行情连接异常,当前为缓存数据" && look.label === "行情异常",
        `dot texts ${JSON.stringify(look)}`,
      );
      const colours = await page.$$eval(".status-bar .status-index", (bs) => [
        ...new Set(bs.map((b) => getComputedStyle(b).color)),
      ]);
      const secondary = await page.evaluate(() =>
        getComputedStyle(document.documentElement).getPropertyValue("--text-secondary").trim(),
      );
      assert(colours.length === 1, `one text colour for up, down and flat: ${colours} (secondary ${secondary})`);
      for (const width of [400, 300]) {
        await page.setViewportSize({ width, height: 300 });
        await page.waitForTimeout(200);
        const box = await dot.boundingBox();
        assert(box && box.x + box.width <= width, `${width} px: dot inside the window ${JSON.stringify(box)}`);
        await page.screenshot({ path: join(outDir, `status-bar-dot-${width}.png`) });
      }
    });
  });
}
