// The AI view against the project's own backend: with a loopback language model a question streams piece by piece,
// completes, and is in the history after a reload; without a model the reply says "AI 服务未配置", and past the
// per-minute limit the backend's 429 message is shown beside the retry; the anomaly panel
// shows the notices of the backend's own table in the timeline and marks them read there.
import { entryOf, rowOf } from "../cloudList.mjs";

export default async function ({
  test,
  withPage,
  apiLog,
  waitFor,
  assert,
  site,
  real,
  realAi,
  model,
  cloudUser,
  outDir,
  join,
}) {
  const acked = (user) => ({ ...user.storage, [`tidewell_ai_disclaimer_ack_v1:${user.reply.user.id}`]: "1" });
  const open = async (page) => {
    await page.goto(`${site.url}/index.html`);
    await page.click('.rail-button[aria-label="AI 助手"]');
    await page.waitForSelector(".ai-panel");
  };
  const ask = async (page, text) => {
    await page.fill(".ai-composer textarea", text);
    await page.press(".ai-composer textarea", "Enter");
  };
  const texts = (page, role) =>
    page.evaluate((r) => [...document.querySelectorAll(`.ai-message.${r}`)].map((e) => e.textContent ?? ""), role);
  const viewport = { width: 420, height: 640 };

  await test("ai backend: a question streams from the model, completes and is in the history after a reload", async () => {
    const user = await cloudUser([], realAi);
    model.script.pieces = ["今日沪指", "小幅上涨，", "两市成交额", "较昨日放大。"];
    model.script.pauseMs = 400;
    const asked = model.requests.length;
    await withPage({ api: realAi, storage: acked(user), viewport }, async (page, errors) => {
      await open(page);
      await ask(page, "今天市场怎么样");
      await page.waitForSelector(".ai-cursor");
      // A part of the answer is shown while the rest is still coming.
      await page.waitForFunction(() => {
        const t = [...document.querySelectorAll(".ai-message.assistant")].at(-1)?.textContent ?? "";
        return t.includes("今日沪指") && !t.includes("较昨日放大") && document.querySelector(".ai-cursor");
      });
      await page.screenshot({ path: join(outDir, "ai-backend-streaming.png") });
      await page.waitForSelector(".ai-cursor", { state: "detached", timeout: 15000 });
      const answer = (await texts(page, "assistant")).at(-1);
      assert(answer.includes("今日沪指小幅上涨，两市成交额较昨日放大。"), `answer ${answer}`);
      assert(model.requests.length === asked + 1, `model asked ${model.requests.length - asked} times`);
      const sent = model.requests.at(-1);
      assert(
        sent.stream === true && sent.model === "fake-model",
        `model request ${JSON.stringify(sent).slice(0, 200)}`,
      );
      assert(
        sent.messages.some((m) => m.role === "user" && m.content.includes("今天市场怎么样")),
        "the question reached the model",
      );
      await page.screenshot({ path: join(outDir, "ai-backend-answered.png") });

      await page.reload();
      await page.click('.rail-button[aria-label="AI 助手"]');
      await waitFor(
        async () => (await texts(page, "assistant")).some((t) => t.includes("两市成交额较昨日放大。")),
        "the answer in the history",
      );
      const questions = await texts(page, "user");
      assert(
        questions.some((t) => t.includes("今天市场怎么样")),
        `questions ${JSON.stringify(questions)}`,
      );
      await page.screenshot({ path: join(outDir, "ai-backend-history.png") });
      assert(errors.length === 0, String(errors[0]));
    });
    const history = await realAi.call("GET", "/ai/history?limit=10", undefined, user.token);
    assert(history.status === 200, `history ${history.status}`);
    const roles = history.body.messages.map((m) => `${m.role}:${m.status}`);
    assert(roles.join(",") === "user:done,assistant:done", `history ${JSON.stringify(history.body).slice(0, 300)}`);
  });

  // The backend's own message of a failure (an error event, a failure reply) is shown beside the retry button.
  const failure = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll(".ai-message.assistant .ai-failure")].map((e) => [
        e.querySelector(".ai-failure-reason")?.textContent ?? null,
        e.querySelector(".ai-retry")?.textContent ?? null,
      ]),
    );

  await test("ai backend: without a model the reply says AI 服务未配置, and the view shows it beside the retry", async () => {
    const user = await cloudUser([], real);
    await withPage({ api: real, storage: acked(user), viewport }, async (page, errors) => {
      await open(page);
      await ask(page, "今天市场怎么样");
      await page.waitForSelector('.ai-retry:has-text("生成失败 · 点击重试")');
      const shown = await failure(page);
      assert(
        JSON.stringify(shown) === JSON.stringify([["AI 服务未配置", "生成失败 · 点击重试"]]),
        `the failed answer shows ${JSON.stringify(shown)}`,
      );
      await page.screenshot({ path: join(outDir, "ai-backend-unconfigured.png") });
      assert(errors.length === 0, String(errors[0]));
    });
    const reply = await real.call(
      "POST",
      "/ai/chat",
      { message: "今天市场怎么样", briefing: null, market_data: null, stock: null },
      user.token,
    );
    const events = reply.text
      .split("\n\n")
      .filter((b) => b.startsWith("data:"))
      .map((b) => JSON.parse(b.slice(5)));
    assert(reply.status === 200 && events.length === 1, `reply ${reply.status} ${reply.text}`);
    assert(events[0].error === "AI_NOT_CONFIGURED" && events[0].message === "AI 服务未配置", `event ${reply.text}`);
  });

  await test("ai backend: a question past the per-minute limit shows the backend's 429 message beside the retry", async () => {
    const user = await cloudUser([], realAi);
    const uid = `'${user.reply.user.id.replaceAll("'", "''")}'`;
    const now = Date.now();
    realAi.sql(
      Array.from(
        { length: 6 },
        (_, i) => `INSERT INTO ai_questions (user_id, asked_ms) VALUES (${uid}, ${now - 1000 * (i + 1)});`,
      ).join("\n"),
    );
    const asked = model.requests.length;
    await withPage({ api: realAi, storage: acked(user), viewport }, async (page, errors) => {
      await open(page);
      await ask(page, "今天市场怎么样");
      await page.waitForSelector(".ai-message.assistant .ai-failure");
      const shown = await failure(page);
      assert(
        JSON.stringify(shown) === JSON.stringify([["提问太频繁，请稍后再试", "生成失败 · 点击重试"]]),
        `the failed answer shows ${JSON.stringify(shown)}`,
      );
      assert(model.requests.length === asked, "the model was not asked");
      await page.screenshot({ path: join(outDir, "ai-backend-rate-limited.png") });
      assert(errors.length === 0, String(errors[0]));
    });
  });

  await test("ai backend: the anomaly panel shows the user's notices between the history and the day's briefing and marks them read at the backend", async () => {
    const cloud = [entryOf("600519", 0), entryOf("000002", 1)];
    const user = await cloudUser(cloud, real);
    const other = await cloudUser(cloud, real);
    const q = (v) => `'${String(v).replaceAll("'", "''")}'`;
    const uid = q(user.reply.user.id);
    const now = Date.now();
    const pad = (n) => String(n).padStart(2, "0");
    const local = new Date();
    const today = `${local.getFullYear()}-${pad(local.getMonth() + 1)}-${pad(local.getDate())}`;
    // A question and its answer three days ago; notices of yesterday as the producer writes them (the newest last);
    // another user's notice; the morning briefing of today.
    const day = (ms) => new Date(ms + 8 * 3600_000).toISOString().slice(0, 10);
    const yesterday = now - 26 * 3600_000;
    const notices = [
      ["sh600519", "贵州茅台", "surge", "贵州茅台（600519）较昨收上涨 5.12%，现价 1774.90", yesterday],
      ["sz000002", "万科A", "limit_down", "万科A（000002）跌停，现价 6.28，跌幅 10.03%", yesterday + 60_000],
      ["sh600519", "贵州茅台", "limit_up", "贵州茅台（600519）涨停，现价 1857.00，涨幅 10.00%", yesterday + 120_000],
    ];
    real.sql(
      [
        `INSERT INTO ai_chat_messages (user_id, role, content, status, created_ms) VALUES (${uid}, 'user', '茅台最近怎么样', 'done', ${now - 3 * 86400_000});`,
        `INSERT INTO ai_chat_messages (user_id, role, content, status, created_ms) VALUES (${uid}, 'assistant', '近期走势平稳。', 'done', ${now - 3 * 86400_000 + 5000});`,
        ...notices.map(
          ([code, name, type, summary, at]) =>
            `INSERT INTO anomaly_notices (user_id, code, name, type, summary, day, created_ms) VALUES (${uid}, '${code}', '${name}', '${type}', '${summary}', '${day(at)}', ${at});`,
        ),
        `INSERT INTO anomaly_notices (user_id, code, name, type, summary, day, created_ms) VALUES (${q(other.reply.user.id)}, 'sz000002', '万科A', 'plunge', '别人的异动', '${day(now)}', ${now - 60_000});`,
        `INSERT INTO ai_briefings (user_id, day, slot, slot_order, title, points, content, sources, created_ms) VALUES (${uid}, '${today}', 'am', 0,` +
          ` '早盘速览', '["白酒走强","地产承压"]', '主要指数小幅高开。', '[]', ${now});`,
      ].join(" "),
    );
    const storage = { ...acked(user), [user.key]: JSON.stringify(cloud.map((e) => rowOf(e))) };
    await withPage({ api: real, storage, viewport: { width: 420, height: 700 } }, async (page, errors) => {
      const log = apiLog(page);
      await open(page);
      await page.waitForSelector(".ai-anomaly-panel");
      await page.waitForSelector(".ai-briefing-card");
      const head = await page.textContent(".ai-anomaly-head");
      assert(head.startsWith(`异动盯梢 · ${notices[2][3]}`), `head ${head}`);
      assert((await page.$(".ai-anomaly-head .ai-dot")) !== null, "the unread dot");
      const order = await page.evaluate(() =>
        [...document.querySelector(".ai-list").children].map(
          (e) => e.className.split(" ")[0] + (e.classList.contains("user") ? ".user" : ""),
        ),
      );
      const a = order.indexOf("ai-anomaly-panel");
      const b = order.indexOf("ai-briefing-card");
      assert(a > 0 && b > a, `timeline ${order}`);
      await page.click(".ai-anomaly-head");
      await page.waitForSelector(".ai-anomaly-body");
      const items = await page.$$eval(".ai-anomaly-body li", (lis) =>
        lis.map((li) => [li.querySelector(".ai-anomaly-type").textContent, li.querySelector("p").textContent]),
      );
      const want = [
        ["涨停", notices[2][3]],
        ["跌停", notices[1][3]],
        ["大涨", notices[0][3]],
      ];
      assert(JSON.stringify(items) === JSON.stringify(want), `items ${JSON.stringify(items)}`);
      await waitFor(
        async () => log.some((r) => r.method === "POST" && r.path === "/api/anomaly/mark-read"),
        "the read mark",
      );
      const mark = log.find((r) => r.method === "POST" && r.path === "/api/anomaly/mark-read");
      const listed = (await real.call("GET", "/anomaly/alerts", undefined, user.token)).body.alerts;
      assert(
        JSON.stringify([...mark.body.ids].sort()) === JSON.stringify(listed.map((x) => x.id).sort()),
        `ids ${JSON.stringify(mark.body.ids)}`,
      );
      await waitFor(
        async () =>
          (await real.call("GET", "/anomaly/alerts", undefined, user.token)).body.alerts.every(
            (x) => !x.unread && x.read_at,
          ),
        "read at the backend",
      );
      await waitFor(async () => (await page.$(".ai-anomaly-head .ai-dot")) === null, "the dot cleared");
      const others = (await real.call("GET", "/anomaly/alerts", undefined, other.token)).body.alerts;
      assert(others.length === 1 && others[0].unread, `the other user's notice ${JSON.stringify(others)}`);
      await page.evaluate(() => document.querySelector(".ai-anomaly-panel").scrollIntoView());
      await page.screenshot({ path: join(outDir, "ai-anomaly-panel.png") });
      assert(errors.length === 0, String(errors[0]));
    });
  });
}
