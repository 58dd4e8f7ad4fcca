// A price alert that fires in the page reaches the AI assistant as the backend's notice (real: tidewell-backend on
// SQLite): the outbox sends the fact, the backend answers with a "price_alert_fact" notice, and the assistant shows
// its card (also from the history after a reload), whose button asks why the stock moved. Quotes come from
// e2e/fakes/market.js.
import { entryOf, rowOf } from "../cloudList.mjs";

const WEDNESDAY_10 = new Date("2026-03-04T10:00:00+08:00");
const CLOUD = [entryOf("600519", 0)];

export default async function ({ test, withPage, apiLog, waitFor, assert, site, real, cloudUser, outDir, join }) {
  const sqlText = (v) => `'${String(v).replaceAll("'", "''")}'`;

  await test("ai alert notice: a rule that fires in the page shows the backend's notice as the assistant's card", async () => {
    const user = await cloudUser(CLOUD);
    const id = user.reply.user.id;
    const created = await real.call(
      "POST",
      "/alerts",
      { code: "600519", condition: "below", target_price: 9.5, note: null },
      user.token,
    );
    assert(created.status === 200, `POST /alerts ${created.status} ${created.text}`);
    const storage = {
      ...user.storage,
      [user.key]: JSON.stringify(CLOUD.map((e) => rowOf(e))),
      [`tidewell_ai_disclaimer_ack_v1:${id}`]: "1",
      __e2e_market: JSON.stringify({ quotes: { "sh:600519": { price: 9.49, changePercent: -5.1, prevClose: 10 } } }),
    };
    const card = ".ai-price-alert-card";
    const line = /^📉 股票600519 已跌到 9\.49，触发你 \d{1,2}\/\d{1,2} 设的提醒（跌到 9\.50）$/;
    await withPage({ api: real, storage, viewport: { width: 420, height: 640 } }, async (page, errors) => {
      const log = apiLog(page);
      await page.clock.install({ time: new Date(WEDNESDAY_10.getTime() - 60_000) });
      await page.clock.pauseAt(WEDNESDAY_10);
      await page.goto(`${site.url}/index.html`);
      await page.clock.resume();
      await page.waitForSelector(".stock-row");
      await waitFor(
        async () => log.some((r) => r.method === "POST" && r.path === "/api/ai/alert-facts"),
        "the alert facts",
        20000,
      );
      await waitFor(
        () => real.sql(`SELECT count(*) FROM ai_alert_facts WHERE user_id = ${sqlText(id)}`)[0] === "1",
        "the stored fact",
      );

      // The backend's message is the notice itself.
      const [content] = real.sql(
        `SELECT content FROM ai_chat_messages WHERE user_id = ${sqlText(id)} AND role = 'assistant'`,
      );
      const notice = JSON.parse(content);
      assert(
        notice.kind === "price_alert_fact" && notice.version === 1 && /^[0-9a-f]{64}$/.test(notice.eventKey),
        `notice ${content}`,
      );

      await page.click('.rail-button[aria-label="AI 助手"]');
      await page.waitForSelector(card);
      const shown = async () => ({
        header: await page.textContent(`${card} header strong`),
        lines: await page.$$eval(`${card} li p`, (ps) => ps.map((p) => p.textContent)),
        buttons: await page.$$eval(`${card} li button`, (bs) => bs.map((b) => b.textContent.trim())),
        cards: (await page.$$(card)).length,
      });
      const first = await shown();
      assert(first.header === "价格提醒已触发", `header ${first.header}`);
      assert(first.lines.length === 1 && line.test(first.lines[0]), `lines ${JSON.stringify(first.lines)}`);
      assert(
        JSON.stringify(first.buttons) === JSON.stringify(["看看它今天为什么动"]),
        `buttons ${JSON.stringify(first.buttons)}`,
      );
      // Not the plain answer: no message text holds the notice's JSON.
      const texts = await page.$$eval(".ai-message.assistant", (ms) => ms.map((m) => m.textContent ?? ""));
      assert(!texts.some((t) => t.includes("price_alert_fact")), `texts ${JSON.stringify(texts)}`);
      await page.locator(card).scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(outDir, "ai-alert-notice.png") });

      // The outbox sending the batch again gets the same message back.
      const sent = log.find((r) => r.method === "POST" && r.path === "/api/ai/alert-facts").body;
      const again = await real.call("POST", "/ai/alert-facts", sent, user.token);
      assert(again.status === 200 && again.body.message.content === content, `again ${again.status} ${again.text}`);

      // After a reload the history shows the one card.
      await page.reload();
      await page.click('.rail-button[aria-label="AI 助手"]');
      await page.waitForSelector(card);
      const reloaded = await shown();
      assert(
        reloaded.cards === 1 && line.test(reloaded.lines[0] ?? ""),
        `after the reload ${JSON.stringify(reloaded)}`,
      );

      // Its button asks why the stock fell.
      await page.click(`${card} li button`);
      await waitFor(
        async () =>
          (await page.$$eval(".ai-message.user", (ms) => ms.map((m) => m.textContent ?? ""))).some((t) =>
            t.includes("股票600519(600519)今天为什么下跌？"),
          ),
        "the follow-up question",
      );
      assert(errors.length === 0, String(errors[0]));
    });
  });
}
