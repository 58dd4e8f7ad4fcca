// Price alerts in the page, against the project's own backend (real: tidewell-backend on SQLite): the editor from the
// row menu, the alert service's claim, notification, toast and alert facts; a claim another device won and the
// closed session; a clicked toast opening the detail; the anomaly feed's notification (notices written into the
// backend's own table); the message page's read mark and paging (messages posted with the operator's command);
// screenshots of the alert view and the message centre. Quotes come from e2e/fakes/market.js, the notification
// commands from e2e/fakes/alerts.js.
import { entryOf, rowOf } from "../cloudList.mjs";
import { readStored } from "../storage.mjs";
const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const WEDNESDAY_12 = new Date("2026-03-04T12:00:00+08:00");

const CLOUD = [entryOf("600519", 0), entryOf("000001", 1)];
const TEN = { price: 10, changePercent: 0, prevClose: 10, changeAmount: 0 };

export default async function ({
  test,
  withPage,
  calls,
  apiLog,
  waitFor,
  assert,
  site,
  real,
  cloudUser,
  outDir,
  join,
}) {
  // A new user of the backend whose cloud list (and the page's cache of it) holds CLOUD.
  const newUser = async () => {
    const user = await cloudUser(CLOUD);
    const storage = (extra = {}) => ({
      ...user.storage,
      [user.key]: JSON.stringify(CLOUD.map((e) => rowOf(e))),
      __e2e_market: JSON.stringify({ quotes: { "sh:600519": TEN } }),
      ...extra,
    });
    const api = (method, path, body) => real.call(method, path, body, user.token);
    const rules = async () => (await api("GET", "/alerts")).body.rules;
    const create = async (fields) => {
      const r = await api("POST", "/alerts", { note: null, ...fields });
      assert(r.status === 200, `POST /alerts ${r.status} ${r.text}`);
      return r.body.rule;
    };
    return { ...user, id: user.reply.user.id, storage, api, rules, create };
  };
  const requests = (log, method, path, from = 0) =>
    log
      .slice(from)
      .filter((r) => r.method === method && (path instanceof RegExp ? path.test(r.path) : r.path === path));
  const sent = (page) => page.evaluate(() => window.__E2E_ALERTS__.sent);
  const tracked = (page, event) =>
    readStored(page, "tidewell_analytics_queue_v1").then((raw) =>
      JSON.parse(raw || "[]")
        .filter((e) => e.event === event)
        .map((e) => e.props),
    );
  const toast = (page) => page.evaluate(() => document.querySelector(".toast-line")?.textContent ?? null);
  const sqlText = (v) => `'${String(v).replaceAll("'", "''")}'`;

  async function openAt(page, at) {
    await page.clock.install({ time: new Date(at.getTime() - 60_000) });
    await page.clock.pauseAt(at);
    await page.goto(`${site.url}/index.html`);
    await page.clock.resume();
    await page.waitForSelector(".stock-row");
  }
  const setPrice = (page, price) =>
    page.evaluate(
      (p) =>
        window.__E2E_MARKET__.configure({ quotes: { "sh:600519": { price: p, changePercent: -5.1, prevClose: 10 } } }),
      price,
    );

  await test("the row menu's 价格提醒 at 10.00 with -5% creates a below rule at 9.5; 9.49 then claims, notifies, toasts and sends the fact", async () => {
    const user = await newUser();
    await withPage({ api: real, storage: user.storage() }, async (page, errors) => {
      const log = apiLog(page);
      await openAt(page, WEDNESDAY_10);
      await waitFor(
        () => page.evaluate(() => document.querySelector(".stock-row")?.textContent.includes("10.00")),
        "the row at 10.00",
      );
      await page.locator(".stock-row", { hasText: "600519" }).first().click({ button: "right" });
      await page.click('.stock-menu-item:has-text("价格提醒")');
      await page.waitForSelector(".alert-form");
      await page.fill(".alert-form-field input", "-5%");
      assert(
        (await page.textContent(".alert-form-submit")) === "保存 · 跌到 9.50",
        `button ${await page.textContent(".alert-form-submit")}`,
      );
      await page.screenshot({ path: join(outDir, "alert-editor.png") });
      await page.click(".alert-form-submit");
      await waitFor(async () => requests(log, "POST", "/api/alerts").length === 1, "POST /alerts");
      const body = requests(log, "POST", "/api/alerts")[0].body;
      assert(
        JSON.stringify(body) === JSON.stringify({ code: "600519", condition: "below", target_price: 9.5, note: null }),
        `body ${JSON.stringify(body)}`,
      );
      await waitFor(async () => (await toast(page)) === "提醒已创建：股票600519 跌到 9.5", "the created toast");
      await waitFor(async () => !(await page.$(".alert-form")), "the editor closed");
      const [stored] = await user.rules();
      assert(
        stored &&
          stored.code === "600519" &&
          stored.condition === "below" &&
          stored.target_price === 9.5 &&
          stored.status === "enabled",
        `stored ${JSON.stringify(stored)}`,
      );
      const [created] = await tracked(page, "alert_create");
      assert(
        created &&
          created.code === "600519" &&
          created.market === "sh" &&
          created.direction === "below" &&
          created.source === "context_menu",
        `alert_create ${JSON.stringify(created)}`,
      );
      // The service reloaded its rules after the change.
      await waitFor(async () => requests(log, "GET", "/api/alerts/enabled").length >= 2, "the service's reload");

      await setPrice(page, 9.49);
      await waitFor(async () => requests(log, "POST", /^\/api\/alerts\/[^/]+\/trigger$/).length === 1, "the claim");
      const claim = requests(log, "POST", /trigger$/)[0];
      assert(claim.path === `/api/alerts/${encodeURIComponent(stored.id)}/trigger`, `claim path ${claim.path}`);
      assert(
        claim.body.price === 9.49 && /^2026-03-04T02:\d\d:\d\d\.\d{3}Z$/.test(claim.body.triggered_at),
        `claim ${JSON.stringify(claim.body)}`,
      );
      await waitFor(async () => (await sent(page)).length === 1, "the notification");
      const [n] = await sent(page);
      assert(
        n.title === "Tidemark · 600519" && n.body === "600519 现价 9.49 已跌到 9.50" && n.focusOnClick === true,
        `notification ${JSON.stringify(n)}`,
      );
      const nav = n.navigation;
      assert(
        nav &&
          nav.ownerUserId === user.id &&
          nav.code === "600519" &&
          nav.market === "sh" &&
          nav.price === 9.49 &&
          nav.name === "股票600519",
        `navigation ${JSON.stringify(nav)}`,
      );
      await waitFor(
        async () => (await toast(page)) === "提醒触发：600519 跌到 9.5（现价 9.49）",
        "the triggered toast",
      );
      await waitFor(async () => requests(log, "POST", "/api/ai/alert-facts").length === 1, "the alert facts");
      const facts = requests(log, "POST", "/api/ai/alert-facts")[0];
      const item = facts.body.items[0];
      assert(
        facts.authorization === `Bearer ${user.token}` &&
          item.code === "600519" &&
          item.condition === "below" &&
          item.actual_price === 9.49 &&
          item.target_price === 9.5,
        `facts ${JSON.stringify(facts)}`,
      );
      // The backend holds the claim, and the fact as the assistant's message.
      const [fired] = await user.rules();
      assert(
        fired.status === "triggered" &&
          fired.triggered_price === 9.49 &&
          fired.triggered_at === claim.body.triggered_at,
        `rule ${JSON.stringify(fired)}`,
      );
      await waitFor(
        async () => real.sql(`SELECT count(*) FROM ai_alert_facts WHERE user_id = ${sqlText(user.id)}`)[0] === "1",
        "the stored fact",
      );
      // The hit is used up: later quotes claim nothing more.
      await page.waitForTimeout(3500);
      assert(requests(log, "POST", /trigger$/).length === 1, "one claim only");
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("a claim another device won (affected 0) notifies nothing; at 12:00 nothing is claimed", async () => {
    // 10:00: the page has loaded the enabled rule at 10.00 when another device of the user claims the hit; 9.49 then
    // reaches the page, whose claim gets affected 0.
    {
      const user = await newUser();
      const rule = await user.create({ code: "600519", condition: "below", target_price: 9.5 });
      await withPage({ api: real, storage: user.storage() }, async (page) => {
        const log = apiLog(page);
        await openAt(page, WEDNESDAY_10);
        await waitFor(async () => requests(log, "GET", "/api/alerts/enabled").length >= 1, "the service's rules");
        await waitFor(
          async () => (await page.evaluate(() => window.__E2E_MARKET__.log.length)) >= 2,
          "quote calls at 10.00",
        );
        const other = await user.api("POST", `/alerts/${encodeURIComponent(rule.id)}/trigger`, {
          price: 9.48,
          triggered_at: "2026-03-04T01:59:58.000Z",
        });
        assert(other.status === 200 && other.body.affected === 1, `the other device's claim ${other.text}`);
        await setPrice(page, 9.49);
        await waitFor(async () => requests(log, "POST", /trigger$/).length === 1, "the page's claim");
        await page.clock.fastForward(35_000);
        await page.waitForTimeout(1500);
        assert(requests(log, "POST", /trigger$/).length === 1, "one claim");
        assert((await sent(page)).length === 0, "no notification");
        const [held] = await user.rules();
        assert(
          held.status === "triggered" && held.triggered_price === 9.48,
          `the other device's claim stays: ${JSON.stringify(held)}`,
        );
      });
    }
    // 12:00, the midday break: a rule already crossed is not claimed.
    {
      const user = await newUser();
      await user.create({ code: "600519", condition: "below", target_price: 9.5 });
      await withPage(
        {
          api: real,
          storage: user.storage({
            __e2e_market: JSON.stringify({
              quotes: { "sh:600519": { price: 9.49, changePercent: -5.1, prevClose: 10 } },
            }),
          }),
        },
        async (page) => {
          const log = apiLog(page);
          await openAt(page, WEDNESDAY_12);
          await waitFor(async () => (await page.evaluate(() => window.__E2E_MARKET__.log.length)) >= 3, "quote calls");
          await page.clock.fastForward(35_000);
          await page.waitForTimeout(1500);
          assert(
            requests(log, "POST", /trigger$/).length === 0,
            `12:00: claims ${requests(log, "POST", /trigger$/).length}`,
          );
          assert((await sent(page)).length === 0, "no notification");
          assert((await user.rules())[0].status === "enabled", "the rule is still enabled");
        },
      );
    }
  });

  await test("a toast click while the AI view is shown opens the detail in 行情 and is acknowledged once it is on screen", async () => {
    const user = await newUser();
    await withPage({ api: real, storage: user.storage() }, async (page, errors) => {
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
      const clickedAt = await page.evaluate(() => Date.now());
      const id = await page.evaluate(
        (owner) =>
          window.__E2E_ALERTS__.click({
            ownerUserId: owner,
            code: "600036",
            name: "招商银行",
            market: "sh",
            price: 11,
            changePercent: 10,
            triggeredAt: "2026-03-04T02:00:00.000Z",
          }),
        user.id,
      );
      await page.waitForSelector(".stock-detail");
      const shownAt = await page.evaluate(() => window.__detailAt);
      assert(
        (await page.getAttribute('.rail-button[aria-label="行情"]', "aria-current")) === "page",
        "the market view is active",
      );
      assert((await page.getAttribute(".stock-detail", "aria-label")) === "招商银行 详情", "the record's security");
      await waitFor(
        async () => (await page.evaluate(() => window.__E2E_ALERTS__.acks)).length === 1,
        "the acknowledgement",
      );
      const [ack] = await page.evaluate(() => window.__E2E_ALERTS__.acks);
      // Not before the detail is on screen, and not before the 200 ms wait that follows the click.
      assert(
        ack.id === id && ack.t >= shownAt && ack.t >= clickedAt + 200,
        `ack ${JSON.stringify(ack)} clicked ${clickedAt} shown ${shownAt}`,
      );
      assert((await page.evaluate(() => window.__E2E_ALERTS__.queue.length)) === 0, "the queue is empty");
      const clicks = await tracked(page, "alert_notify_click");
      assert(
        clicks.length === 1 && clicks[0].code === "600036" && clicks[0].market === "sh",
        `alert_notify_click ${JSON.stringify(clicks)}`,
      );
      const views = await tracked(page, "page_view");
      assert(
        views.some((v) => v.page === "market" && v.source === "alert_notification"),
        `page_view ${JSON.stringify(views)}`,
      );
      await page.screenshot({ path: join(outDir, "alert-notification-detail.png") });
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("anomalies: the first load notifies nothing; a poll with three new unread sends one notification without a click action", async () => {
    const user = await newUser();
    // Notices as the producer writes them (its types and summaries), a second apart, on today's China day.
    const NOTICES = [
      ["sh600519", "贵州茅台", "surge", "贵州茅台（600519）较昨收上涨 5.12%，现价 1774.90"],
      ["sh600519", "贵州茅台", "limit_up", "贵州茅台（600519）涨停，现价 1857.00，涨幅 10.00%"],
      ["sz000002", "万科A", "plunge", "万科A（000002）较昨收下跌 5.30%，现价 6.61"],
      ["sz000002", "万科A", "limit_down", "万科A（000002）跌停，现价 6.28，跌幅 10.03%"],
      ["sz000001", "平安银行", "surge", "平安银行（000001）较昨收上涨 6.20%，现价 11.65"],
    ];
    const base = Date.now() - 600_000;
    const day = new Date(base + 8 * 3600_000).toISOString().slice(0, 10);
    const write = (from, to) =>
      real.sql(
        NOTICES.slice(from - 1, to)
          .map(
            ([code, name, type, summary], i) =>
              `INSERT INTO anomaly_notices (user_id, code, name, type, summary, day, created_ms) VALUES` +
              ` (${sqlText(user.id)}, '${code}', '${name}', '${type}', '${summary}', '${day}', ${base + (from + i) * 1000});`,
          )
          .join(" "),
      );
    write(1, 2);
    const settings = JSON.stringify({ settingsVersion: 4, opacity: 80, anomalyNotificationsEnabled: true });
    await withPage({ api: real, storage: user.storage({ tidewell_settings: settings }) }, async (page) => {
      const log = apiLog(page);
      await openAt(page, WEDNESDAY_10);
      await waitFor(async () => requests(log, "GET", "/api/anomaly/alerts").length === 1, "the first anomaly load");
      const q = requests(log, "GET", "/api/anomaly/alerts")[0].query;
      assert(q === "?days=30&limit=100", `query ${q}`);
      await page.waitForTimeout(500);
      assert((await sent(page)).length === 0, "the first load notifies nothing");
      write(3, 5);
      await page.clock.fastForward(60_000);
      await waitFor(async () => (await sent(page)).length === 1, "the anomaly notification");
      const [n] = await sent(page);
      assert(
        n.title === "Tidemark · SZ000001 异动" && n.focusOnClick === false && n.navigation === null,
        `notification ${JSON.stringify(n)}`,
      );
      assert(
        n.body ===
          "平安银行（000001）较昨收上涨 6.20%，现价 11.65（另有 2 条）\n内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。",
        `body ${n.body}`,
      );
      assert(
        (await page.getAttribute('.rail-button[aria-label="AI 助手"] ~ .rail-dot', "aria-label")) === "有新速览或异动",
        "the AI dot",
      );
    });
  });

  await test("the message page with three unread sends one read mark with their ids, then a count; the https link opens", async () => {
    const user = await newUser();
    // Beside the welcome notice of the new account: a group message with a link and a notice without one.
    await real.message({
      kind: "group",
      title: "消息2",
      body: "第2条消息的正文",
      link: "https://example.com/notes/2",
      user: user.id,
    });
    await real.message({ kind: "notice", title: "消息3", body: "第3条消息的正文", user: user.id });
    const listed = (await user.api("GET", "/messages")).body.messages;
    assert(listed.length === 3 && listed.every((m) => m.read_at === null), `listed ${JSON.stringify(listed)}`);
    await withPage({ api: real, storage: user.storage() }, async (page) => {
      const log = apiLog(page);
      await openAt(page, WEDNESDAY_10);
      await waitFor(() => page.$('.rail-button[aria-label="我的"] ~ .rail-dot'), "the account dot");
      await page.click('.rail-button[aria-label="我的"]');
      await page.locator(".account-row", { hasText: "消息中心" }).first().click();
      await page.waitForSelector(".message-center .message");
      await waitFor(async () => requests(log, "POST", "/api/messages/mark-read").length === 1, "the read mark");
      const mark = requests(log, "POST", "/api/messages/mark-read")[0];
      const markAt = log.indexOf(mark);
      assert(
        JSON.stringify(mark.body.ids) === JSON.stringify(listed.map((m) => m.id)),
        `ids ${JSON.stringify(mark.body.ids)}, listed ${listed.map((m) => m.id)}`,
      );
      await waitFor(
        async () => requests(log, "GET", "/api/messages/unread-count", markAt).length >= 1,
        "the count after the mark",
      );
      await page.waitForTimeout(300);
      assert(requests(log, "POST", "/api/messages/mark-read").length === 1, "one mark only");
      const count = await user.api("GET", "/messages/unread-count");
      assert(count.body.unread_count === 0, `the backend's unread count ${count.text}`);
      const titles = await page.$$eval(".message-title", (els) => els.map((el) => el.textContent));
      assert(JSON.stringify(titles) === JSON.stringify(["消息3", "消息2", "欢迎使用 Tidemark"]), `titles ${titles}`);
      const kinds = await page.$$eval(".message-kind", (els) => els.map((el) => el.textContent));
      assert(JSON.stringify(kinds) === JSON.stringify(["系统公告", "用户群", "系统公告"]), `kinds ${kinds}`);
      const buttons = await page.$$eval(".message", (els) => els.map((el) => !!el.querySelector(".message-link")));
      assert(JSON.stringify(buttons) === "[false,true,false]", `buttons ${buttons}`);
      assert((await page.$$('[aria-label="未读"]')).length === 0, "no unread dots left");
      await page.locator(".message-center").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(outDir, "message-centre.png") });
      await page.click(".message-link");
      await waitFor(async () => (await page.evaluate(() => window.__E2E_ALERTS__.opened)).length === 1, "the opener");
      const opened = await page.evaluate(() => window.__E2E_ALERTS__.opened);
      assert(opened[0] === "https://example.com/notes/2", `opened ${opened}`);
      const cmds = (await calls(page)).filter((c) => c.cmd === "plugin:opener|open_url");
      assert(cmds.length === 1, "one opener call");
    });
  });

  await test("the message page pages 36 messages 30 at a time: 查看更多 adds the rest, none lost or twice, every one marked read", async () => {
    const user = await newUser();
    for (let i = 1; i <= 35; i++)
      await real.message({ kind: i % 2 ? "notice" : "group", title: `通知${i}`, body: `第${i}条`, user: user.id });
    const all = [];
    for (let cursor = null, more = true; more;) {
      const page = (await user.api("GET", `/messages${cursor ? `?cursor=${encodeURIComponent(cursor)}` : ""}`)).body;
      all.push(...page.messages.map((m) => m.id));
      cursor = page.next_cursor;
      more = page.has_more;
    }
    assert(all.length === 36, `the backend lists ${all.length}`);
    await withPage(
      { api: real, storage: user.storage(), viewport: { width: 400, height: 600 } },
      async (page, errors) => {
        const log = apiLog(page);
        await openAt(page, WEDNESDAY_10);
        await page.click('.rail-button[aria-label="我的"]');
        await page.locator(".account-row", { hasText: "消息中心" }).first().click();
        await waitFor(async () => (await page.$$(".message-center .message")).length === 30, "the first page of 30");
        await page.waitForSelector(".message-more");
        await waitFor(
          async () => requests(log, "POST", "/api/messages/mark-read").length >= 1,
          "the first page's read mark",
        );
        await page.click(".message-more");
        await waitFor(async () => (await page.$$(".message-center .message")).length === 36, "36 messages");
        const shown = await page.$$eval(".message", (els) =>
          els.map((el) => Number(el.getAttribute("data-message-id"))),
        );
        assert(JSON.stringify(shown) === JSON.stringify(all), `shown ${shown}`);
        assert((await page.$(".message-more")) === null, "no 查看更多 after the last page");
        const pages = requests(log, "GET", "/api/messages");
        assert(
          pages.length === 2 && pages[0].query.includes("limit=30") && pages[1].query.includes("cursor="),
          `pages ${pages.map((p) => p.query)}`,
        );
        await waitFor(
          async () => (await user.api("GET", "/messages/unread-count")).body.unread_count === 0,
          "every message marked read at the backend",
        );
        const marked = requests(log, "POST", "/api/messages/mark-read").flatMap((r) => r.body.ids);
        assert(
          marked.length === 36 && new Set(marked).size === 36,
          `marked ${marked.length} (${new Set(marked).size} distinct)`,
        );
        assert(errors.length === 0, `page errors ${errors}`);
      },
    );
  });

  await test("the alert view: enabled, triggered, disabled and orphan rows (screenshot)", async () => {
    const user = await newUser();
    await user.create({ code: "600519", condition: "above", target_price: 12.5 });
    const fired = await user.create({ code: "600519", condition: "below", target_price: 9.5 });
    const off = await user.create({ code: "000001", condition: "below", target_price: 8, note: "跌破再看" });
    await user.create({ code: "300750", condition: "above", target_price: 260 });
    const claim = await user.api("POST", `/alerts/${encodeURIComponent(fired.id)}/trigger`, {
      price: 9.49,
      triggered_at: "2026-03-04T02:05:00.000Z",
    });
    assert(claim.body?.affected === 1, `claim ${claim.text}`);
    const patch = await user.api("PATCH", `/alerts/${encodeURIComponent(off.id)}`, { status: "disabled" });
    assert(patch.status === 200, `patch ${patch.text}`);
    await withPage({ api: real, storage: user.storage() }, async (page) => {
      await openAt(page, WEDNESDAY_10);
      await waitFor(
        () => page.$('.rail-button[aria-label="预警"] ~ .rail-dot'),
        "the alerts dot for the unseen trigger",
      );
      await page.click('.rail-button[aria-label="预警"]');
      await waitFor(async () => (await page.$$(".alert-row")).length === 4, "four rows");
      const title = await page.textContent(".alerts-title");
      assert(title === "价格预警 · 4", `title ${title}`);
      const names = await page.$$eval(".alert-row-name", (els) => els.map((e) => e.textContent));
      assert(
        JSON.stringify(names) === JSON.stringify(["股票600519", "股票600519", "股票000001", "已移出自选"]),
        `names ${names}`,
      );
      const states = await page.$$eval(".alert-row-status", (els) => els.map((e) => e.textContent));
      assert(
        JSON.stringify(states.slice(1, 3)) === JSON.stringify(["已触发", "已停用"]) && states[0] === states[3],
        `states ${states}`,
      );
      const note = await page.textContent(".alert-row.status-disabled .alert-row-note");
      assert(note === "跌破再看", `note ${note}`);
      await waitFor(
        async () => !(await page.$('.rail-button[aria-label="预警"] ~ .rail-dot')),
        "the dot cleared once seen",
      );
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(outDir, "alert-view.png") });
      await page.evaluate(() => document.querySelector(".view").scrollTo(0, 1000));
      await page.screenshot({ path: join(outDir, "alert-view-end.png") });
    });
  });
}
