// The AI view against the project's own backend: with a loopback language model a question streams piece by piece,
// completes, and is in the history after a reload; without a model the reply says "AI 服务未配置".
export default async function ({ test, withPage, waitFor, assert, site, real, realAi, model, cloudUser, outDir, join }) {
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
  const texts = (page, role) => page.evaluate((r) => [...document.querySelectorAll(`.ai-message.${r}`)].map((e) => e.textContent ?? ""), role);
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
      assert(sent.stream === true && sent.model === "fake-model", `model request ${JSON.stringify(sent).slice(0, 200)}`);
      assert(sent.messages.some((m) => m.role === "user" && m.content.includes("今天市场怎么样")), "the question reached the model");
      await page.screenshot({ path: join(outDir, "ai-backend-answered.png") });

      await page.reload();
      await page.click('.rail-button[aria-label="AI 助手"]');
      await waitFor(async () => (await texts(page, "assistant")).some((t) => t.includes("两市成交额较昨日放大。")), "the answer in the history");
      const questions = await texts(page, "user");
      assert(questions.some((t) => t.includes("今天市场怎么样")), `questions ${JSON.stringify(questions)}`);
      await page.screenshot({ path: join(outDir, "ai-backend-history.png") });
      assert(errors.length === 0, String(errors[0]));
    });
    const history = await realAi.call("GET", "/ai/history?limit=10", undefined, user.token);
    assert(history.status === 200, `history ${history.status}`);
    const roles = history.body.messages.map((m) => `${m.role}:${m.status}`);
    assert(roles.join(",") === "user:done,assistant:done", `history ${JSON.stringify(history.body).slice(0, 300)}`);
  });

  // The reply's error event carries the text; the view shows every failure as its retry button.
  await test("ai backend: without a model the reply says AI 服务未配置 and the view offers a retry", async () => {
    const user = await cloudUser([], real);
    await withPage({ api: real, storage: acked(user), viewport }, async (page, errors) => {
      await open(page);
      await ask(page, "今天市场怎么样");
      await page.waitForSelector('.ai-retry:has-text("生成失败 · 点击重试")');
      await page.screenshot({ path: join(outDir, "ai-backend-unconfigured.png") });
      assert(errors.length === 0, String(errors[0]));
    });
    const reply = await real.call("POST", "/ai/chat", { message: "今天市场怎么样", briefing: null, market_data: null, stock: null }, user.token);
    const events = reply.text.split("\n\n").filter((b) => b.startsWith("data:")).map((b) => JSON.parse(b.slice(5)));
    assert(reply.status === 200 && events.length === 1, `reply ${reply.status} ${reply.text}`);
    assert(events[0].error === "AI_NOT_CONFIGURED" && events[0].message === "AI 服务未配置", `event ${reply.text}`);
  });
}
