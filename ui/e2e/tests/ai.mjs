// The AI view: the one-time disclaimer, a question that collects market data and streams its answer (CR LF events cut
// between "\r" and "\n", with pauses), stopping an answer, an error event and its retry. The data commands come from
// e2e/fakes/ai.js, the chat routes from e2e/routes/ai.mjs.
const ev = (value) => `data: ${JSON.stringify(value)}\r\n\r\n`;
// Cuts the text after every "\r", so each CR LF pair is split across two chunks.
const cutAtCr = (text) => text.split(/(?<=\r)/);
const FINAL =
  "贵州茅台今日主力资金净流入 1.23 亿元，超大单净流入 4560 万元。\n<SOURCES>\n- [东方财富](https://data.eastmoney.example/fund_flow)";
const streamed = (id, deltas, content) =>
  cutAtCr(
    [": ping\r\n\r\n", ...deltas.map((d) => ev({ delta: d })), ev({ done: true, id, status: "done", content })].join(
      "",
    ),
  );

const LAYERS = [
  ["circle_of_competence", "能力圈", 3],
  ["moat_roic", "护城河 / ROIC", 4],
  ["earnings_quality", "盈利质量 / 杜邦 / 净现比", 6],
  ["growth_reinvestment", "成长 / 再投资", 4],
  ["capital_allocation", "资本配置", 4],
  ["valuation_cycle", "估值 / 周期正常化", 4],
  ["expectations_gap", "预期差", 4],
  ["bear_case_close", "Bear case / 三问收口", 4],
];
const MISSING = "未取到，以中报为准";
const series = (values) =>
  values.map((v, i) => ({ label: `D${i + 1}`, value: v, sentiment: v >= 0 ? "positive" : "negative" }));
const point = (dimension, label, chartData = null, numbers = []) => ({
  dimension,
  label,
  text: `${label}：公开数据显示变化明显。`,
  sentiment: "positive",
  numbers,
  chartData,
});
const ANOMALY = {
  kind: "stock_anomaly",
  version: 1,
  asOf: "2026-03-04 10:00",
  dataDate: "2026-03-04",
  conclusion: "主力资金连续流入，板块同步走强。",
  stock: { code: "600519", market: "sh", name: "贵州茅台", price: 1688.5, changePercent: 3.21, isStale: false },
  points: [
    point(
      "price",
      "价格",
      { type: "line", title: "近 5 日收盘", unit: "CNY", series: series([1600, 1620, 1610, 1650, 1688.5]) },
      [{ label: "收盘", value: 1688.5, display: "1688.50", unit: "CNY", sentiment: "positive" }],
    ),
    point("sector", "板块", {
      type: "sector_bar",
      title: "白酒板块",
      unit: "PERCENT",
      series: series([3.2, 1.5, -0.8]),
    }),
    point(
      "fund_flow",
      "资金",
      { type: "bar", title: "主力净流入", unit: "CNY_AMOUNT", series: series([1.2e8, -3e7, 0, 8.5e7]) },
      [{ label: "今日", value: 1.23e8, display: "+1.23亿", unit: "CNY_AMOUNT", sentiment: "positive" }],
    ),
    point("news", "资讯"),
    point("dragon_tiger", "龙虎榜"),
  ],
  sources: [{ name: "东方财富 · 行情", url: "https://quote.eastmoney.example/sh600519", dataDate: "2026-03-04" }],
  followUps: [{ id: "fund_flow_detail", label: "看资金明细", prompt: "贵州茅台今天主力资金明细" }],
};
const evidence = (n) =>
  Array.from({ length: n }, (_, i) =>
    i === 0
      ? {
          label: "中报",
          value: MISSING,
          rawValue: null,
          unit: "amount",
          period: null,
          dataDate: null,
          source: null,
          missing: true,
        }
      : {
          label: `指标${i}`,
          value: "52.3%",
          rawValue: 52.3,
          unit: "percent",
          period: "2025Q3",
          dataDate: "2025-10-30",
          source: "三季报",
          missing: false,
        },
  );
const DEEP = {
  kind: "deep_analysis",
  schemaVersion: 1,
  missingValueText: MISSING,
  degraded: false,
  isStale: false,
  stock: { code: "600519", market: "sh", name: "贵州茅台" },
  dataDate: "2026-03-03",
  reportBasis: "2025 年三季报",
  layers: LAYERS.map(([id, title, n], i) => ({
    id,
    order: i + 1,
    title,
    status: "partial",
    focus: `${title}的关键证据`,
    evidence: evidence(n),
    questions: ["问题一？", "问题二？", "问题三？"],
  })),
  sources: [{ name: "巨潮资讯 · 公告", url: "https://cninfo.example/600519", dataDate: "2025-10-30" }],
  warnings: ["中报未披露"],
};
const NOTICE = {
  kind: "price_alert_fact",
  version: 1,
  eventKey: "ab".repeat(32),
  occurredAt: "2026-03-04T02:00:00Z",
  items: [
    {
      ruleId: "r1",
      code: "600519",
      name: "贵州茅台",
      market: "sh",
      condition: "above",
      targetPrice: 1680,
      actualPrice: 1688.5,
      changePercent: 3.21,
      createdAt: "2026-03-01T01:00:00Z",
      triggeredAt: "2026-03-04T02:00:00Z",
    },
  ],
};
const hist = (id, role, content, at) => ({ id, role, content, status: "done", created_at: at });

export default async function ({
  test,
  withPage,
  calls,
  waitFor,
  assert,
  site,
  backend,
  outDir,
  signedInStorage,
  join,
}) {
  const requests = (from, method, path) =>
    backend.requests.slice(from).filter((r) => r.method === method && r.path === path);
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
  const lastAnswer = (page) =>
    page.evaluate(() => [...document.querySelectorAll(".ai-message.assistant")].at(-1)?.textContent ?? "");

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
      assert(
        flows.length === 1 && JSON.stringify(flows[0].args) === JSON.stringify({ code: "600519", market: "sh" }),
        `fund flow ${JSON.stringify(flows)}`,
      );
      const [chat] = requests(from, "POST", "/api/ai/chat");
      assert(
        chat.body.message === "600519 主力资金" && chat.body.market_data?.[0]?.kind === "fund_flow",
        `chat ${JSON.stringify(chat.body)}`,
      );
      assert(
        chat.body.stock?.code === "600519" && chat.body.stock?.market === "sh",
        `stock ${JSON.stringify(chat.body.stock)}`,
      );
      await page.click('button:has-text("来源(1)")');
      await page.screenshot({ path: join(outDir, "ai-streamed-answer.png") });
      await page.click('button[aria-label="打开来源：data.eastmoney.example"]');
      await waitFor(
        async () =>
          (await calls(page)).some(
            (c) => c.cmd === "plugin:opener|open_url" && c.args?.url === "https://data.eastmoney.example/fund_flow",
          ),
        "the opener",
      );
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("stopping keeps the partial text with 已停止; an error event offers a retry that succeeds", async () => {
    const slow = streamed(
      601,
      Array.from({ length: 30 }, (_, i) => `第${i}段`),
      "不会到达",
    );
    setup([
      { chunks: slow, pauseMs: 200 },
      { chunks: cutAtCr(ev({ delta: "半" }) + ev({ error: "AI_UPSTREAM", message: "上游失败" })), pauseMs: 50 },
      { chunks: streamed(602, ["重试"], "重试成功的回答"), pauseMs: 50 },
    ]);
    await withPage(
      { storage: { ...signedInStorage, "tidewell_ai_disclaimer_ack_v1:u-e2e": "1" } },
      async (page, errors) => {
        await open(page);
        await ask(page, "今天市场怎么样");
        await page.waitForSelector(".ai-cursor");
        await page.click('button:has-text("停止生成")');
        await page.waitForSelector('.ai-stopped:has-text("已停止")');
        assert((await lastAnswer(page)).includes("第0段"), "the partial text stays");
        await ask(page, "再问一次");
        await page.waitForSelector('button:has-text("生成失败 · 点击重试")');
        await page.click('button:has-text("生成失败 · 点击重试")');
        await page.waitForFunction(() => document.querySelector(".ai-list")?.textContent?.includes("重试成功的回答"));
        await page.screenshot({ path: join(outDir, "ai-stop-retry.png") });
        assert(errors.length === 0, `page errors ${errors}`);
      },
    );
  });

  await test("an anomaly card's figures and sector values keep one line each at 460 and 300 px", async () => {
    setup([]);
    const anomaly = {
      ...ANOMALY,
      points: ANOMALY.points.map((p) =>
        p.dimension === "sector" ? { ...p, chartData: { ...p.chartData, series: series([2.5, 1.5, -0.8]) } } : p,
      ),
    };
    backend.state.data.ai.history = [
      hist(1, "user", "贵州茅台为什么涨", "2026-03-01T01:00:00Z"),
      hist(2, "assistant", JSON.stringify(anomaly), "2026-03-01T01:00:05Z"),
    ];
    for (const width of [460, 300]) {
      await withPage(
        {
          storage: { ...signedInStorage, "tidewell_ai_disclaimer_ack_v1:u-e2e": "1" },
          viewport: { width, height: 600 },
        },
        async (page, errors) => {
          await open(page);
          await page.waitForSelector(".ai-anomaly-card .ai-sector-bars li");
          await page.evaluate(() => document.querySelector(".ai-anomaly-card .ai-sector-bars").scrollIntoView());
          const values = await page.$$eval(".ai-anomaly-card .ai-sector-value, .ai-anomaly-card .ai-number dd", (els) =>
            els.map((el) => {
              const box = el.getBoundingClientRect();
              const row = el.parentElement.getBoundingClientRect();
              const range = document.createRange();
              range.selectNodeContents(el);
              const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
              return {
                text: el.textContent,
                lines,
                inside:
                  box.left >= row.left - 0.5 && box.right <= row.right + 0.5 && el.scrollWidth <= el.clientWidth + 0.5,
              };
            }),
          );
          assert(
            values.some((v) => v.text === "+2.50%"),
            `${width} px: values ${JSON.stringify(values)}`,
          );
          const broken = values.filter((v) => v.lines !== 1 || !v.inside);
          assert(broken.length === 0, `${width} px: broken or cut ${JSON.stringify(broken)}`);
          await page.screenshot({ path: join(outDir, `ai-anomaly-values-${width}.png`) });
          assert(errors.length === 0, `page errors ${errors}`);
        },
      );
    }
  });

  await test("history cards: anomaly with charts, deep analysis, price-alert notice; a follow-up asks; the briefing card and anomaly panel sit in the timeline", async () => {
    setup([{ chunks: streamed(701, ["好的"], "资金明细如下。"), pauseMs: 30 }]);
    const today = new Date();
    const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;
    backend.state.data.ai.history = [
      hist(1, "user", "贵州茅台为什么涨", "2026-03-01T01:00:00Z"),
      hist(2, "assistant", JSON.stringify(ANOMALY), "2026-03-01T01:00:05Z"),
      hist(3, "user", "深度分析 600519", "2026-03-02T01:00:00Z"),
      hist(4, "assistant", JSON.stringify(DEEP), "2026-03-02T01:00:05Z"),
      hist(5, "assistant", JSON.stringify(NOTICE), "2026-03-04T02:00:01Z"),
    ];
    backend.state.data.ai.briefings = [
      {
        day,
        slot: "am",
        unread: true,
        title: "早盘速览标题",
        points: ["白酒走强", "北向流入"],
        content: "早盘内容",
        sources: [],
      },
    ];
    backend.state.data.anomaly = {
      alerts: [
        {
          id: 9,
          code: "sh600519",
          type: "limit_up",
          summary: "贵州茅台异动",
          unread: true,
          read_at: null,
          created_at: "2026-03-03T02:00:00Z",
        },
      ],
    };
    const from = backend.requests.length;
    await withPage(
      {
        storage: { ...signedInStorage, "tidewell_ai_disclaimer_ack_v1:u-e2e": "1" },
        viewport: { width: 400, height: 700 },
      },
      async (page, errors) => {
        await open(page);
        await page.waitForSelector(".ai-anomaly-card svg.ai-line polyline");
        assert((await page.$$(".ai-anomaly-card svg.ai-bar rect")).length === 4, "four bars");
        assert((await page.$$(".ai-anomaly-card .ai-sector-bars li")).length === 3, "three sector rows");
        await page.waitForSelector(".ai-deep-card");
        assert((await page.$$(".ai-deep-card details.ai-layer")).length === 8, "eight layers");
        await page.waitForSelector('.ai-price-alert-card:has-text("价格提醒已触发")');
        await page.waitForSelector(".ai-briefing-card");
        await page.waitForSelector(".ai-anomaly-panel");
        const order = await page.evaluate(() =>
          [...document.querySelector(".ai-list").children].map(
            (e) => e.className.split(" ")[0] + (e.classList.contains("user") ? ".user" : ""),
          ),
        );
        const a = order.indexOf("ai-anomaly-panel");
        const b = order.indexOf("ai-briefing-card");
        assert(a > 0 && b > a, `timeline ${order}`);
        await page.evaluate(() => document.querySelector(".ai-anomaly-card").scrollIntoView());
        await page.screenshot({ path: join(outDir, "ai-anomaly-card.png") });
        await page.click(".ai-deep-card details.ai-layer summary");
        await page.evaluate(() => document.querySelector(".ai-deep-card").scrollIntoView());
        await page.screenshot({ path: join(outDir, "ai-deep-analysis-card.png") });
        await page.click('.ai-anomaly-card summary:has-text("来源 · 东方财富")');
        await page.click(".ai-anomaly-card .ai-card-sources button");
        await waitFor(
          async () =>
            (await calls(page)).some(
              (c) => c.cmd === "plugin:opener|open_url" && c.args?.url === "https://quote.eastmoney.example/sh600519",
            ),
          "the opener",
        );
        await page.click('.ai-anomaly-card button:has-text("看资金明细")');
        await page.waitForFunction(() => document.querySelector(".ai-list")?.textContent?.includes("资金明细如下。"));
        const [chat] = requests(from, "POST", "/api/ai/chat");
        assert(chat.body.message === "贵州茅台今天主力资金明细", `follow-up ${JSON.stringify(chat.body)}`);
        assert(errors.length === 0, `page errors ${errors}`);
      },
    );
  });
}
