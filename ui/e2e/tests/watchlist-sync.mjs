// The cloud watchlist as a user meets it: an undo made while a save is on its way, the cached-data dot of an empty
// list, the first list after a launch or a sign-in without a cached copy (views and ticker), a first read that fails, and the first list of a
// new account. The cloud list comes from e2e/routes/watchlist.mjs, quotes and search from e2e/fakes/market.js.
import { entryOf, rowOf } from "../cloudList.mjs";

const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u-e2e";
const FIVE = ["600519", "601318", "600036", "000858", "000001"];
const CATL = (() => {
  const { pinned: _p, order: _o, ...asset } = entryOf("300750", 0);
  return { ...asset, name: "宁德时代" };
})();

// Records every state the market view passes through (every DOM commit, painted or not).
const VIEW_RECORDER = `
  window.__VIEW_STATES__ = [];
  new MutationObserver(() => {
    const view = document.querySelector(".market-view");
    if (!view) return;
    const empty = view.querySelector(".watchlist-empty");
    const rows = view.querySelectorAll("[data-stock-reorder-row]").length;
    const s = empty ? (empty.classList.contains("login") ? "login" : "invitation") : view.querySelector(".view-loading") ? "loading" : rows ? "rows:" + rows : "blank";
    if (window.__VIEW_STATES__.at(-1) !== s) window.__VIEW_STATES__.push(s);
  }).observe(document, { subtree: true, childList: true });
`;

export default async function ({
  test,
  withPage,
  calls,
  waitFor,
  assert,
  site,
  backend,
  signedInStorage,
  outDir,
  join,
}) {
  const cloudRequests = (from) => backend.requests.slice(from).filter((r) => r.path === "/api/watchlist");
  const cloudCodes = (user) => (backend.state.data.watchlist?.lists?.[user]?.codes ?? []).map((e) => e.code);
  const tickerData = async (page) =>
    (await calls(page))
      .filter((c) => c.cmd === "plugin:event|emit_to" && c.args.event === "ticker:data")
      .map((c) => c.args.payload.stocks.map((r) => r.code).join());
  const tickerCalls = async (page) =>
    (await calls(page)).filter((c) => c.cmd === "set_ticker_window").map((c) => (c.args.visible ? "show" : "hide"));
  const viewStates = (page) => page.evaluate(() => window.__VIEW_STATES__);
  const rowCodes = (page) =>
    page.$$eval(".market-view [data-stock-reorder-row]", (rows) => rows.map((r) => r.dataset.stockReorderRow.slice(3)));
  async function signInInPage(page, phone) {
    await page.click('[aria-label="我的"]');
    await page.waitForSelector(".auth-form");
    await page.fill('input[name="phone"]', phone);
    await page.fill('input[name="password"]', "secret1");
    await page.click('button[type="submit"]');
    await waitFor(
      async () => (await page.getAttribute(".app-frame", "data-shown-view")) === "market",
      "the market view after the sign-in",
    );
  }

  await test("an add undone while its PUT is on the way (1.5 s) is saved once the PUT lands: the cloud ends without it", async () => {
    const codes = ["600519", "000001"].map((c, i) => entryOf(c, i));
    backend.state.data.watchlist = { lists: { "u-e2e": { codes, updated_at: "rev-undo" } }, putDelayMs: 1500 };
    const storage = {
      ...signedInStorage,
      [CLOUD_KEY]: JSON.stringify(codes.map((e) => rowOf(e))),
      __e2e_market: JSON.stringify({ search: { results: [CATL] } }),
    };
    const before = backend.requests.length;
    await withPage({ storage }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await waitFor(async () => cloudRequests(before).some((r) => r.method === "GET"), "the first sync");
      await page.click(".navbar-search");
      await page.fill(".search-input", "300750");
      const add = page.locator('.search-result[data-asset-id="sz:300750"] .search-result-add');
      await add.waitFor();
      await add.click();
      await waitFor(async () => cloudRequests(before).some((r) => r.method === "PUT"), "the PUT of the add");
      assert((await add.textContent()) === "−", "listed");
      await add.click();
      assert((await add.textContent()) === "+", "removed again while the PUT runs");
      await page.waitForTimeout(5000);
      const puts = cloudRequests(before)
        .filter((r) => r.method === "PUT")
        .map((r) => r.body.codes.map((e) => e.code).join());
      assert(
        JSON.stringify(puts) === JSON.stringify(["300750,600519,000001", "600519,000001"]),
        `PUTs ${JSON.stringify(puts)}`,
      );
      assert(cloudCodes("u-e2e").join() === "600519,000001", `the cloud keeps ${cloudCodes("u-e2e")}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("an empty cloud list shows the invitation and no cached-data dot, also while quotes fail", async () => {
    backend.state.data.watchlist = { lists: { "u-e2e": { codes: [], updated_at: null } } };
    const storage = { ...signedInStorage, __e2e_market: JSON.stringify({ fail: { "*": "东财行情请求超过1200ms" } }) };
    await withPage({ storage }, async (page) => {
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".market-view .watchlist-empty:not(.login)");
      await page.waitForSelector(".status-bar");
      await page.waitForTimeout(4000);
      assert((await page.$(".status-mock-dot")) === null, "no dot without rows");
      await page.screenshot({ path: join(outDir, "watchlist-empty-no-dot.png") });
    });
  });

  await test("a first launch with a session but no cached cloud list: the load, then the user's list once; the ticker shown once", async () => {
    backend.state.data.watchlist = {
      lists: { "u-e2e": { codes: FIVE.map((c, i) => entryOf(c, i)), updated_at: "rev-five" } },
    };
    await withPage({ storage: signedInStorage, shell: VIEW_RECORDER }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await waitFor(async () => (await rowCodes(page)).join() === FIVE.join(), "the cloud list");
      await waitFor(async () => (await tickerCalls(page)).includes("show"), "the ticker shown");
      await page.waitForTimeout(1000);
      const states = await viewStates(page);
      // Blank while the account state is restored, then the load, then the list.
      assert(
        states.every((s) => s === "blank" || s === "loading" || s === "rows:5"),
        `the market view went through ${states.join(" → ")}`,
      );
      const ticker = await tickerCalls(page);
      assert(JSON.stringify(ticker) === '["hide","show"]', `the ticker window: ${ticker.join(", ")}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("a first launch whose cloud read fails says so with its retry, never the invitation, and shows the list once a retry reads it", async () => {
    backend.state.data.watchlist = {
      lists: { "u-e2e": { codes: FIVE.map((c, i) => entryOf(c, i)), updated_at: "rev-five" } },
      fail: { status: 503, body: { error: "SERVICE_UNAVAILABLE", message: "服务暂不可用" } },
    };
    await withPage({ storage: signedInStorage, shell: VIEW_RECORDER }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      const pending = page.locator(".market-view .cloud-list-pending.failed");
      await pending.waitFor();
      const text = await pending.innerText();
      assert(/^云端自选读取失败\s+1[0-5] 秒后重试$/.test(text), `the failure reads ${JSON.stringify(text)}`);
      await page.screenshot({ path: join(outDir, "watchlist-cloud-read-failed.png") });
      delete backend.state.data.watchlist.fail;
      await waitFor(async () => (await rowCodes(page)).join() === FIVE.join(), "the cloud list at the retry", 20_000);
      const states = await viewStates(page);
      assert(!states.includes("invitation"), `the market view went through ${states.join(" → ")}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("a sign-in without a cached cloud list: the load, then the user's list once; the ticker shown once", async () => {
    backend.state.data.accounts = {
      13800004444: { password: "secret1", user: { id: "u-five", phone: "13800004444", email: null } },
    };
    backend.state.data.watchlist = {
      lists: { "u-five": { codes: FIVE.map((c, i) => entryOf(c, i)), updated_at: "rev-five" } },
    };
    // Signed out, the quotes of the built-in rows fail: no local list is kept.
    const storage = { __e2e_market: JSON.stringify({ fail: { "*": "东财行情请求超过1200ms" } }) };
    await withPage({ storage, shell: VIEW_RECORDER }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".watchlist-empty.login");
      await page.evaluate(() => window.__VIEW_STATES__.push("signing in"));
      const shownBefore = (await tickerCalls(page)).length;
      await signInInPage(page, "13800004444");
      await waitFor(async () => (await rowCodes(page)).join() === FIVE.join(), "the cloud list");
      await waitFor(async () => (await tickerCalls(page)).includes("show"), "the ticker shown");
      await page.waitForTimeout(1000);
      const states = await viewStates(page);
      const after = states.slice(states.indexOf("signing in") + 1);
      assert(
        after.every((s) => s === "loading" || s === "rows:5"),
        `after the sign-in the market view went through ${after.join(" → ")}`,
      );
      const ticker = (await tickerCalls(page)).slice(shownBefore);
      assert(JSON.stringify(ticker) === '["show"]', `the ticker window after the sign-in: ${ticker.join(", ")}`);
      const fed = await tickerData(page);
      assert(fed.length > 0 && fed.every((codes) => codes === FIVE.join()), `the ticker was fed ${fed.join(" | ")}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  for (const [outcome, script] of [
    ["succeeded", {}],
    ["failed", { fail: { "*": "东财行情请求超过1200ms" } }],
  ]) {
    await test(`a new account starts with an empty list when the signed-out quotes of the built-in rows ${outcome}`, async () => {
      const user = `u-new-${outcome}`;
      const phone = outcome === "failed" ? "13800005556" : "13800005555";
      backend.state.data.accounts = { [phone]: { password: "secret1", user: { id: user, phone, email: null } } };
      backend.state.data.watchlist = { lists: {} };
      const before = backend.requests.length;
      await withPage({ storage: { __e2e_market: JSON.stringify(script) } }, async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await page.waitForSelector(".watchlist-empty.login");
        const defaults = async () =>
          (await page.evaluate(() => window.__E2E_MARKET__.log)).filter((c) => c.ids.some((id) => id === "sh:600519"));
        await waitFor(async () => (await defaults()).length > 0, "the signed-out quotes of the built-in rows");
        await page.waitForTimeout(500);
        await signInInPage(page, phone);
        await page.waitForSelector(".market-view .watchlist-empty:not(.login)");
        await page.waitForTimeout(1500);
        const cloud = cloudRequests(before).map((r) => r.method);
        assert(JSON.stringify(cloud) === '["GET"]', `cloud requests ${cloud.join(", ")}`);
        assert(cloudCodes(user).length === 0, `the new account holds ${cloudCodes(user)}`);
        assert((await rowCodes(page)).length === 0, `rows ${await rowCodes(page)}`);
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    });
  }
}
