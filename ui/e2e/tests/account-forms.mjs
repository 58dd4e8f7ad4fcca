import { clickCountdown } from "../countdown.mjs";

// The account forms across leaving the view: the resend wait, the number and the sign-in method; a required phone
// binding that holds against the rail; the sign-in form with an error at the small window sizes, in the fonts of a
// Chinese desktop; a sign-in under way on a slow backend across leaving the view.
export default async function ({ test, withPage, waitFor, assert, site, backend, outDir, join }) {
  const shownView = (page) => page.getAttribute(".app-frame", "data-shown-view");
  const codeButton = (page) => page.textContent(".auth-code-button");
  const rail = (page, label) => page.click(`.rail-button[aria-label="${label}"]`);

  await test("account forms: the SMS wait, the number and the method survive leaving 我的", async () => {
    backend.state.data.accounts = {
      13800007777: { password: "secret1", user: { id: "u-sms", phone: "13800007777", email: null } },
    };
    backend.state.data.smsSent = [];
    await withPage({}, async (page, errors) => {
      await page.clock.install();
      await page.goto(`${site.url}/index.html`);
      await rail(page, "我的");
      await page.click('.auth-tab:has-text("验证码登录")');
      await page.fill('input[name="phone"]', "13800007777");
      const waitShows = await clickCountdown(page, ".auth-code-button", waitFor);
      await rail(page, "行情");
      await waitFor(async () => (await shownView(page)) === "market", "the market view");
      await page.clock.runFor(3000);
      await rail(page, "我的");
      await page.waitForSelector(".auth-form");
      assert(
        (await page.getAttribute('.auth-tab:has-text("验证码登录")', "aria-selected")) === "true",
        "the SMS method is still chosen",
      );
      assert((await page.inputValue('input[name="phone"]')) === "13800007777", "the number is still there");
      await waitFor(() => waitShows(57), "the wait went on while away");
      assert(await page.isDisabled(".auth-code-button"), "the code button still waits");
      // Away and back once more, and the rest of the minute.
      await rail(page, "行情");
      await page.clock.runFor(20000);
      await rail(page, "我的");
      await waitFor(() => waitShows(37), "37 s left at most");
      await page.clock.runFor(37000);
      await waitFor(async () => (await codeButton(page)) === "获取验证码", "the wait over");
      assert(backend.state.data.smsSent.length === 1, `codes sent ${JSON.stringify(backend.state.data.smsSent)}`);
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("account forms: a required binding holds against the rail, and its resend wait holds across a new sign-in", async () => {
    backend.state.data.accounts = {
      13700008888: {
        password: "legacy1",
        needsBinding: true,
        user: { id: "u-bind", phone: null, email: "bind@example.com" },
      },
    };
    backend.state.data.smsSent = [];
    await withPage({}, async (page, errors) => {
      await page.clock.install();
      await page.goto(`${site.url}/index.html`);
      await rail(page, "我的");
      await page.fill('input[name="phone"]', "13700008888");
      await page.fill('input[name="password"]', "legacy1");
      await page.click('button[type="submit"]');
      await page.waitForSelector(".binding-form");
      const from = backend.requests.length;
      for (const label of ["行情", "AI 助手", "预警"]) {
        await rail(page, label);
        await page.clock.runFor(300);
        assert((await shownView(page)) === "user", `${label}: the account view stays`);
        assert((await page.$(".binding-form")) !== null, `${label}: the binding form stays`);
      }
      // This account's own calls: a page of an earlier test may still be closing against the same backend.
      const ai = backend.requests
        .slice(from)
        .filter((r) => r.path.startsWith("/api/ai/") && (r.authorization ?? "").startsWith("Bearer tok-u-bind-"));
      assert(ai.length === 0, `AI calls for the unbound account: ${ai.map((r) => r.path)}`);

      await page.fill('.binding-form input[name="phone"]', "13700009999");
      const bindWaitShows = await clickCountdown(page, ".auth-code-button", waitFor);
      await page.click(".binding-signout");
      await page.waitForSelector(".auth-form:not(.binding-form)");
      await page.clock.runFor(5000);
      await page.fill('input[name="phone"]', "13700008888");
      await page.fill('input[name="password"]', "legacy1");
      await page.click('button[type="submit"]');
      await page.waitForSelector(".binding-form");
      await waitFor(() => bindWaitShows(55), "the bind wait went on");
      assert(await page.isDisabled(".auth-code-button"), "the bind code button still waits");
      assert(
        backend.state.data.smsSent.filter((s) => s.scene === "bind").length === 1,
        `codes sent ${JSON.stringify(backend.state.data.smsSent)}`,
      );
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  for (const viewport of [
    { width: 400, height: 300 },
    { width: 300, height: 220 },
  ]) {
    await test(`account forms: at ${viewport.width} x ${viewport.height} a sign-in error leaves the help row clear of the footer, whose links keep their line`, async () => {
      backend.state.data.accounts = {};
      await withPage({ viewport, lang: "zh_CN.UTF-8" }, async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await rail(page, "我的");
        await page.fill('input[name="phone"]', "13800005555");
        await page.fill('input[name="password"]', "wrong-1");
        await page.click('button[type="submit"]');
        await page.waitForSelector(".auth-message.error");
        await page.mouse.move(viewport.width - 1, 40);
        await page.screenshot({ path: join(outDir, `account-signin-error-${viewport.width}x${viewport.height}.png`) });
        const layout = await page.evaluate(() => {
          const box = (e) => e.getBoundingClientRect();
          const body = document.querySelector(".user-panel-body");
          const footer = document.querySelector(".user-panel-footer");
          const item = (e) => ({
            text: e.textContent,
            top: Math.round(box(e).top),
            lines: e.getClientRects().length,
            height: box(e).height,
            right: box(e).right,
          });
          return {
            help: box(document.querySelector(".auth-help")).bottom,
            bodyBottom: box(body).bottom,
            footerTop: box(footer).top,
            legal: [...footer.querySelectorAll(".footer-legal button")].map(item),
            all: [...footer.querySelectorAll("button, .footer-version")].map(item),
            version: footer.querySelector(".footer-version").textContent,
            width: window.innerWidth,
          };
        });
        const oneLine = (items) =>
          new Set(items.map((l) => l.top)).size === 1 &&
          items.every((l) => l.lines === 1 && l.height < 20 && l.right <= layout.width);
        assert(layout.version === "Tidemark v1.8.6", `version ${layout.version}`);
        assert(layout.legal.length === 3 && oneLine(layout.legal), `legal links ${JSON.stringify(layout.legal)}`);
        // From 400 px on, the whole footer is one line.
        if (viewport.width >= 400) assert(oneLine(layout.all), `footer ${JSON.stringify(layout.all)}`);
        if (viewport.height >= 300)
          assert(
            layout.help <= layout.bodyBottom && layout.help <= layout.footerTop,
            `help row ${layout.help} under the footer at ${layout.footerTop}`,
          );
        // Wherever it sits, the row can be scrolled into full view above the footer.
        await page.evaluate(() => document.querySelector(".auth-help").scrollIntoView({ block: "end" }));
        const help = await page.$eval(".auth-help", (e) => e.getBoundingClientRect().bottom);
        const footerTop = await page.$eval(".user-panel-footer", (e) => e.getBoundingClientRect().top);
        assert(help <= footerTop + 0.5, `the help row scrolls clear: ${help} / ${footerTop}`);
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    });
  }

  for (const viewport of [
    { width: 300, height: 220 },
    { width: 400, height: 300 },
  ]) {
    await test(`account forms: the account page at ${viewport.width} x ${viewport.height}`, async () => {
      backend.state.data.accounts = {
        13800006060: { password: "secret1", user: { id: "u-shot", phone: "13800006060", email: null } },
      };
      await withPage({ viewport, lang: "zh_CN.UTF-8" }, async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await rail(page, "我的");
        await page.waitForSelector(".auth-form");
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(outDir, `account-signin-${viewport.width}x${viewport.height}.png`) });
        await page.fill('input[name="phone"]', "13800006060");
        await page.fill('input[name="password"]', "secret1");
        await page.click('button[type="submit"]');
        await waitFor(async () => (await shownView(page)) === "market", "the market view after the sign-in");
        await rail(page, "我的");
        await page.waitForSelector(".account-page");
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(outDir, `account-page-${viewport.width}x${viewport.height}.png`) });
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    });
  }

  await test("account forms: a sign-in under way on a slow backend stays under way across leaving 我的, and is sent once", async () => {
    backend.state.data.accounts = {
      13800006666: { password: "secret1", user: { id: "u-slow", phone: "13800006666", email: null } },
    };
    backend.state.data.loginDelayMs = 2500;
    const logins = () => backend.state.requests.filter((r) => r.path === "/api/auth/login").length;
    const before = logins();
    try {
      await withPage({}, async (page, errors) => {
        await page.goto(`${site.url}/index.html`);
        await rail(page, "我的");
        await page.fill('input[name="phone"]', "13800006666");
        await page.fill('input[name="password"]', "secret1");
        await page.click(".auth-submit");
        await waitFor(async () => (await page.textContent(".auth-submit")).includes("处理中"), "the form busy");
        await rail(page, "行情");
        await waitFor(async () => (await shownView(page)) === "market", "the market view");
        await rail(page, "我的");
        await page.waitForSelector(".auth-form");
        assert((await page.textContent(".auth-submit")).includes("处理中"), "still busy when shown again");
        assert(await page.isDisabled(".auth-submit"), "the submit refuses a second press");
        await page.press('input[name="password"]', "Enter").catch(() => undefined);
        // The sign-in ends: the form returns to the market view signed in.
        await waitFor(async () => (await shownView(page)) === "market", "back on the market view once signed in");
        await waitFor(async () => (await page.$(".watchlist-empty.login")) === null, "signed in");
        assert(logins() - before === 1, `sign-ins sent: ${logins() - before}`);
        assert(errors.length === 0, `page errors: ${errors}`);
      });
    } finally {
      backend.state.data.loginDelayMs = 0;
    }
  });
}
