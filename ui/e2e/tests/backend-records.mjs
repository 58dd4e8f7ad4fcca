// Records from the backend that break their rules: the window keeps going, the view shows what is sound.
import { entryOf } from "../cloudList.mjs";

export default async function ({ test, withPage, assert, site, backend, outDir, signedInStorage, join }) {
  const acked = { ...signedInStorage, "tidewell_ai_disclaimer_ack_v1:u-e2e": "1" };
  const now = new Date();
  const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;

  await test("backend records: malformed anomaly notices, briefings and history are dropped and the AI view stays", async () => {
    backend.state.data.watchlist = { lists: { "u-e2e": { codes: [entryOf("000002", 0)], updated_at: "rev-cloud" } } };
    backend.state.data.anomaly = {
      alerts: [
        {
          id: 7,
          code: "sh600519",
          type: "limit_up",
          summary: { text: "对象摘要" },
          unread: true,
          read_at: null,
          created_at: "2026-03-03T02:00:00Z",
        },
        {
          id: 8,
          code: "sz000001",
          type: { zh: "涨停" },
          summary: "类型是对象",
          unread: false,
          read_at: null,
          created_at: "2026-03-03T02:01:00Z",
        },
        {
          id: 9,
          code: "sz000002",
          type: "fund_inflow",
          summary: "万科A 主力资金净流入",
          unread: true,
          read_at: null,
          created_at: "2026-03-03T02:02:00Z",
        },
        {
          id: "10",
          code: "sz000003",
          type: "fund_inflow",
          summary: "文本 id",
          unread: true,
          read_at: null,
          created_at: "2026-03-03T02:03:00Z",
        },
      ],
    };
    backend.state.data.ai = {
      history: [
        { id: 1, role: "user", content: "你好", status: "done", created_at: "2026-03-01T01:00:00Z" },
        { id: 2, role: "assistant", content: { text: "对象回答" }, status: "done", created_at: "2026-03-01T01:00:05Z" },
        { id: 3, role: "assistant", content: "时间是对象", status: "done", created_at: { at: 1 } },
        { id: 4, role: "assistant", content: "正常的回答", status: "done", created_at: "2026-03-01T01:00:09Z" },
      ],
      briefings: [
        { day, slot: "am", unread: false, title: { t: "对象标题" }, points: "不是列表", content: 5, sources: {} },
        {
          day,
          slot: "noon",
          unread: false,
          title: "午间速览标题",
          points: ["要点一"],
          content: "午间内容",
          sources: [],
        },
      ],
    };
    await withPage({ storage: acked, viewport: { width: 400, height: 600 } }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await page.click('.rail-button[aria-label="AI 助手"]');
      await page.waitForSelector(".ai-anomaly-panel");
      await page.click(".ai-anomaly-head");
      await page.waitForSelector(".ai-anomaly-body");
      await page.waitForTimeout(300);
      assert((await page.$(".app-frame .ai-panel")) !== null, "the window still shows the frame and the AI view");
      const items = await page.$$eval(".ai-anomaly-body li p", (ps) => ps.map((p) => p.textContent));
      assert(
        JSON.stringify(items) === JSON.stringify(["万科A 主力资金净流入"]),
        `anomaly items ${JSON.stringify(items)}`,
      );
      const answers = await page.$$eval(".ai-message", (ms) => ms.map((m) => m.textContent));
      assert(
        answers.length === 2 && answers[0] === "你好" && answers[1].includes("正常的回答"),
        `messages ${JSON.stringify(answers)}`,
      );
      const briefing = await page.textContent(".ai-briefing-card");
      assert(briefing.includes("午间速览标题") && !briefing.includes("对象"), `briefing ${briefing}`);
      await page.screenshot({ path: join(outDir, "backend-records-ai.png") });
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });
}
