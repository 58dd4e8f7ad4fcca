// Quote pacing between the watchlist and the search panel on a paused clock at 10:00 on a weekday (and a Saturday):
// a search of a listed security never holds the watchlist's refreshes up, shows the price the list has at once and
// gets a new one at the watchlist's next turn; results widened back show their known prices at once; a
// refined search keeps the prices it shows while its own batch waits for its 30 s turn; after an add the market
// groups of the watchlist still go out together. The limits stay: one
// command per 5 s per watchlist batch, 30 s for the others. Quotes and search from e2e/fakes/market.js.
import { entryOf, rowOf } from "../cloudList.mjs";

const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const SATURDAY_10 = new Date("2026-03-07T10:00:00+08:00");
const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u-e2e";
const LIST = ["600519", "601318", "300750"];
const SH_KEY = "sh:600519,sh:601318";
const result = (code, name) => {
  const { pinned: _p, order: _o, ...asset } = entryOf(code, 0);
  return { ...asset, name };
};
const RESULTS = [result("300750", "宁德时代"), result("300760", "迈瑞医疗"), result("300759", "康龙化成")];

export default async function ({ test, withPage, waitFor, assert, site, backend, signedInStorage, outDir, join }) {
  const storage = () => {
    const codes = LIST.map((c, i) => entryOf(c, i));
    backend.state.data.watchlist = { lists: { "u-e2e": { codes, updated_at: "rev-pacing" } } };
    return {
      ...signedInStorage,
      [CLOUD_KEY]: JSON.stringify(codes.map((e) => rowOf(e))),
      __e2e_market: JSON.stringify({ search: { results: RESULTS } }),
    };
  };
  // The calls of one batch key, in fake milliseconds since the start.
  const callsOf = async (page, key) =>
    (await page.evaluate(() => window.__E2E_MARKET__.log))
      .filter((c) => [...c.ids].sort().join() === key)
      .map((c) => c.t - WEDNESDAY_10.getTime());
  const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);
  const prices = (page) =>
    page.$$eval(".search-result", (rows) =>
      rows.map((r) => `${r.dataset.assetId}=${r.querySelector(".search-result-price").textContent}`),
    );
  const now = (page) => page.evaluate(() => Date.now() - 0);

  async function open(page, start = WEDNESDAY_10) {
    await page.clock.install({ time: new Date(start.getTime() - 60_000) });
    await page.clock.pauseAt(start);
    await page.goto(`${site.url}/index.html`);
    await page.waitForSelector(".market-view [data-stock-reorder-row]");
    await waitFor(
      async () => (await callsOf(page, "sz:300750")).length > 0 && (await callsOf(page, SH_KEY)).length > 0,
      "the watchlist's first quote calls",
    );
  }
  async function search(page, text) {
    await page.fill(".search-input", text);
    await page.clock.runFor(200);
    await page.waitForSelector(".search-result");
  }

  await test("pacing: searching a listed security 1 s after a watchlist refresh never holds the watchlist up; its price comes at the next 5 s turn", async () => {
    await withPage({ storage: storage() }, async (page, errors) => {
      await open(page);
      await page.click(".navbar-search");
      await page.clock.runFor(1000);
      await search(page, "300750");
      const searchedAt = (await now(page)) - WEDNESDAY_10.getTime();
      let pricedAt = null;
      for (let t = 0; t < 40_000 && pricedAt === null; t += 250) {
        await page.clock.runFor(250);
        const shown = await prices(page);
        if (shown.some((p) => p.startsWith("sz:300750=") && !p.endsWith("—")))
          pricedAt = (await now(page)) - WEDNESDAY_10.getTime();
      }
      await page.clock.runFor(40_000);
      await page.screenshot({ path: join(outDir, "pacing-search-listed.png") });
      const sz = await callsOf(page, "sz:300750");
      const sh = await callsOf(page, SH_KEY);
      const problems = [];
      if (pricedAt === null || pricedAt - searchedAt > 5000) {
        problems.push(
          `the search's price ${pricedAt === null ? "never came" : `came ${pricedAt - searchedAt} ms after the search`}`,
        );
      }
      for (const [key, times] of [
        ["sz:300750", sz],
        [SH_KEY, sh],
      ]) {
        // Answers come at once: the refresh loop (3 s after each answer) meets the 5 s pacing every 5 s.
        if (!gaps(times).every((g) => g >= 5000 && g <= 6000) || times.length < 8)
          problems.push(`${key} called at ${times.join(", ")}`);
      }
      assert(problems.length === 0, problems.join("\n"));
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("pacing: outside the session, a listed security and results widened back to show the prices already known at once", async () => {
    await withPage({ storage: storage() }, async (page, errors) => {
      await open(page, SATURDAY_10);
      await page.click(".navbar-search");
      await page.clock.runFor(1000);
      // The watchlist's batch of 300750 was granted a second ago; the search's turn of that batch is 29 s away.
      await search(page, "300750");
      const listed = await prices(page);
      assert(listed.length === 1 && !listed[0].endsWith("—"), `the listed security shows ${listed}`);
      await search(page, "300");
      await waitFor(
        async () => (await prices(page)).length === 3 && (await prices(page)).every((p) => !p.endsWith("—")),
        "the three results' prices",
      );
      const three = await prices(page);
      await page.clock.runFor(2000);
      await search(page, "30075");
      await waitFor(async () => (await prices(page)).length === 2, "the refined results");
      await page.clock.runFor(2000);
      await search(page, "300");
      await waitFor(async () => (await prices(page)).length === 3, "the widened results");
      const widened = await prices(page);
      assert(
        JSON.stringify(widened) === JSON.stringify(three),
        `widened back the results show ${widened}, before ${three}`,
      );
      await page.screenshot({ path: join(outDir, "pacing-widened-search.png") });
      const key = "sz:300750,sz:300759,sz:300760";
      assert((await callsOf(page, key)).length === 1, `${key} called at ${await callsOf(page, key)}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("pacing: after an add in the session the watchlist's market groups still go out together on every refresh", async () => {
    await withPage({ storage: storage() }, async (page, errors) => {
      await open(page);
      await page.clock.runFor(20_000);
      await page.click(".navbar-search");
      await page.clock.runFor(300);
      await search(page, "3007");
      // An odd moment between two refreshes.
      await page.clock.runFor(1200);
      const addedAt = (await now(page)) - WEDNESDAY_10.getTime();
      await page.click('.search-result[data-asset-id="sz:300760"] .search-result-add');
      await page.keyboard.press("Escape");
      await page.clock.runFor(40_000);
      const sh = (await callsOf(page, SH_KEY)).filter((t) => t >= addedAt);
      const sz = await callsOf(page, "sz:300750,sz:300760");
      assert(
        sz.length >= 7 && JSON.stringify(sh) === JSON.stringify(sz),
        `after the add at ${addedAt} ms: ${SH_KEY} at ${sh}, the sz batch at ${sz}`,
      );
      assert(
        gaps(sz).every((g) => g >= 5000),
        `the sz batch at ${sz}`,
      );
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("pacing: a refined search with the same results keeps their prices while its batch waits its 30 s turn", async () => {
    await withPage({ storage: storage() }, async (page, errors) => {
      await open(page);
      await page.click(".navbar-search");
      // The panel mounts on the next animation frame.
      await page.clock.runFor(300);
      await search(page, "300");
      const key = "sz:300750,sz:300759,sz:300760";
      await waitFor(
        async () => (await prices(page)).length === 3 && (await prices(page)).every((p) => !p.endsWith("—")),
        "the results' prices",
      );
      const first = await prices(page);
      await page.clock.runFor(3000);
      await search(page, "3007");
      for (let t = 0; t < 35_000; t += 500) {
        const shown = await prices(page);
        assert(
          shown.length === 3 && shown.every((p) => !p.endsWith("—")),
          `at +${t} ms after the refinement the results show ${shown.join(", ")}`,
        );
        if (t === 0) assert(JSON.stringify(shown) === JSON.stringify(first), `kept ${shown} of ${first}`);
        await page.clock.runFor(500);
      }
      const times = await callsOf(page, key);
      assert(times.length === 2 && times[1] - times[0] >= 30_000, `${key} called at ${times.join(", ")}`);
      await page.screenshot({ path: join(outDir, "pacing-refined-search.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
