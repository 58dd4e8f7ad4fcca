// The watchlist store in the page: quote polling by trading session, batch pacing, the per-source breaker seen from
// the watchlist, the cached-data dot, the last prices kept when the sources fail, the first cloud sync, and stored
// lists that must never be overwritten.
// Quotes come from e2e/fakes/market.js; the accounts and their cloud lists are the real backend's, each test with a
// user of its own.
import { entryOf, rowOf } from "../cloudList.mjs";
import { readStored } from "../storage.mjs";
const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const SATURDAY_10 = new Date("2026-03-07T10:00:00+08:00");
const SH = ["600519", "601318", "600036", "601899", "600900"];
const SZ = ["000858", "000001", "002594", "000333", "002415"];
const LOCAL_KEY = "tidewell_watchlist";
const TIMEOUT_TEXT = "东财行情请求超过1200ms";

const CLOUD = [...SH, ...SZ].map((code, i) => entryOf(code, i));
const WATCHLIST_IDS = new Set(CLOUD.map((e) => `${e.market}:${e.code}`));

export default async function ({ test, withPage, apiLog, waitFor, assert, site, real, cloudUser, outDir, join }) {
  const marketLog = (page) => page.evaluate(() => window.__E2E_MARKET__.log);
  // Calls of the watchlist's batches (the index bar's batches hold other assets).
  const watchlistCalls = async (page) =>
    (await marketLog(page)).filter((c) => c.ids.length > 0 && c.ids.every((id) => WATCHLIST_IDS.has(id)));
  const byGroup = (calls) => {
    const groups = {};
    for (const c of calls) (groups[c.ids[0].slice(0, 2)] ??= []).push(c);
    return groups;
  };
  const gaps = (list) => list.slice(1).map((c, i) => c.t - list[i].t);
  const cloudRequests = (log) => log.filter((r) => r.path === "/api/watchlist");
  const signedInWithCachedCloud = (user, extra = {}) => ({
    ...user.storage,
    [user.key]: JSON.stringify(CLOUD.map((e) => rowOf(e))),
    ...extra,
  });
  // Stores a session while no interface runs (a running one would drop a session it did not make), then opens
  // the interface again.
  async function signInAndReopen(page, user) {
    const asset = await page.evaluate(() => document.querySelector('script[type="module"]').src);
    await page.goto(asset);
    await page.evaluate((entries) => {
      for (const [k, v] of entries) localStorage.setItem(k, v);
    }, Object.entries(user.storage));
    await page.goto(`${site.url}/index.html`);
  }

  // Starts the page on a paused clock, so that grants and calls share exact fake instants.
  async function openAt(page, start) {
    await page.clock.install({ time: new Date(start.getTime() - 60_000) });
    await page.clock.pauseAt(start);
    await page.goto(`${site.url}/index.html`);
    await page.waitForSelector(".market-view");
    await waitFor(async () => (await watchlistCalls(page)).length >= 2, "the watchlist's first quote calls");
  }

  await test("Saturday 10:00 Beijing: one quote call per watchlist group at load, then one per group every 30 s", async () => {
    const user = await cloudUser(CLOUD);
    const saved = await user.cloud();
    await withPage({ storage: signedInWithCachedCloud(user), api: real }, async (page, errors) => {
      const log = apiLog(page);
      await openAt(page, SATURDAY_10);
      await page.clock.runFor(95_000);
      const groups = byGroup(await watchlistCalls(page));
      assert(JSON.stringify(Object.keys(groups).sort()) === '["sh","sz"]', `groups ${Object.keys(groups)}`);
      assert(
        JSON.stringify(groups.sh[0].ids) === JSON.stringify([...SH].sort().map((c) => `sh:${c}`)),
        `sh batch ${groups.sh[0].ids}`,
      );
      for (const [market, list] of Object.entries(groups)) {
        assert(
          list.every((c) => c.source === "eastmoney" && c.ok),
          `${market} sources ${list.map((c) => c.source)}`,
        );
        assert(
          JSON.stringify(gaps(list)) === "[30000,30000,30000]",
          `${market} calls ${list.length}, gaps ${gaps(list)}`,
        );
      }
      // The cloud list equals the cached one: read, nothing written.
      const cloud = cloudRequests(log).map((r) => `${r.method} ${r.authorization}`);
      assert(JSON.stringify(cloud) === JSON.stringify([`GET Bearer ${user.token}`]), `cloud requests ${cloud}`);
      assert((await user.cloud()).updated_at === saved.updated_at, "the cloud list unchanged");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("Wednesday 10:00 Beijing: refreshes every 3 s after the last one ends, no asset asked twice within 5 s", async () => {
    const user = await cloudUser(CLOUD);
    await withPage({ storage: signedInWithCachedCloud(user), api: real }, async (page) => {
      await openAt(page, WEDNESDAY_10);
      // Answers at once: the 5 s pacing of each batch sets the rhythm.
      await page.clock.runFor(60_000);
      let groups = byGroup(await watchlistCalls(page));
      for (const [market, list] of Object.entries(groups)) {
        assert(
          list.length === 13 && gaps(list).every((g) => g === 5000),
          `${market}: ${list.length} calls, gaps ${gaps(list)}`,
        );
      }
      // Answers after 2.5 s: the next refresh starts 3 s after the answer, 5.5 s after the call.
      await page.evaluate(() => window.__E2E_MARKET__.configure({ delayMs: 2500 }));
      await page.clock.runFor(30_000);
      groups = byGroup(await watchlistCalls(page));
      for (const [market, list] of Object.entries(groups)) {
        const late = gaps(list).slice(-3);
        assert(JSON.stringify(late) === "[5500,5500,5500]", `${market} gaps ${gaps(list)}`);
      }
      const seen = new Map();
      for (const c of await watchlistCalls(page)) {
        for (const id of c.ids) {
          assert(!seen.has(id) || c.t - seen.get(id) >= 5000, `${id} asked at ${seen.get(id)} and ${c.t}`);
          seen.set(id, c.t);
        }
      }
      assert(seen.size === 10, `assets asked ${seen.size}`);
    });
  });

  await test("Eastmoney timing out for sz: eastmoney then tencent each cycle, skipped 30 s after 10 failures, then three trials", async () => {
    const user = await cloudUser(CLOUD);
    const storage = signedInWithCachedCloud(user, {
      __e2e_market: JSON.stringify({ fail: { "eastmoney:sz": TIMEOUT_TEXT } }),
    });
    await withPage({ storage, api: real }, async (page, errors) => {
      await openAt(page, WEDNESDAY_10);
      const eastmoneySz = async () =>
        (await marketLog(page)).filter((c) => c.source === "eastmoney" && c.ids[0].startsWith("sz:"));
      // Until the first trial after the open period has been made (and failed, the source still timing out).
      for (let i = 0; i < 120 && (await eastmoneySz()).length < 11; i++) await page.clock.runFor(1000);
      await page.evaluate(() => window.__E2E_MARKET__.configure({ fail: {} }));
      await page.clock.runFor(70_000);

      const em = await eastmoneySz();
      const wlSz = (await watchlistCalls(page)).filter((c) => c.ids[0].startsWith("sz:"));
      const tencentAt = (t) => wlSz.some((c) => c.source === "tencent" && c.t === t);
      assert(em.length >= 14, `eastmoney sz calls ${em.length}`);
      assert(
        em.slice(0, 10).every((c) => !c.ok) && em[9].t - em[0].t < 60_000,
        `first ten at ${em.slice(0, 10).map((c) => c.t - em[0].t)}`,
      );
      // Before the breaker opened every failing watchlist cycle went on to tencent at the same instant.
      const wlEmFailed = wlSz.filter((c) => c.source === "eastmoney" && !c.ok && c.t <= em[9].t);
      assert(wlEmFailed.length >= 6 && wlEmFailed.every((c) => tencentAt(c.t)), "eastmoney then tencent");
      const opened = em[9].t;
      const firstTrial = em[10].t;
      assert(
        firstTrial - opened >= 30_000 && firstTrial - opened < 35_000,
        `first trial ${firstTrial - opened} ms after opening`,
      );
      const skipped = wlSz.filter((c) => c.t > opened && c.t < firstTrial);
      assert(
        skipped.length >= 5 && skipped.every((c) => c.source === "tencent"),
        `open period ${skipped.map((c) => c.source)}`,
      );
      assert(!em[10].ok, "the first trial still times out");
      // A failed trial opens it for another 30 s; then three trials succeed and close it.
      assert(em[11].t - firstTrial >= 30_000, `second opening ${em[11].t - firstTrial} ms`);
      const trials = em.slice(11, 14);
      assert(
        trials.every((c) => c.ok) && trials[2].t - trials[0].t <= 10_000,
        `trials at ${trials.map((c) => c.t - firstTrial)}`,
      );
      const after = wlSz.filter((c) => c.t > trials[0].t);
      assert(
        after.length >= 5 && after.every((c) => c.source === "eastmoney" && c.ok),
        `after the trials ${after.map((c) => c.source)}`,
      );
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("all sources failing after a good refresh show the dot; after a reload the stored quotes are used", async () => {
    const user = await cloudUser(CLOUD);
    await withPage(
      { storage: signedInWithCachedCloud(user), viewport: { width: 400, height: 300 }, api: real },
      async (page) => {
        await page.clock.install({ time: WEDNESDAY_10 });
        await page.goto(`${site.url}/index.html`);
        await page.waitForSelector(".status-bar .status-index");
        const stored = async () => JSON.parse((await readStored(page, user.key)) || "null");
        const fresh = await waitFor(async () => {
          const rows = await stored();
          return rows?.every((r) => typeof r.quoteCachedAt === "string") && rows;
        }, "quotes stored with the rows");
        assert((await page.$(".status-mock-dot")) === null, "no dot while quotes are fresh");
        await page.evaluate((text) => window.__E2E_MARKET__.configure({ fail: { "*": text } }), TIMEOUT_TEXT);
        const dot = await page.waitForSelector(".status-mock-dot", { timeout: 15_000 });
        assert(
          (await dot.getAttribute("title")) === "行情连接异常,当前为缓存数据",
          `title ${await dot.getAttribute("title")}`,
        );
        for (const width of [400, 300]) {
          await page.setViewportSize({ width, height: 300 });
          await page.waitForTimeout(200);
          await page.screenshot({ path: join(outDir, `index-bar-dot-${width}.png`) });
        }
        await page.reload();
        await page.waitForSelector(".status-mock-dot", { timeout: 15_000 });
        const rows = await stored();
        const prices = (list) => list.map((r) => `${r.assetId}=${r.price}`).join();
        assert(prices(rows) === prices(fresh), `stored prices ${prices(rows)} vs ${prices(fresh)}`);
      },
    );
  });

  await test("prices that moved since the stored copy stay on every row, the index bar and the ticker when every source fails", async () => {
    const user = await cloudUser(CLOUD);
    const INDEX_IDS = ["sh:000001", "sz:399001", "sz:399006", "sh:000688", "bj:899050"];
    await withPage(
      { storage: signedInWithCachedCloud(user), viewport: { width: 400, height: 420 }, api: real },
      async (page, errors) => {
        const calls = () => page.evaluate(() => window.__E2E_CALLS__);
        const shown = async () => ({
          rows: await page.$$eval(".market-view .stock-row", (rs) =>
            rs.map(
              (r) =>
                `${r.querySelector(".stock-code").textContent}=${r.querySelector(".stock-price").textContent} ${r.querySelector(".stock-badge").textContent}`,
            ),
          ),
          bar: await page.$$eval(".status-bar .status-index", (bs) => bs.map((b) => `${b.title} ${b.textContent}`)),
          ticker: (await calls())
            .filter((c) => c.cmd === "plugin:event|emit_to" && c.args.event === "ticker:data")
            .map((c) => c.args.payload.stocks.map((r) => `${r.code}=${r.changePercent}`).join())
            .at(-1),
        });
        await openAt(page, WEDNESDAY_10);
        // The first quotes are stored; a minute later every price moves (a change the storage takes only 10 min on).
        await page.clock.runFor(60_000);
        const first = await shown();
        const moved = Object.fromEntries(
          [...WATCHLIST_IDS, ...INDEX_IDS].map((id, i) => [id, { price: 100 + i, changePercent: 1 + i / 10 }]),
        );
        await page.evaluate((quotes) => window.__E2E_MARKET__.configure({ quotes }), moved);
        await page.clock.runFor(35_000);
        const before = await shown();
        assert(
          before.rows.length === 10 && before.rows.every((r, i) => r !== first.rows[i]),
          `the rows moved: ${before.rows}`,
        );
        assert(
          before.bar.length === 5 && before.bar.every((b, i) => b !== first.bar[i]),
          `the indices moved: ${before.bar}`,
        );
        assert(before.ticker && before.ticker !== first.ticker, `the ticker moved: ${before.ticker}`);
        assert((await page.$(".status-mock-dot")) === null, "no dot while quotes are fresh");

        await page.evaluate((text) => window.__E2E_MARKET__.configure({ fail: { "*": text } }), TIMEOUT_TEXT);
        await page.clock.runFor(65_000);
        await page.waitForSelector(".status-mock-dot");
        const after = await shown();
        await page.screenshot({ path: join(outDir, "watchlist-sources-failed-keep-prices.png") });
        assert(
          JSON.stringify(after.rows) === JSON.stringify(before.rows),
          `the rows went from ${before.rows} to ${after.rows}`,
        );
        assert(
          JSON.stringify(after.bar) === JSON.stringify(before.bar),
          `the indices went from ${before.bar} to ${after.bar}`,
        );
        assert(after.ticker === before.ticker, `the ticker went from ${before.ticker} to ${after.ticker}`);
        const failed = (await marketLog(page)).filter((c) => !c.ok);
        assert(
          failed.some((c) => INDEX_IDS.includes(c.ids[0])) && failed.some((c) => WATCHLIST_IDS.has(c.ids[0])),
          "both batches failed meanwhile",
        );
        assert(errors.length === 0, `page errors: ${errors}`);
      },
    );
  });

  await test("signed out with a local list of three, then signed in to an empty cloud: the three are uploaded once", async () => {
    const user = await cloudUser([]);
    const local = JSON.stringify(["600519", "000001", "300750"].map((c, i) => rowOf(entryOf(c, i))));
    await withPage({ storage: { [LOCAL_KEY]: local }, api: real }, async (page) => {
      const log = apiLog(page);
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".watchlist-empty.login");
      assert(cloudRequests(log).length === 0, "no cloud request signed out");
      await signInAndReopen(page, user);
      await page.waitForSelector(".market-view");
      await waitFor(async () => (await readStored(page, LOCAL_KEY)) === null, "the local list removed");
      await page.waitForTimeout(1500);
      const cloud = cloudRequests(log);
      assert(
        JSON.stringify(cloud.map((r) => r.method)) === '["GET","PUT"]',
        `cloud requests ${cloud.map((r) => r.method)}`,
      );
      const put = cloud[1].body;
      assert(put.schema_version === 2 && put.updated_at === null, `put ${JSON.stringify(put)}`);
      const uploaded = JSON.stringify(["600519", "000001", "300750"].map((c, i) => entryOf(c, i)));
      assert(JSON.stringify(put.codes) === uploaded, `codes ${JSON.stringify(put.codes)}`);
      const kept = await user.cloud();
      assert(
        JSON.stringify(kept.codes) === uploaded && typeof kept.updated_at === "string",
        `the backend keeps ${JSON.stringify(kept)}`,
      );
      const cached = JSON.parse(await readStored(page, user.key));
      assert(
        JSON.stringify(cached.map((r) => r.assetId)) === '["sh:600519","sz:000001","sz:300750"]',
        `cached ${cached.map((r) => r.assetId)}`,
      );
    });
  });

  await test("a malformed local list stays byte for byte after a reload and a sign-in", async () => {
    const user = await cloudUser([]);
    const malformed = ' [{"market":"sh","symbol":"600519","code":"000001","name":"茅台"}] ';
    await withPage({ storage: { [LOCAL_KEY]: malformed }, api: real }, async (page) => {
      const log = apiLog(page);
      const local = () => readStored(page, LOCAL_KEY);
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".watchlist-empty.login");
      await waitFor(async () => (await marketLog(page)).length > 0, "a quote refresh");
      assert((await local()) === malformed, "after the first load");
      await page.reload();
      await page.waitForSelector(".watchlist-empty.login");
      await page.waitForTimeout(500);
      assert((await local()) === malformed, "after a reload");
      await signInAndReopen(page, user);
      await page.waitForSelector(".market-view");
      await waitFor(async () => (await readStored(page, user.key)) !== null, "the first sync");
      await page.waitForTimeout(1000);
      assert((await local()) === malformed, "after signing in");
      const cloud = cloudRequests(log).map((r) => r.method);
      assert(JSON.stringify(cloud) === '["GET"]', `cloud requests ${cloud}`);
      assert((await user.cloud()).updated_at === null, "nothing saved to the cloud");
    });
  });
}
