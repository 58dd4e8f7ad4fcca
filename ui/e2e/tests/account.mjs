import { clickCountdown } from "../countdown.mjs";

// The account view: sign-in, SMS registration, the forced phone binding, sign-out, the legal and QR dialogs. Sign-in
// and registration run against the real backend (its codes read from the SMS gateway it posts them to); the forced
// binding needs an account without a phone, which only the fake backend has.
export default async function ({ test, withPage, apiLog, waitFor, assert, site, backend, real, outDir, join }) {
  const authRequests = (log, from) =>
    log
      .slice(from)
      .filter((r) => r.path.startsWith("/api/auth/") && r.method === "POST" && r.path !== "/api/auth/activity");
  const shownView = (page) => page.getAttribute(".app-frame", "data-shown-view");
  const message = (page) => page.textContent(".auth-message").catch(() => null);
  // Every element of the selector shows its text whole: nothing cut off at its own box or the window's.
  const unclipped = (page, selector) =>
    page.$$eval(selector, (els) =>
      els
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return el.scrollWidth > el.clientWidth + 1 || r.right > window.innerWidth + 0.5 || r.left < -0.5;
        })
        .map((el) => el.textContent),
    );

  await test("account: a signed-out AI click shows the form with its prompt; a password sign-in returns to the market", async () => {
    await real.register("13800002222", "secret1");
    await withPage({ api: real }, async (page, errors) => {
      const log = apiLog(page);
      await page.goto(`${site.url}/index.html`);
      await page.waitForSelector(".watchlist-empty.login");
      await page.click('[aria-label="AI 助手"]');
      await page.waitForSelector(".auth-form");
      assert((await message(page)) === "请先登录。登录后可使用 AI 助手。", `prompt ${await message(page)}`);
      assert(
        (await page.evaluate(() => document.activeElement?.getAttribute("name"))) === "phone",
        "the phone field has the focus",
      );
      const placeholders = await page.$$eval(".auth-form input", (els) => els.map((e) => e.placeholder));
      assert(
        JSON.stringify(placeholders) === JSON.stringify(["11 位手机号", "密码（至少 6 位）"]),
        `fields ${placeholders}`,
      );
      assert(
        (await page.textContent(".user-panel-footer")) === "Tidemark v1.8.6·检查更新·用户协议·隐私政策·免责声明",
        `footer ${await page.textContent(".user-panel-footer")}`,
      );
      const clipped = await unclipped(
        page,
        ".auth-form button, .auth-message, .user-panel-footer button, .user-panel-footer span",
      );
      assert(clipped.length === 0, `clipped: ${clipped}`);
      await page.screenshot({ path: join(outDir, "account-signin.png") });

      const before = log.length;
      await page.fill('input[name="phone"]', "138-0000-2222x9");
      assert((await page.inputValue('input[name="phone"]')) === "13800002222", "digits only, 11 of them");
      await page.fill('input[name="password"]', "secret1");
      await page.click('button[type="submit"]');
      await waitFor(async () => (await shownView(page)) === "market", "the market view after the sign-in");
      const login = authRequests(log, before);
      assert(login.length === 1 && login[0].path === "/api/auth/login", `requests ${login.map((r) => r.path)}`);
      assert(
        JSON.stringify(Object.keys(login[0].body)) === JSON.stringify(["phone", "password", "device_id"]),
        `body ${JSON.stringify(login[0].body)}`,
      );
      assert(
        login[0].body.phone === "13800002222" && login[0].body.password === "secret1" && login[0].body.device_id,
        "login body values",
      );
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("account: SMS registration sends scene register, counts down, and stays on the account page", async () => {
    await withPage({ api: real }, async (page, errors) => {
      await page.clock.install();
      await page.goto(`${site.url}/index.html`);
      await page.click('[aria-label="我的"]');
      await page.waitForSelector(".auth-form");
      await page.click("text=注册账号");
      assert((await page.textContent(".auth-title")) === "短信验证注册", "the registration title");
      await page.fill('input[name="phone"]', "13900003333");
      const waitShows = await clickCountdown(page, ".auth-code-button", waitFor);
      const sent = real.codes.filter((c) => c.phone === "13900003333");
      assert(
        sent.length === 1 && sent[0].scene === "register" && /^\d{6}$/.test(sent[0].code),
        `sms ${JSON.stringify(sent.map((c) => c.scene))}`,
      );
      assert((await message(page)) === "验证码已发送，5 分钟内有效", "the sent note");
      assert(await page.isDisabled(".auth-code-button"), "the code button waits");
      await page.clock.runFor(3000);
      await waitFor(() => waitShows(57), "three seconds later");
      await page.fill('input[name="code"]', sent[0].code);
      await page.fill('input[name="password"]', "newpass1");
      assert((await page.textContent('button[type="submit"]')) === "验证并注册", "the submit label");
      await page.click('button[type="submit"]');
      await page.waitForSelector(".account-page");
      assert((await shownView(page)) === "user", "stays on the account view");
      const phone = await page.$$eval(
        ".account-row",
        (rows) =>
          rows.find((r) => r.querySelector(".row-label")?.textContent === "手机号")?.querySelector(".row-value")
            ?.textContent,
      );
      assert(phone === "13900003333", `phone ${phone}`);
      const clipped = await unclipped(
        page,
        ".account-row .row-label, .account-row .row-value, .account-row .row-hint, .user-panel-footer button",
      );
      assert(clipped.length === 0, `clipped: ${clipped}`);
      await page.screenshot({ path: join(outDir, "account-page.png") });
      await page.evaluate(() => document.querySelector(".user-panel-body").scrollTo(0, 10000));
      await page.screenshot({ path: join(outDir, "account-page-end.png") });
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("account: an account that needs binding sees only the binding form, which sends the bearer; sign-out returns to the form", async () => {
    backend.state.data.accounts = {
      13700004444: {
        password: "legacy1",
        needsBinding: true,
        user: { id: "u-legacy", phone: null, email: "old@example.com" },
      },
    };
    backend.state.data.smsSent = [];
    await withPage({}, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await page.click('[aria-label="我的"]');
      await page.fill('input[name="phone"]', "13700004444");
      await page.fill('input[name="password"]', "legacy1");
      const before = backend.requests.length;
      await page.click('button[type="submit"]');
      await page.waitForSelector(".binding-form");
      assert((await page.$(".account-page, .auth-form:not(.binding-form)")) === null, "only the binding form");
      assert((await page.textContent(".binding-note")).includes("old@example.com"), "the legacy e-mail");
      await page.keyboard.press("Escape");
      await page.waitForTimeout(400);
      assert((await shownView(page)) === "user" && (await page.$(".binding-form")) !== null, "Escape is refused");

      await page.fill('.binding-form input[name="phone"]', "13700005555");
      await page.click(".auth-code-button");
      await waitFor(async () => (await message(page)) === "验证码已发送，5 分钟内有效", "the bind code sent");
      await page.fill('.binding-form input[name="code"]', "123456");
      await page.click('button[type="submit"]');
      await page.waitForSelector(".account-page");
      const reqs = authRequests(backend.requests, before);
      const token =
        reqs.find((r) => r.path === "/api/auth/login") &&
        backend.requests.find((r) => r.path === "/api/auth/me" && r.authorization)?.authorization;
      const send = reqs.find((r) => r.path === "/api/auth/sms/send");
      const bind = reqs.find((r) => r.path === "/api/auth/bind-phone");
      assert(
        send?.body.scene === "bind" && /^Bearer tok-u-legacy-/.test(send.authorization ?? ""),
        `send ${JSON.stringify(send)}`,
      );
      assert(
        JSON.stringify(bind?.body) === JSON.stringify({ phone: "13700005555", code: "123456" }),
        `bind ${JSON.stringify(bind?.body)}`,
      );
      assert(/^Bearer tok-u-legacy-/.test(bind.authorization ?? ""), `bind bearer ${bind.authorization} ${token}`);
      const phone = await page.$$eval(".account-row .row-value", (v) => v[0]?.textContent);
      assert(phone === "13700005555", `bound phone ${phone}`);

      await page.evaluate(() => document.querySelector(".user-panel-body").scrollTo(0, 10000));
      await page.click(".account-signout");
      await page.waitForSelector(".auth-form:not(.binding-form)");
      assert((await shownView(page)) === "user", "still on the account view");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });

  await test("account: the privacy dialog from the footer; the QR dialog with the content host unreachable", async () => {
    await real.register("13800006666", "secret1");
    await withPage({ api: real }, async (page, errors) => {
      await page.goto(`${site.url}/index.html`);
      await page.click('[aria-label="我的"]');
      await page.click('.user-panel-footer button:text-is("隐私政策")');
      await page.waitForSelector(".legal-dialog");
      assert((await page.textContent(".legal-tab.active")) === "隐私政策", "the privacy tab");
      assert(
        (await page.textContent(".legal-title")) === "隐私政策V1.3 · 2026-07-26",
        `title ${await page.textContent(".legal-title")}`,
      );
      const clipped = await unclipped(
        page,
        ".legal-tab, .legal-title span, .legal-markdown h3, .legal-markdown li, .legal-markdown p",
      );
      assert(clipped.length === 0, `clipped: ${clipped}`);
      await page.screenshot({ path: join(outDir, "account-privacy.png") });
      await page.click(".legal-dialog .legal-markdown");
      assert((await page.$(".legal-dialog")) !== null, "a click inside keeps it open");
      await page.mouse.click(5, 295);
      await page.waitForSelector(".legal-dialog", { state: "detached" });

      await page.fill('input[name="phone"]', "13800006666");
      await page.fill('input[name="password"]', "secret1");
      await page.click('button[type="submit"]');
      await waitFor(async () => (await shownView(page)) === "market", "the market after the sign-in");
      await page.click('[aria-label="我的"]');
      await page.click('.account-row:has-text("联系客服")');
      await page.waitForSelector(".support-dialog");
      await page.waitForSelector(".support-failed");
      assert((await page.textContent(".support-failed")) === "二维码加载失败,请检查网络后重试", "the failure text");
      assert((await page.textContent(".support-caption")) === "微信扫码添加客服", "the caption");
      await page.screenshot({ path: join(outDir, "account-support-qr.png") });
      await page.keyboard.press("Escape");
      await page.waitForSelector(".support-dialog", { state: "detached" });
      assert((await shownView(page)) === "user", "Escape closed only the dialog");
      await page.keyboard.press("Escape");
      await waitFor(async () => (await shownView(page)) === "market", "a second Escape closes the view");
      assert(errors.length === 0, `page errors: ${errors}`);
    });
  });
}
