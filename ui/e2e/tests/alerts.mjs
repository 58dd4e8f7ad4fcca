// Price alerts in the page: the editor from the row menu, the alert service's claim, notification, toast and alert
// facts; claims refused by another device and the closed session; a clicked toast opening the detail; the anomaly
// feed's notification; the message page's read mark and links; screenshots of the alert view and the message
// centre. Quotes come from e2e/fakes/market.js, the notification commands from e2e/fakes/alerts.js, the backend's
// routes from e2e/routes/alerts.mjs and e2e/routes/watchlist.mjs.
import { entryOf, rowOf } from "../cloudList.mjs";
const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const WEDNESDAY_12 = new Date("2026-03-04T12:00:00+08:00");
const CLOUD_KEY = "tidewell_watchlist_cloud_v1:u-e2e";

const CLOUD = [entryOf("600519", 0), entryOf("000001", 1)];
const TEN = { price: 10, changePercent: 0, prevClose: 10, changeAmount: 0 };
const rule = (id, code, condition, target, status = "enabled", extra = {}) => ({
  id, user_id: "u-e2e", code, condition, target_price: target, status, triggered_at: null, triggered_price: null, note: null,
  created_at: "2026-03-01T01:00:00.000Z", updated_at: "2026-03-01T01:00:00.000Z", ...extra,
});

export default async function ({ test, withPage, calls, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const setup = ({ rules = [], affected = 1, anomaly = [], messages = [] } = {}) => {
    backend.state.data.watchlist = { lists: { "u-e2e": { codes: CLOUD, updated_at: "rev-cloud" } } };
    backend.state.data.alerts = { rules, affected };
    backend.state.data.anomaly = { alerts: anomaly };
    backend.state.data.messages = { list: messages };
    backend.state.data.ai = {};
  };
  const storage = (extra = {}) => ({
    ...signedInStorage,
    [CLOUD_KEY]: JSON.stringify(CLOUD.map((e) => rowOf(e))),
    __e2e_market: JSON.stringify({ quotes: { "sh:600519": TEN } }),
    ...extra,
  });
  const requests = (from, method, path) =>
    backend.requests.slice(from).filter((r) => r.method === method && (path instanceof RegExp ? path.test(r.path) : r.path === path));
  const sent = (page) => page.evaluate(() => window.__E2E_ALERTS__.sent);
  const tracked = (page, event) =>
    page.evaluate((name) => JSON.parse(localStorage.getItem("tidewell_analytics_queue_v1") || "[]").filter((e) => e.event === name).map((e) => e.props), event);
  const toast = (page) => page.evaluate(() => document.querySelector(".toast-line")?.textContent ?? null);

  async function openAt(page, at) {
    await page.clock.install({ time: new Date(at.getTime() - 60_000) });
    await page.clock.pauseAt(at);
    await page.goto(`${site.url}/index.html`);
    await page.clock.resume();
    await page.waitForSelector(".stock-row");
  }
  const setPrice = (page, price) =>
    page.evaluate((p) => window.__E2E_MARKET__.configure({ quotes: { "sh:600519": { price: p, changePercent: -5.1, prevClose: 10 } } }), price);

  await test("the row menu's 价格提醒 at 10.00 with -5% creates a below rule at 9.5; 9.49 then claims, notifies, toasts and sends the fact", async () => {
    setup();
    const from = backend.requests.length;
    await withPage({ storage: storage() }, async (page, errors) => {
      await openAt(page, WEDNESDAY_10);
      await waitFor(() => page.evaluate(() => document.querySelector(".stock-row")?.textContent.includes("10.00")), "the row at 10.00");
      await page.locator(".stock-row", { hasText: "600519" }).first().click({ button: "right" });
      await page.click('.stock-menu-item:has-text("价格提醒")');
      await page.waitForSelector(".alert-form");
      await page.fill(".alert-form-field input", "-5%");
      assert((await page.textContent(".alert-form-submit")) === "保存 · 跌到 9.50", `button ${await page.textContent(".alert-form-submit")}`);
      await page.screenshot({ path: join(outDir, "alert-editor.png") });
      await page.click(".alert-form-submit");
      await waitFor(async () => requests(from, "POST", "/api/alerts").length === 1, "POST /alerts");
      const body = requests(from, "POST", "/api/alerts")[0].body;
      assert(JSON.stringify(body) === JSON.stringify({ code: "600519", condition: "below", target_price: 9.5, note: null }), `body ${JSON.stringify(body)}`);
      await waitFor(async () => (await toast(page)) === "提醒已创建：股票600519 跌到 9.5", "the created toast");
      await waitFor(async () => !(await page.$(".alert-form")), "the editor closed");
      const [created] = await tracked(page, "alert_create");
      assert(created && created.code === "600519" && created.market === "sh" && created.direction === "below" && created.source === "context_menu", `alert_create ${JSON.stringify(created)}`);
      // The service reloaded its rules after the change.
      await waitFor(async () => requests(from, "GET", "/api/alerts/enabled").length >= 2, "the service's reload");

      await setPrice(page, 9.49);
      await waitFor(async () => requests(from, "POST", /^\/api\/alerts\/[^/]+\/trigger$/).length === 1, "the claim");
      const claim = requests(from, "POST", /trigger$/)[0].body;
      assert(claim.price === 9.49 && /^2026-03-04T02:\d\d:\d\d\.\d{3}Z$/.test(claim.triggered_at), `claim ${JSON.stringify(claim)}`);
      await waitFor(async () => (await sent(page)).length === 1, "the notification");
      const [n] = await sent(page);
      assert(n.title === "Tidemark · 600519" && n.body === "600519 现价 9.49 已跌到 9.50" && n.focusOnClick === true, `notification ${JSON.stringify(n)}`);
      const nav = n.navigation;
      assert(nav && nav.ownerUserId === "u-e2e" && nav.code === "600519" && nav.market === "sh" && nav.price === 9.49 && nav.name === "股票600519", `navigation ${JSON.stringify(nav)}`);
      await waitFor(async () => (await toast(page)) === "提醒触发：600519 跌到 9.5（现价 9.49）", "the triggered toast");
      await waitFor(async () => requests(from, "POST", "/api/ai/alert-facts").length === 1, "the alert facts");
      const facts = requests(from, "POST", "/api/ai/alert-facts")[0];
      const item = facts.body.items[0];
      assert(facts.authorization === "Bearer tok-e2e" && item.code === "600519" && item.condition === "below" && item.actual_price === 9.49 && item.target_price === 9.5, `facts ${JSON.stringify(facts)}`);
      // The hit is used up: later quotes claim nothing more.
      await page.waitForTimeout(3500);
      assert(requests(from, "POST", /trigger$/).length === 1, "one claim only");
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("a claim another device won (affected 0) notifies nothing; at 12:00 nothing is claimed", async () => {
    for (const [at, affected, claims] of [[WEDNESDAY_10, 0, 1], [WEDNESDAY_12, 1, 0]]) {
      setup({ rules: [rule("r-1", "600519", "below", 9.5)], affected });
      const from = backend.requests.length;
      await withPage({ storage: storage({ __e2e_market: JSON.stringify({ quotes: { "sh:600519": { price: 9.49, changePercent: -5.1, prevClose: 10 } } }) }) }, async (page) => {
        await openAt(page, at);
        await waitFor(async () => (await page.evaluate(() => window.__E2E_MARKET__.log.length)) >= 3, "quote calls");
        await page.clock.fastForward(35_000);
        await page.waitForTimeout(1500);
        const n = requests(from, "POST", /trigger$/).length;
        assert(n === claims, `${at.toISOString()}: claims ${n}`);
        assert((await sent(page)).length === 0, "no notification");
      });
    }
  });

  await test("a toast click while the AI view is shown opens the detail in 行情 and is acknowledged once it is on screen", async () => {
    setup();
    await withPage({ storage: storage() }, async (page, errors) => {
      await openAt(page, WEDNESDAY_10);
      await page.click('.rail-button[aria-label="AI 助手"]');
      await page.waitForSelector(".ai-view");
      // The moment the detail layer is on screen, seen from the page.
      await page.evaluate(() => {
        const seen = () => document.querySelector('.motion-layer[data-layer="detail"]:not(.exiting) .stock-detail');
        new MutationObserver(() => {
          if (seen() && window.__detailAt === undefined) window.__detailAt = Date.now();
        }).observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      const id = await page.evaluate(() =>
        window.__E2E_ALERTS__.click({ ownerUserId: "u-e2e", code: "600036", name: "招商银行", market: "sh", price: 11, changePercent: 10, triggeredAt: "2026-03-04T02:00:00.000Z" }),
      );
      await page.waitForSelector(".stock-detail");
      const shownAt = await page.evaluate(() => window.__detailAt);
      assert((await page.getAttribute('.rail-button[aria-label="行情"]', "aria-current")) === "page", "the market view is active");
      assert((await page.getAttribute(".stock-detail", "aria-label")) === "招商银行 详情", "the record's security");
      await waitFor(async () => (await page.evaluate(() => window.__E2E_ALERTS__.acks)).length === 1, "the acknowledgement");
      const [ack] = await page.evaluate(() => window.__E2E_ALERTS__.acks);
      assert(ack.id === id && ack.t >= shownAt + 150, `ack ${JSON.stringify(ack)} shown ${shownAt}`);
      assert((await page.evaluate(() => window.__E2E_ALERTS__.queue.length)) === 0, "the queue is empty");
      const clicks = await tracked(page, "alert_notify_click");
      assert(clicks.length === 1 && clicks[0].code === "600036" && clicks[0].market === "sh", `alert_notify_click ${JSON.stringify(clicks)}`);
      const views = await tracked(page, "page_view");
      assert(views.some((v) => v.page === "market" && v.source === "alert_notification"), `page_view ${JSON.stringify(views)}`);
      await page.screenshot({ path: join(outDir, "alert-notification-detail.png") });
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("anomalies: the first load notifies nothing; a poll with three new unread sends one notification without a click action", async () => {
    const a = (id, unread = true) => ({ id, code: "sz000001", type: "limit_up", summary: `平安银行异动${id}`, created_at: "2026-03-04T01:00:00Z", unread, read_at: null });
    setup({ anomaly: [a(1), a(2)] });
    const from = backend.requests.length;
    const settings = JSON.stringify({ settingsVersion: 4, opacity: 80, anomalyNotificationsEnabled: true });
    await withPage({ storage: storage({ tidewell_settings: settings }) }, async (page) => {
      await openAt(page, WEDNESDAY_10);
      await waitFor(async () => requests(from, "GET", "/api/anomaly/alerts").length === 1, "the first anomaly load");
      const q = requests(from, "GET", "/api/anomaly/alerts")[0].query;
      assert(q === "?days=30&limit=100", `query ${q}`);
      await page.waitForTimeout(500);
      assert((await sent(page)).length === 0, "the first load notifies nothing");
      backend.state.data.anomaly.alerts = [a(5), a(4), a(3), a(2), a(1)];
      await page.clock.fastForward(60_000);
      await waitFor(async () => (await sent(page)).length === 1, "the anomaly notification");
      const [n] = await sent(page);
      assert(n.title === "Tidemark · SZ000001 异动" && n.focusOnClick === false && n.navigation === null, `notification ${JSON.stringify(n)}`);
      assert(n.body === "平安银行异动5（另有 2 条）\n内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。", `body ${n.body}`);
      assert((await page.getAttribute('.rail-button[aria-label="AI 助手"] ~ .rail-dot', "aria-label")) === "有新速览或异动", "the AI dot");
    });
  });

  await test("the message page with three unread sends one read mark with their ids, then a count; a file link has no button, an https link opens", async () => {
    const m = (id, link) => ({ id, kind: id === 2 ? "group" : "notice", title: `消息${id}`, body: `第${id}条消息的正文`, created_at: "2026-03-05T01:05:00Z", link_url: link, read_at: null });
    setup({ messages: [m(1, "https://example.com/notes/1"), m(2, "file:///etc/passwd"), m(3, null)] });
    const from = backend.requests.length;
    await withPage({ storage: storage() }, async (page) => {
      await openAt(page, WEDNESDAY_10);
      await waitFor(() => page.$('.rail-button[aria-label="我的"] ~ .rail-dot'), "the account dot");
      await page.click('.rail-button[aria-label="我的"]');
      await page.locator(".account-row", { hasText: "消息中心" }).first().click();
      await page.waitForSelector(".message-center .message");
      await waitFor(async () => requests(from, "POST", "/api/messages/mark-read").length === 1, "the read mark");
      const markAt = backend.requests.indexOf(requests(from, "POST", "/api/messages/mark-read")[0]);
      const ids = backend.requests[markAt].body.ids;
      assert(JSON.stringify(ids) === "[1,2,3]", `ids ${JSON.stringify(ids)}`);
      await waitFor(async () => requests(markAt, "GET", "/api/messages/unread-count").length >= 1, "the count after the mark");
      await page.waitForTimeout(300);
      assert(requests(from, "POST", "/api/messages/mark-read").length === 1, "one mark only");
      const buttons = await page.$$eval(".message", (els) => els.map((el) => !!el.querySelector(".message-link")));
      assert(JSON.stringify(buttons) === "[true,false,false]", `buttons ${buttons}`);
      assert((await page.$$('[aria-label="未读"]')).length === 0, "no unread dots left");
      await page.locator(".message-center").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(outDir, "message-centre.png") });
      await page.click(".message-link");
      await waitFor(async () => (await page.evaluate(() => window.__E2E_ALERTS__.opened)).length === 1, "the opener");
      const opened = await page.evaluate(() => window.__E2E_ALERTS__.opened);
      assert(opened[0] === "https://example.com/notes/1", `opened ${opened}`);
      const cmds = (await calls(page)).filter((c) => c.cmd === "plugin:opener|open_url");
      assert(cmds.length === 1, "one opener call");
    });
  });

  await test("the alert view: enabled, triggered, disabled and orphan rows (screenshot)", async () => {
    setup({
      rules: [
        rule("r-1", "600519", "above", 12.5),
        rule("r-2", "600519", "below", 9.5, "triggered", { triggered_at: "2026-03-04T02:05:00.000Z", triggered_price: 9.49 }),
        rule("r-3", "000001", "below", 8, "disabled", { note: "跌破再看" }),
        rule("r-4", "300750", "above", 260),
      ],
    });
    await withPage({ storage: storage() }, async (page) => {
      await openAt(page, WEDNESDAY_10);
      await waitFor(() => page.$('.rail-button[aria-label="预警"] ~ .rail-dot'), "the alerts dot for the unseen trigger");
      await page.click('.rail-button[aria-label="预警"]');
      await waitFor(async () => (await page.$$(".alert-row")).length === 4, "four rows");
      const title = await page.textContent(".alerts-title");
      assert(title === "价格预警 · 4", `title ${title}`);
      const names = await page.$$eval(".alert-row-name", (els) => els.map((e) => e.textContent));
      assert(JSON.stringify(names) === JSON.stringify(["股票600519", "股票600519", "股票000001", "已移出自选"]), `names ${names}`);
      await waitFor(async () => !(await page.$('.rail-button[aria-label="预警"] ~ .rail-dot')), "the dot cleared once seen");
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(outDir, "alert-view.png") });
      await page.evaluate(() => document.querySelector(".view").scrollTo(0, 1000));
      await page.screenshot({ path: join(outDir, "alert-view-end.png") });
    });
  });

  // Later files start from an unscripted backend.
  for (const key of ["watchlist", "alerts", "anomaly", "messages", "ai"]) delete backend.state.data[key];
}
