// The frame: boot, ticker page, launch-error page, start-up commands, analytics uploads, screenshots.
export default async function ({
  test,
  withPage,
  calls,
  waitFor,
  assert,
  site,
  backend,
  real,
  cloudUser,
  outDir,
  signedInStorage,
  join,
}) {
  await test("the main page boots into the frame", async () => {
    await withPage({}, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".app-frame");
      assert((await page.title()) === "Tidemark", "title");
      const labels = await page.$$eval(".icon-rail button", (bs) => bs.map((b) => b.getAttribute("aria-label")));
      assert(JSON.stringify(labels) === JSON.stringify(["行情", "AI 助手", "预警", "我的"]), `rail ${labels}`);
      assert((await page.getAttribute("html", "lang")) === "en", "document language");
      const font = await page.evaluate(async () => {
        await document.fonts.load('500 12px "JetBrains Mono"');
        return document.fonts.check('500 12px "JetBrains Mono"');
      });
      assert(font, "the embedded monospace font loads");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("the ticker page marks the document and shows its empty root", async () => {
    await withPage({ label: "ticker" }, async (page) => {
      await page.goto(`${site.url}/index.html?view=ticker`);
      await page.waitForSelector(".ticker-root");
      assert((await page.getAttribute("html", "data-view")) === "ticker", "data-view");
      assert((await page.$(".app-frame")) === null, "no frame in the ticker window");
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert(bg === "rgba(0, 0, 0, 0)", `transparent page, got ${bg}`);
      const cmds = (await calls(page)).map((c) => c.cmd);
      assert(!cmds.includes("set_window_alpha") && !cmds.includes("set_close_to_tray"), `ticker calls ${cmds}`);
    });
  });

  await test("an uncaught error shows the launch-error page with its message as text", async () => {
    await withPage({}, async (page) => {
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".app-frame");
      await page.evaluate(() =>
        setTimeout(() => {
          throw new Error('<img src=x onerror="window.__pwned=1"><b>boom</b>');
        }, 0),
      );
      await page.waitForSelector(".launch-error");
      assert((await page.textContent(".launch-error h1")) === "Tidemark启动失败", "heading");
      assert(
        (await page.textContent(".launch-error p")) === '<img src=x onerror="window.__pwned=1"><b>boom</b>',
        "message as text",
      );
      assert((await page.$(".launch-error img, .launch-error b")) === null, "no markup");
      assert(!(await page.evaluate(() => window.__pwned)), "no script ran");
      await page.screenshot({ path: join(outDir, "launch-error.png") });
    });
  });

  await test("signed out: opaque window, close button quits, the placeholder leads to the account view", async () => {
    await withPage(
      { storage: { tidewell_settings: JSON.stringify({ settingsVersion: 4, opacity: 40 }) } },
      async (page) => {
        await page.goto(`${site.url}/index.html`);
        await page.waitForSelector(".watchlist-empty.login");
        const cmds = await waitFor(async () => {
          const c = await calls(page);
          return c.some((x) => x.cmd === "set_close_to_tray") && c.some((x) => x.cmd === "set_window_alpha") && c;
        }, "the start-up commands");
        const find = (cmd) => cmds.filter((c) => c.cmd === cmd).map((c) => JSON.stringify(c.args));
        assert(
          JSON.stringify(find("set_window_alpha")) === JSON.stringify(['{"alpha":1}']),
          `alpha ${find("set_window_alpha")}`,
        );
        assert(
          JSON.stringify(find("set_close_to_tray")) === JSON.stringify(['{"enabled":false}']),
          `tray ${find("set_close_to_tray")}`,
        );
        assert((await page.getAttribute(".window-close", "title")) === "关闭并退出", "close title");
        await page.click(".watchlist-empty.login");
        await page.waitForSelector('.app-frame[data-shown-view="user"]');
        await page.click('[aria-label="预警"]');
        await page.waitForFunction(
          () => document.querySelector(".auth-message")?.textContent === "请先登录。登录后可设置价格提醒。",
        );
      },
    );
  });

  await test("analytics upload in batches of the event envelope, with a bearer only when signed in", async () => {
    for (const signedIn of [false, true]) {
      const before = backend.requests.length;
      await withPage({ storage: signedIn ? signedInStorage : {} }, async (page) => {
        await page.goto(`${site.url}/index.html`);
        await page.waitForSelector(signedIn ? ".market-view .watchlist-empty.default" : ".watchlist-empty.login");
        // The start-up flush sends what start-up queued; the page view follows in the next batch 5 s later.
        const uploads = await waitFor(
          () => {
            const u = backend.requests.slice(before).filter((r) => r.path === "/api/analytics/collect");
            return u.some((r) => r.body.events.some((e) => e.event === "page_view")) && u;
          },
          "the analytics uploads",
          15000,
        );
        const upload = uploads[0];
        assert(
          uploads.every((u) => Array.isArray(u.body?.events) && Object.keys(u.body).join() === "events"),
          "body {events}",
        );
        const names = uploads.map((u) => u.body.events.map((e) => e.event).join("+"));
        assert(names[0] === "app_open+session_start", `first batch ${names}`);
        assert(
          uploads.every((u) => u.authorization === upload.authorization),
          "same authorization on every batch",
        );
        const events = uploads.flatMap((u) => u.body.events);
        for (const e of events) {
          const keys = Object.keys(e).join(",");
          assert(
            keys === (signedIn ? "event,ts,anon_id,session_id,user_id,props" : "event,ts,anon_id,session_id,props"),
            `keys ${keys}`,
          );
          assert(!Number.isNaN(Date.parse(e.ts)), "ts");
          assert(e.props.platform === "linux" && e.props.schema_ver === 1, `props ${JSON.stringify(e.props)}`);
          assert(["dev", "1.8.6"].includes(e.props.app_version), "app version");
        }
        assert(events[0].props.is_cold_start === true, "app_open props");
        const view = events.find((e) => e.event === "page_view");
        assert(view.props.page === "market", "page_view page");
        if (signedIn) {
          assert(upload.authorization === "Bearer tok-e2e", `authorization ${upload.authorization}`);
          assert(
            events.every((e) => e.user_id === "u-e2e"),
            "user id",
          );
          const alpha = (await calls(page)).filter((c) => c.cmd === "set_window_alpha").map((c) => c.args.alpha);
          assert(alpha.at(-1) === 0.8, `stored opacity applied, got ${alpha}`);
          const stored = await page.evaluate(() => localStorage.getItem("tidewell_auth_v1"));
          assert(!stored.includes("tok-e2e"), "the token stays out of web storage");
        } else {
          assert(upload.authorization === null, `no authorization, got ${upload.authorization}`);
        }
      });
    }
  });

  // The secret store answers only once the test lets it.
  const HELD_SECRET = `(function () {
    var release;
    var held = new Promise(function (r) { release = r; });
    window.__releaseSecret = function () { release(); };
    window.__E2E_SHELL__.handle("plugin:secret|get", function (a) {
      return held.then(function () { return JSON.parse(localStorage.getItem("__e2e_secrets") || "{}")[a.key] || null; });
    });
  })();`;
  await test("the frame paints before the stored token is read; the market view says it is loading, then fills in with the known account only", async () => {
    const user = await cloudUser();
    for (const [name, storage, selector] of [
      ["signed-out", {}, ".watchlist-empty.login"],
      ["signed-in", user.storage, ".market-view .watchlist-empty.default"],
    ]) {
      await withPage({ storage, shell: HELD_SECRET, api: real }, async (page, errors) => {
        await page.addInitScript(() => {
          window.__seen = [];
          new MutationObserver(() => {
            const kind = document.querySelector(".watchlist-empty.login")
              ? "login"
              : document.querySelector(".stock-list")
                ? "rows"
                : null;
            if (kind && window.__seen.at(-1) !== kind) window.__seen.push(kind);
          }).observe(document, { childList: true, subtree: true });
        });
        await page.goto(`${site.url}/index.html`);
        await page.waitForSelector(".app-frame .icon-rail");
        await page.waitForTimeout(300);
        const before = await page.$eval(".market-view", (el) => [el.childElementCount, el.textContent.trim()]);
        assert(
          JSON.stringify(before) === JSON.stringify([1, "加载中..."]),
          `${name}: the market view only says it is loading before the token, got ${before}`,
        );
        await page.screenshot({ path: join(outDir, `first-render-${name}.png`) });
        await page.evaluate(() => window.__releaseSecret());
        await page.waitForSelector(selector);
        const seen = await page.evaluate(() => window.__seen);
        assert(
          JSON.stringify(seen) === JSON.stringify(name === "signed-out" ? ["login"] : []),
          `${name}: shown on the way ${seen}`,
        );
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    }
  });

  await test("screenshots of the frame in light and dark", async () => {
    const user = await cloudUser();
    for (const colorScheme of ["light", "dark"]) {
      for (const [name, storage] of [
        ["signed-out", {}],
        ["signed-in", user.storage],
      ]) {
        await withPage({ storage, colorScheme, api: real }, async (page) => {
          await page.goto(`${site.url}/index.html`);
          await page.waitForSelector(
            name === "signed-in" ? ".market-view .watchlist-empty.default" : ".watchlist-empty.login",
          );
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(outDir, `frame-${name}-${colorScheme}.png`) });
        });
      }
    }
  });
}
