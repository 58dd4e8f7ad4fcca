// The AI view: the one-time disclaimer, a question that collects market data and streams its answer (CR LF events cut
// between "\r" and "\n", with pauses), stopping an answer, an error event and its retry. The data commands come from
// e2e/fakes/ai.js, the chat routes from e2e/routes/ai.mjs.
const ev = (value) => `data: ${JSON.stringify(value)}\r\n\r\n`;
// Cuts the text after every "\r", so each CR LF pair is split across two chunks.
const cutAtCr = (text) => text.split(/(?<=\r)/);
const FINAL = "贵州茅台今日主力资金净流入 1.23 亿元，超大单净流入 4560 万元。\n<SOURCES>\n- [东方财富](https://data.eastmoney.example/fund_flow)";
const streamed = (id, deltas, content) => cutAtCr([": ping\r\n\r\n", ...deltas.map((d) => ev({ delta: d })), ev({ done: true, id, status: "done", content })].join(""));

export default async function ({ test, withPage, calls, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const requests = (from, method, path) => backend.requests.slice(from).filter((r) => r.method === method && r.path === path);
  const setup = (chat) => {
    backend.state.data.ai = { chat };
    backend.state.data.anomaly = { alerts: [] };
  };
  const open = async (page) => {
    await page.goto(`${site.url}/index.html`);
    await page.click('.rail-button[aria-label="AI 助手"]');
    await page.waitForSelector(".ai-panel");
  };
  const ask = async (page, text) => {
    await page.fill(".ai-composer textarea", text);
    await page.press(".ai-composer textarea", "Enter");
  };
  const lastAnswer = (page) => page.evaluate(() => [...document.querySelectorAll(".ai-message.assistant")].at(-1)?.textContent ?? "");

  await test("first visit: the disclaimer, then a fund-flow question streams its answer with the collected dataset", async () => {
    setup([{ chunks: streamed(501, ["贵州茅台", "今日主力资金", "净流入 1.23 亿元"], FINAL), pauseMs: 250 }]);
    const from = backend.requests.length;
    await withPage({ storage: signedInStorage }, async (page, errors) => {
      await open(page);
      await page.waitForSelector('[role="dialog"]:has-text("使用前请知悉")');
      await page.click('button:has-text("我知道了")');
      await waitFor(async () => requests(from, "POST", "/api/ai/ack-disclaimer").length === 1, "the acknowledgement");
      await page.waitForSelector('[role="dialog"]', { state: "detached" });
      await ask(page, "600519 主力资金");
      await page.waitForSelector(".ai-cursor");
      const partial = await lastAnswer(page);
      await page.waitForFunction((before) => {
        const t = [...document.querySelectorAll(".ai-message.assistant")].at(-1)?.textContent ?? "";
        return t.length > before.length && document.querySelector(".ai-cursor");
      }, partial);
      await page.waitForSelector('button:has-text("来源(1)")');
      assert((await page.$(".ai-cursor")) === null, "no cursor after the completion");
      const text = await lastAnswer(page);
      assert(text.includes("超大单净流入 4560 万元") && text.includes("不构成任何投资建议"), `answer ${text}`);
      const flows = (await calls(page)).filter((c) => c.cmd === "fetch_fund_flow");
      assert(flows.length === 1 && JSON.stringify(flows[0].args) === JSON.stringify({ code: "600519", market: "sh" }), `fund flow ${JSON.stringify(flows)}`);
      const [chat] = requests(from, "POST", "/api/ai/chat");
      assert(chat.body.message === "600519 主力资金" && chat.body.market_data?.[0]?.kind === "fund_flow", `chat ${JSON.stringify(chat.body)}`);
      assert(chat.body.stock?.code === "600519" && chat.body.stock?.market === "sh", `stock ${JSON.stringify(chat.body.stock)}`);
      await page.click('button:has-text("来源(1)")');
      await page.screenshot({ path: join(outDir, "ai-streamed-answer.png") });
      await page.click('button[aria-label="打开来源：data.eastmoney.example"]');
      await waitFor(async () => (await calls(page)).some((c) => c.cmd === "plugin:opener|open_url" && c.args?.url === "https://data.eastmoney.example/fund_flow"), "the opener");
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("stopping keeps the partial text with 已停止; an error event offers a retry that succeeds", async () => {
    const slow = streamed(601, Array.from({ length: 30 }, (_, i) => `第${i}段`), "不会到达");
    setup([
      { chunks: slow, pauseMs: 200 },
      { chunks: cutAtCr(ev({ delta: "半" }) + ev({ error: "AI_UPSTREAM", message: "上游失败" })), pauseMs: 50 },
      { chunks: streamed(602, ["重试"], "重试成功的回答"), pauseMs: 50 },
    ]);
    await withPage({ storage: { ...signedInStorage, "tidewell_ai_disclaimer_ack_v1:u-e2e": "1" } }, async (page, errors) => {
      await open(page);
      await ask(page, "今天市场怎么样");
      await page.waitForSelector(".ai-cursor");
      await page.click('button:has-text("停止生成")');
      await page.waitForSelector(".ai-stopped:has-text(\"已停止\")");
      assert((await lastAnswer(page)).includes("第0段"), "the partial text stays");
      await ask(page, "再问一次");
      await page.waitForSelector('button:has-text("生成失败 · 点击重试")');
      await page.click('button:has-text("生成失败 · 点击重试")');
      await page.waitForFunction(() => document.querySelector(".ai-list")?.textContent?.includes("重试成功的回答"));
      await page.screenshot({ path: join(outDir, "ai-stop-retry.png") });
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });
}
