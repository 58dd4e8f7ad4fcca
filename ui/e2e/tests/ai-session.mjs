// The AI view against a session that ends under it (a 401 from the chat or the history), earlier history loaded
// with scroll anchoring off (as the program's engine has none), the disclaimer's button and the anomaly card's
// change at a narrow window; screenshots of the view with its disclaimer at the smallest window sizes.
const ev = (value) => `data: ${JSON.stringify(value)}\n\n`;
const hist = (id, role, content, at) => ({ id, role, content, status: "done", created_at: at });
const PROMPT = "请先登录。登录后可使用 AI 助手。";

export default async function ({ test, withPage, waitFor, assert, site, backend, outDir, signedInStorage, join }) {
  const acked = { ...signedInStorage, "tidewell_ai_disclaimer_ack_v1:u-e2e": "1" };
  const shownView = (page) => page.getAttribute(".app-frame", "data-shown-view");
  const openAi = async (page) => {
    await page.click('.rail-button[aria-label="AI 助手"]');
    await page.waitForSelector(".ai-panel");
  };
  // The session's token stops being accepted by the backend (revoked elsewhere) while the page runs.
  const revoke = () => {
    const user = backend.state.users.get("tok-e2e");
    backend.state.users.delete("tok-e2e");
    return () => backend.state.users.set("tok-e2e", user);
  };
  const promptShown = async (page) => {
    await waitFor(async () => (await shownView(page)) === "user", "the account view");
    await page.waitForSelector(".auth-form");
    const text = await page.textContent(".auth-message");
    assert(text === PROMPT, `prompt ${text}`);
  };

  await test("ai session: a 401 from the chat opens the sign-in view with the AI prompt", async () => {
    backend.state.data.ai = {
      chat: [{ chunks: [ev({ done: true, id: 1, status: "done", content: "x" })] }],
      history: [],
    };
    await withPage({ storage: acked }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".navbar");
      await openAi(page);
      await page.waitForSelector(".ai-welcome");
      const restore = revoke();
      try {
        await page.fill(".ai-composer textarea", "今天市场怎么样");
        await page.press(".ai-composer textarea", "Enter");
        await promptShown(page);
      } finally {
        restore();
      }
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("ai session: a 401 from the history opens the sign-in view with the AI prompt", async () => {
    backend.state.data.ai = { history: [hist(1, "user", "你好", "2026-03-01T01:00:00Z")] };
    await withPage({ storage: acked }, async (page, errors) => {
      const from = backend.requests.length;
      await page.goto(`${site.url}/index.html`);
      // The start-up calls first, so that only the AI view's calls meet the revoked token.
      const seen = (path) => backend.requests.slice(from).some((r) => r.path === path);
      await waitFor(
        async () => ["/api/auth/activity", "/api/anomaly/alerts", "/api/messages/unread-count"].every(seen),
        "the start-up calls",
      );
      await page.waitForTimeout(500);
      const restore = revoke();
      try {
        await page.click('.rail-button[aria-label="AI 助手"]');
        await waitFor(async () => seen("/api/ai/history"), "the history call");
        await promptShown(page);
      } finally {
        restore();
      }
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  await test("ai session: earlier history keeps the same message in view without scroll anchoring", async () => {
    const at = (i) => new Date(Date.UTC(2026, 2, 1, 1, i)).toISOString();
    const page20 = (from) =>
      Array.from({ length: 20 }, (_, i) =>
        hist(from + i, i % 2 ? "assistant" : "user", `第 ${from + i} 条消息`, at(from + i)),
      );
    backend.state.data.ai = {
      historyPages: { latest: { messages: page20(21), has_more: true }, 21: { messages: page20(1), has_more: false } },
      historyDelayMs: 400,
    };
    await withPage({ storage: acked }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await openAi(page);
      await page.addStyleTag({ content: ".ai-list { overflow-anchor: none !important; }" });
      await page.waitForFunction(() => document.querySelectorAll(".ai-message").length === 20);
      await page.waitForSelector(".ai-spinner", { state: "detached" });
      // The offset of the message from the top of the list's view; null when it is not there.
      const offsetOf = (text) =>
        page.evaluate((t) => {
          const list = document.querySelector(".ai-list");
          const m = [...list.querySelectorAll(".ai-message")].find((e) => e.textContent.includes(t));
          return m ? m.getBoundingClientRect().top - list.getBoundingClientRect().top : null;
        }, text);
      await page.evaluate(() => {
        document.querySelector(".ai-list").scrollTop = 0;
      });
      await page.waitForSelector(".ai-spinner");
      const before = await offsetOf("第 21 条消息");
      await page.waitForFunction(() => document.querySelectorAll(".ai-message").length === 40);
      await page.waitForSelector(".ai-spinner", { state: "detached" });
      await page.waitForTimeout(100);
      const after = await offsetOf("第 21 条消息");
      assert(before !== null && Math.abs(after - before) <= 30, `message 21 moved from ${before} to ${after}`);
      await page.screenshot({ path: join(outDir, "ai-earlier-history.png") });
      assert(errors.length === 0, `page errors ${errors}`);
    });
  });

  for (const viewport of [
    { width: 300, height: 220 },
    { width: 400, height: 300 },
  ]) {
    await test(`ai session: the disclaimer at ${viewport.width} x ${viewport.height} has a framed button that fits`, async () => {
      backend.state.data.ai = { history: [] };
      await withPage({ storage: signedInStorage, viewport, lang: "zh_CN.UTF-8" }, async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await openAi(page);
        await page.waitForSelector('[role="dialog"]:has-text("使用前请知悉")');
        const look = await page.$eval(".ai-disclaimer-dialog button", (b) => {
          const s = getComputedStyle(b);
          const r = b.getBoundingClientRect();
          const d = b.closest('[role="dialog"]').getBoundingClientRect();
          return {
            border: parseFloat(s.borderTopWidth),
            background: s.backgroundColor,
            padding: parseFloat(s.paddingLeft),
            inside:
              r.left >= d.left &&
              r.right <= d.right &&
              r.bottom <= Math.min(d.bottom, window.innerHeight) &&
              r.top >= 0,
          };
        });
        assert(
          look.border >= 1 && look.background !== "rgba(0, 0, 0, 0)" && look.padding > 0,
          `button ${JSON.stringify(look)}`,
        );
        assert(look.inside, "the button is inside the dialog and the window");
        // Off the rail, whose hover label would sit over the dialog in the picture.
        await page.mouse.move(viewport.width - 4, viewport.height / 2);
        await page.waitForTimeout(200);
        await page.screenshot({ path: join(outDir, `ai-disclaimer-${viewport.width}x${viewport.height}.png`) });
        await page.click('button:has-text("我知道了")');
        await page.waitForSelector('[role="dialog"]', { state: "detached" });
        await page.screenshot({ path: join(outDir, `ai-view-${viewport.width}x${viewport.height}.png`) });
        assert(errors.length === 0, `page errors ${errors}`);
      });
    });
  }

  await test("ai session: the anomaly card's price and change never break inside, at a 460 px window", async () => {
    const card = {
      kind: "stock_anomaly",
      version: 1,
      asOf: "2026-03-04 10:00",
      dataDate: "2026-03-04",
      conclusion: "放量上涨。",
      stock: { code: "600519", market: "sh", name: "贵州茅台", price: 1688.5, changePercent: 2.5, isStale: true },
      points: ["price", "sector", "fund_flow", "news", "dragon_tiger"].map((dimension) => ({
        dimension,
        label: dimension,
        text: "变化明显。",
        sentiment: "positive",
        numbers: [],
        chartData: null,
      })),
      sources: [],
      followUps: [],
    };
    backend.state.data.ai = {
      history: [
        hist(1, "user", "茅台为什么涨", "2026-03-04T02:00:00Z"),
        hist(2, "assistant", JSON.stringify(card), "2026-03-04T02:00:05Z"),
      ],
    };
    await withPage(
      { storage: acked, viewport: { width: 460, height: 500 }, lang: "zh_CN.UTF-8" },
      async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await openAi(page);
        await page.waitForSelector(".ai-anomaly-card .ai-change");
        const change = () =>
          page.$eval(".ai-anomaly-card .ai-change", (e) => ({
            text: e.textContent,
            lines: e.getClientRects().length,
            height: Math.round(e.getBoundingClientRect().height),
          }));
        const first = await change();
        assert(first.text === "+2.50%" && first.lines === 1, `change ${JSON.stringify(first)}`);
        // The header may wrap between its parts, never inside the price or the change, however narrow the line it
        // gets (here a header squeezed to 40 px).
        await page.addStyleTag({ content: ".ai-anomaly-card header { width: 40px; }" });
        const squeezed = await change();
        const quote = await page.$eval(".ai-anomaly-card .ai-quote", (e) => e.getClientRects().length);
        assert(
          squeezed.lines === 1 && squeezed.height <= first.height && quote === 1,
          `squeezed change ${JSON.stringify(squeezed)}, price lines ${quote}`,
        );
        await page.screenshot({ path: join(outDir, "ai-anomaly-card-squeezed.png") });
        assert(errors.length === 0, `page errors ${errors}`);
      },
    );
  });
}
