// The ticker window: the main page shows and hides it with the account and the watchlist, and feeds it through
// "ticker:data"; the ticker page (a second page of the same context, the window "ticker") rotates its chip and sizes
// its window. Quotes come from e2e/fakes/market.js; the account and its cloud list are the real backend's.
const CODES = ["600519", "601318", "600036", "000858", "000001"];
const entryOf = (code, order) => {
  const market = code.startsWith("6") ? "sh" : "sz";
  return { market, symbol: code, instrumentType: "stock", currency: "CNY", code, pinned: false, order };
};

export default async function ({ test, withPage, calls, waitFor, assert, site, real, cloudUser, outDir, join }) {
  const tickerCalls = async (page) =>
    (await calls(page)).filter((c) => c.cmd === "set_ticker_window").map((c) => c.args);
  const dataSent = async (page) =>
    (await calls(page))
      .filter((c) => c.cmd === "plugin:event|emit_to" && c.args.event === "ticker:data")
      .map((c) => c.args);

  await test("ticker: hidden while the account loads, shown once signed in, fed after its ready, rotating and sized; hidden on sign-out", async () => {
    const user = await cloudUser(CODES.map(entryOf));
    await withPage({ storage: user.storage, api: real }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await waitFor(async () => (await page.$$(".stock-row")).length === CODES.length, "the cloud list");
      await waitFor(async () => (await tickerCalls(page)).at(-1)?.visible, "the ticker window shown");
      const shown = await tickerCalls(page);
      assert(
        JSON.stringify(shown[0]) === JSON.stringify({ visible: false, x: null, y: null }),
        `first a hide, got ${JSON.stringify(shown)}`,
      );
      assert(
        JSON.stringify(shown.at(-1)) === JSON.stringify({ visible: true, x: null, y: null }),
        `then a show, got ${JSON.stringify(shown)}`,
      );
      const before = (await dataSent(page)).length;

      // The ticker window's page, on a clock of its own.
      const ticker = await page.context().newPage();
      ticker.on("pageerror", (e) => errors.push(e));
      // The window opens 120 x 24; room to the right for a wider chip.
      await ticker.setViewportSize({ width: 240, height: 24 });
      await ticker.clock.install({ time: new Date("2026-03-04T10:00:00+08:00") });
      await ticker.clock.pauseAt(new Date("2026-03-04T10:00:01+08:00"));
      await ticker.goto(`${site.url}/index.html?view=ticker`);
      await ticker.waitForSelector(".ticker-chip");
      const own = await calls(ticker);
      const listenAt = own.findIndex((c) => c.cmd === "plugin:event|listen" && c.args.event === "ticker:data");
      const readyAt = own.findIndex((c) => c.cmd === "plugin:event|emit" && c.args.event === "ticker:ready");
      assert(listenAt >= 0 && readyAt > listenAt, `listen, then ready: ${JSON.stringify(own.map((c) => c.cmd))}`);
      const sent = await dataSent(page);
      assert(sent.length === before + 1, `one data answer to the ready, got ${sent.length - before}`);
      assert(
        sent.at(-1).target === "ticker" && sent.at(-1).payload.intervalMs === 3000,
        `data ${JSON.stringify(sent.at(-1))}`,
      );
      assert(
        sent
          .at(-1)
          .payload.stocks.map((s) => s.code)
          .join() === CODES.join(),
        "the five rows in order",
      );

      const line = () => ticker.textContent(".ticker-line");
      const code = () => ticker.getAttribute(".ticker-line", "data-code");
      const chipWidth = () => ticker.$eval(".ticker-chip", (el) => Math.ceil(el.getBoundingClientRect().width));
      const sizes = async () =>
        (await calls(ticker)).filter((c) => c.cmd === "plugin:window|set_size").map((c) => c.args.value);
      const firstText = await line();
      assert(/^\S -?\d+\.\d{2}%$/.test(firstText), `ticker text ${firstText}`);
      const first = await code();
      assert(first === CODES[0], `first item ${first}`);
      assert((await ticker.getAttribute(".ticker-chip", "title")) === "Tidemark · 按住可拖动", "tooltip");
      await waitFor(async () => (await sizes()).length > 0, "the window sized to the chip");
      const width = await chipWidth();
      assert(width > 0 && width < 200, `chip width ${width}`);
      assert(
        JSON.stringify((await sizes()).at(-1)) === JSON.stringify({ type: "Logical", width, height: 24 }),
        `size ${JSON.stringify(await sizes())}`,
      );
      // The line's opacity and vertical offset as drawn.
      const look = () =>
        ticker.$eval(".ticker-line", (el) => {
          const s = getComputedStyle(el);
          return [Number(s.opacity), Math.round(new DOMMatrix(s.transform).f * 10) / 10];
        });
      const looks = async (want, what) => {
        const got = await look();
        assert(
          JSON.stringify(got) === JSON.stringify(want),
          `${what}: ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`,
        );
      };
      // The first line slides in too, and rests 224 ms later.
      await looks([0.16, 11.8], "the first line entering");
      await ticker.clock.runFor(224);
      await looks([1, 0], "the first line at rest");
      await ticker.screenshot({
        path: join(outDir, "ticker.png"),
        animations: "disabled",
        omitBackground: true,
        clip: { x: 0, y: 0, width, height: 24 },
      });

      // Rotation: 3 s on the first, the exit through its samples, and the next 320 ms later; the window sized again.
      await ticker.clock.runFor(2766);
      assert((await code()) === first && !(await ticker.$(".ticker-line.leaving")), "still the first before 3 s");
      await ticker.clock.runFor(10);
      await waitFor(() => ticker.$(".ticker-line.leaving"), "the first line leaving");
      await looks([0.84, -2.2], "the exit's first sample");
      await ticker.clock.runFor(160);
      await looks([0.04, -13.5], "the exit's sixth sample");
      await ticker.clock.runFor(64);
      await looks([0, -14], "the exit's end");
      await ticker.clock.runFor(96);
      await waitFor(async () => (await code()) === CODES[1], "the second line");
      await looks([0.16, 11.8], "the second line entering");
      await ticker.clock.runFor(224);
      await looks([1, 0], "the second line at rest");
      await waitFor(
        async () =>
          JSON.stringify((await sizes()).at(-1)) ===
          JSON.stringify({ type: "Logical", width: await chipWidth(), height: 24 }),
        "sized to the second chip",
      );
      await ticker.screenshot({
        path: join(outDir, "ticker-second.png"),
        animations: "disabled",
        omitBackground: true,
        clip: { x: 0, y: 0, width: await chipWidth(), height: 24 },
      });

      // The session ends (it expired): the list becomes empty and the window is hidden, the ticker setting still on.
      await page.evaluate(() => {
        const s = JSON.parse(localStorage.getItem("tidewell_auth_v1"));
        localStorage.setItem("tidewell_auth_v1", JSON.stringify({ ...s, expires_at: 1 }));
      });
      await page.click('[aria-label="预警"]');
      await waitFor(
        async () =>
          JSON.stringify((await tickerCalls(page)).at(-1)) === JSON.stringify({ visible: false, x: null, y: null }),
        "the hide on sign-out",
      );
      await page.waitForSelector(".watchlist-empty.login, .auth-form");
      const settings = JSON.parse((await page.evaluate(() => localStorage.getItem("tidewell_settings"))) ?? "{}");
      assert(settings.tickerEnabled !== false, "the ticker setting stays on");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("ticker: the chip is 20 px high inside its 24 px window, translucent, its 11 px text dimmed until hovered; the window takes its width", async () => {
    const user = await cloudUser(CODES.slice(0, 1).map(entryOf));
    await withPage({ storage: user.storage, api: real }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await waitFor(async () => (await page.$$(".stock-row")).length === 1, "the cloud list");
      const ticker = await page.context().newPage();
      ticker.on("pageerror", (e) => errors.push(e));
      await ticker.setViewportSize({ width: 240, height: 24 });
      await ticker.goto(`${site.url}/index.html?view=ticker`);
      await ticker.waitForSelector(".ticker-line");
      await ticker.evaluate(() => document.fonts.ready);
      const look = () =>
        ticker.evaluate(() => {
          const chip = document.querySelector(".ticker-chip");
          const c = getComputedStyle(chip);
          const line = getComputedStyle(document.querySelector(".ticker-line"));
          const viewport = getComputedStyle(document.querySelector(".ticker-viewport"));
          const r = chip.getBoundingClientRect();
          return {
            top: r.top,
            bottom: r.bottom,
            width: Math.ceil(r.width),
            height: r.height,
            background: c.backgroundColor,
            border: `${c.borderTopWidth} ${c.borderTopColor}`,
            radius: c.borderTopLeftRadius,
            font: `${line.fontSize}/${line.lineHeight}`,
            textOpacity: Number(viewport.opacity) * Number(line.opacity),
            resting: document.querySelector(".ticker-line").style.opacity === "",
          };
        });
      // The line at the end of its slide in.
      const rest = await waitFor(async () => {
        const l = await look();
        return l.resting && l;
      }, "the line at rest");
      const want = {
        height: 20,
        background: "rgba(30, 30, 30, 0.55)",
        border: "1px rgba(255, 255, 255, 0.06)",
        radius: "5px",
        font: "11px/14px",
        textOpacity: 0.55,
      };
      for (const [k, v] of Object.entries(want))
        assert(rest[k] === v, `${k}: ${rest[k]}, expected ${v} (${JSON.stringify(rest)})`);
      assert(rest.top >= 0 && rest.bottom <= 24, `the chip inside the window: ${rest.top}..${rest.bottom}`);
      const sizes = async () =>
        (await calls(ticker)).filter((c) => c.cmd === "plugin:window|set_size").map((c) => c.args.value);
      await waitFor(
        async () =>
          JSON.stringify((await sizes()).at(-1)) === JSON.stringify({ type: "Logical", width: rest.width, height: 24 }),
        `the window ${rest.width} x 24: ${JSON.stringify(await sizes())}`,
      );
      await ticker.screenshot({
        path: join(outDir, "ticker-look.png"),
        animations: "disabled",
        omitBackground: true,
        clip: { x: 0, y: 0, width: rest.width, height: 24 },
      });
      await ticker.hover(".ticker-chip");
      await waitFor(
        async () => {
          const hovered = await look();
          return hovered.textOpacity === 1 && hovered.background === "rgba(30, 30, 30, 0.9)";
        },
        "the hovered look",
        3000,
      ).catch(async () => assert(false, `hovered ${JSON.stringify(await look())}`));
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("ticker: a stored position comes back to set_ticker_window, and a moved ticker stores its logical position", async () => {
    const user = await cloudUser(CODES.slice(0, 1).map(entryOf));
    const storage = { ...user.storage, tidewell_ticker_pos: JSON.stringify({ x: 640, y: 900 }) };
    await withPage({ storage, api: real, shell: "window.__E2E_DESKTOP__ = { scale: 2 };" }, async (page) => {
      await page.goto(`${site.url}/index.html`);
      await waitFor(async () => (await page.$$(".stock-row")).length === 1, "the cloud list");
      await waitFor(async () => (await tickerCalls(page)).at(-1)?.visible, "the ticker window shown");
      assert(
        JSON.stringify((await tickerCalls(page)).at(-1)) === JSON.stringify({ visible: true, x: 640, y: 900 }),
        `the stored position, got ${JSON.stringify(await tickerCalls(page))}`,
      );
      const ticker = await page.context().newPage();
      await ticker.goto(`${site.url}/index.html?view=ticker`);
      await ticker.waitForSelector(".ticker-chip");
      // One item: no rotation; the shell reports a move in physical pixels.
      await ticker.evaluate(() => window.__E2E_SHELL__.emit("window:moved", { x: 500, y: 1700 }));
      await waitFor(
        async () =>
          (await page.evaluate(() => localStorage.getItem("tidewell_ticker_pos"))) ===
          JSON.stringify({ x: 250, y: 850 }),
        "the stored logical position",
      );
      await ticker.waitForTimeout(3500);
      assert(!(await ticker.$(".ticker-line.leaving")), "one item never rotates");
    });
  });
}
