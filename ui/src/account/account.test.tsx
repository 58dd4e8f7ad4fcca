import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../core/eventBus";
import { DEFAULT_SETTINGS, SETTINGS_KEY } from "../core/settings";
import { SettingsStore } from "../core/settingsStore";
import { ServicesProvider } from "../core/servicesContext";
import { MemoryStorage } from "../testing/memoryStorage";
import { useFakeHost, useNoHost } from "../shell/fake";
import { click, flush, render } from "../testing/render";
import { AuthForm } from "./AuthForm";
import { authErrorText } from "./authErrorText";
import { FEEDBACK_EMAIL } from "./config";
import { AccountFormDrafts } from "./formDrafts";
import { PhoneBindingForm } from "./PhoneBindingForm";
import { SupportQrModal } from "./SupportQrModal";
import { recordingAnalytics } from "../testing/analytics";
import { sessionBody, testClient, type Reply, type Route } from "./testClient";
import { UserPanel, type UserPanelProps } from "./UserPanel";

const q = <T extends Element = HTMLElement>(s: string) => document.querySelector<T>(s);
const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;
const field = (name: string) => q<HTMLInputElement>(`input[name="${name}"]`)!;
const message = () => q(".auth-message")?.textContent ?? null;

async function type(el: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function focus(el: HTMLElement) {
  await act(async () => el.dispatchEvent(new FocusEvent("focusin", { bubbles: true })));
}
async function submit() {
  await click(q('button[type="submit"]'));
  await flush();
}
async function advance(ms: number) {
  for (let left = ms; left > 0; left -= 1000) await act(async () => vi.advanceTimersByTime(Math.min(1000, left)));
}

function deferred() {
  let resolve!: (r: Reply) => void;
  const promise = new Promise<Reply>((res) => (resolve = res));
  return { promise, resolve };
}

const OK = { status: 200, body: { success: true } };
const SIGNED_IN = { status: 200, body: sessionBody({ id: "u1", phone: "13800138000" }) };

beforeEach(() => useNoHost());
afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it.each([
  ["Invalid login credentials", "手机号或密码错误"],
  ["invalid LOGIN credentials given", "手机号或密码错误"],
  ["User already registered", "该手机号已注册，请直接登录"],
  ["Password should be at least 6 characters", "密码至少 6 位"],
  ["Email rate limit exceeded", "请求过于频繁，请稍后再试"],
  ["Invalid login credentials, rate limit", "手机号或密码错误"],
  ["user already registered", "user already registered"],
  ["网络连接失败", "网络连接失败"],
])("authErrorText(%j) is %j", (input, text) => {
  expect(authErrorText(input)).toBe(text);
});

describe("AuthForm", () => {
  async function form(routes: Record<string, Route> = {}, initialMessage?: string) {
    const t = testClient(routes);
    const onAuthenticated = vi.fn();
    const drafts = new AccountFormDrafts(() => Date.now());
    const r = await render(
      <AuthForm client={t.client} initialMessage={initialMessage} onAuthenticated={onAuthenticated} drafts={drafts} />,
    );
    await flush();
    return { ...t, r, onAuthenticated, drafts };
  }

  it("keeps 11 digits of the phone and 6 of the code, and checks phone, password, then code before any call", async () => {
    const { calls } = await form();
    await type(field("phone"), "138a0013800099");
    expect(field("phone").value).toBe("13800138000");
    expect(document.activeElement).toBe(field("phone"));

    const cases: [string, string, string][] = [
      ["12800138000", "secret", "请输入正确的 11 位手机号"],
      ["13800138000", "12345", "密码至少 6 位"],
    ];
    for (const [phone, password, text] of cases) {
      await type(field("phone"), phone);
      await type(field("password"), password);
      await submit();
      expect(message()).toBe(text);
    }
    await click(byText("验证码登录"));
    expect(field("password")).toBeNull();
    await type(field("code"), "12a34567");
    expect(field("code").value).toBe("123456");
    await type(field("code"), "12345");
    await submit();
    expect(message()).toBe("请输入 6 位验证码");
    expect(calls).toEqual([]);
  });

  it("an SMS sign-in needs no password; sign-ins report false and registrations true, with the user id", async () => {
    const login = await form({ "POST /auth/login-sms": SIGNED_IN });
    await click(byText("验证码登录"));
    await type(field("phone"), "13800138000");
    await type(field("code"), "123456");
    await submit();
    expect(login.calls.map((c) => [c.route, c.body])).toEqual([
      ["POST /auth/login-sms", { phone: "13800138000", code: "123456", device_id: "dev-1" }],
    ]);
    await vi.waitFor(() => expect(login.onAuthenticated).toHaveBeenCalledWith(false, "u1", false));
    expect(field("code").value).toBe("");
    await login.r.unmount();

    const reg = await form({
      "POST /auth/register": { status: 200, body: sessionBody({ id: "u2", phone: "13900139000" }) },
    });
    await click(byText("注册账号"));
    expect(q(".auth-title")!.textContent).toBe("短信验证注册");
    await type(field("phone"), "13900139000");
    await type(field("code"), "654321");
    await type(field("password"), "secret1");
    expect(byText("验证并注册")).not.toBeNull();
    await submit();
    expect(reg.calls[0].body).toMatchObject({ phone: "13900139000", code: "654321", password: "secret1" });
    await vi.waitFor(() => expect(reg.onAuthenticated).toHaveBeenCalledWith(true, "u2", false));
  });

  it("shows a failure as its text, then clears the message after 5 s", async () => {
    vi.useFakeTimers();
    const { onAuthenticated } = await form({
      "POST /auth/login": { status: 401, body: { error: "AUTH_INVALID", message: "Invalid login credentials" } },
    });
    await type(field("phone"), "13800138000");
    await type(field("password"), "secret");
    await submit();
    expect(message()).toBe("手机号或密码错误");
    expect(field("password").value).toBe("secret");
    await advance(4900);
    expect(message()).toBe("手机号或密码错误");
    await advance(100);
    expect(message()).toBeNull();
    expect(onAuthenticated).not.toHaveBeenCalled();
  });

  it.each([
    ["sms sign-in", "login", ["验证码登录"]],
    ["registration", "register", ["注册账号"]],
    ["reset", "reset", ["忘记密码"]],
  ])("the code button of the %s sends scene %s, then waits 60 s showing the seconds", async (_name, scene, clicks) => {
    vi.useFakeTimers();
    const { calls } = await form({ "POST /auth/sms/send": OK });
    for (const label of clicks) await click(byText(label));
    const button = () => q<HTMLButtonElement>(".auth-code-button")!;
    await click(button());
    expect(message()).toBe("请输入正确的 11 位手机号");
    await type(field("phone"), "13800138000");
    await click(button());
    await flush();
    expect(calls.map((c) => [c.route, c.body])).toEqual([["POST /auth/sms/send", { phone: "13800138000", scene }]]);
    expect(message()).toBe("验证码已发送，5 分钟内有效");
    expect([button().textContent, button().disabled]).toEqual(["60s", true]);
    await advance(59_000);
    expect([button().textContent, button().disabled]).toEqual(["1s", true]);
    await advance(1000);
    expect([button().textContent, button().disabled]).toEqual(["获取验证码", false]);
  });

  it("mounted again, the form has its mode, method and number, and the wait counts on from when the code went out", async () => {
    vi.useFakeTimers();
    const first = await form({ "POST /auth/sms/send": OK });
    await click(byText("验证码登录"));
    await type(field("phone"), "13800138000");
    await type(field("code"), "12");
    await click(q(".auth-code-button"));
    await flush();
    await first.r.unmount();
    await advance(25_000);
    const again = await render(<AuthForm client={first.client} onAuthenticated={() => {}} drafts={first.drafts} />);
    const button = () => q<HTMLButtonElement>(".auth-code-button")!;
    expect(q('[role="tab"][aria-selected="true"]')!.textContent).toBe("验证码登录");
    expect([field("phone").value, field("code").value]).toEqual(["13800138000", ""]);
    expect([button().textContent, button().disabled]).toEqual(["35s", true]);
    await click(byText("注册账号"));
    expect([button().textContent, button().disabled]).toEqual(["35s", true]);
    await again.unmount();
    await advance(35_000);
    await render(<AuthForm client={first.client} onAuthenticated={() => {}} drafts={first.drafts} />);
    expect(q(".auth-title")!.textContent).toBe("短信验证注册");
    expect([button().textContent, button().disabled]).toEqual(["获取验证码", false]);
    expect(first.calls.filter((c) => c.route === "POST /auth/sms/send")).toHaveLength(1);
  });

  it.each([
    ["signed in", SIGNED_IN, null],
    [
      "refused",
      { status: 401, body: { error: "AUTH_INVALID_CREDENTIALS", message: "Invalid login credentials" } },
      "手机号或密码错误",
    ],
  ] as const)(
    "a sign-in left while under way (%s): mounted again the form is busy, sends nothing more and takes the outcome",
    async (_case, reply, shown) => {
      const hold = deferred();
      const first = await form({ "POST /auth/login": () => hold.promise });
      await type(field("phone"), "13800138000");
      await type(field("password"), "secret1");
      await submit();
      await first.r.unmount();
      const onAuthenticated = vi.fn();
      await render(<AuthForm client={first.client} onAuthenticated={onAuthenticated} drafts={first.drafts} />);
      await flush();
      expect([
        q('button[type="submit"]')!.textContent,
        q<HTMLButtonElement>('button[type="submit"]')!.disabled,
      ]).toEqual(["处理中...", true]);
      expect([field("phone").disabled, field("password").disabled]).toEqual([true, true]);
      await submit();
      await act(async () => hold.resolve(reply));
      await flush();
      expect(first.routes()).toEqual(["POST /auth/login"]);
      expect(q<HTMLButtonElement>('button[type="submit"]')!.disabled).toBe(false);
      expect(message()).toBe(shown);
      expect(onAuthenticated.mock.calls).toEqual(shown ? [] : [[false, "u1", false]]);
      expect(first.onAuthenticated).not.toHaveBeenCalled();
    },
  );

  it("a code send left while under way: mounted again the button says so, and the wait follows once sent", async () => {
    const hold = deferred();
    const first = await form({ "POST /auth/sms/send": () => hold.promise });
    await click(byText("验证码登录"));
    await type(field("phone"), "13800138000");
    await click(q(".auth-code-button"));
    await first.r.unmount();
    await render(<AuthForm client={first.client} onAuthenticated={() => {}} drafts={first.drafts} />);
    await flush();
    const button = () => q<HTMLButtonElement>(".auth-code-button")!;
    expect([button().textContent, button().disabled]).toEqual(["发送中…", true]);
    await click(button());
    await act(async () => hold.resolve(OK));
    await flush();
    expect([button().textContent, button().disabled, message()]).toEqual(["60s", true, "验证码已发送，5 分钟内有效"]);
    expect(first.routes()).toEqual(["POST /auth/sms/send"]);
  });

  it("a send failure shows its text and starts no wait", async () => {
    await form({ "POST /auth/sms/send": { status: 429, body: { error: "RATE", message: "sms rate limit" } } });
    await click(byText("验证码登录"));
    await type(field("phone"), "13800138000");
    await click(q(".auth-code-button"));
    await flush();
    expect(message()).toBe("请求过于频繁，请稍后再试");
    expect(q<HTMLButtonElement>(".auth-code-button")!.disabled).toBe(false);
  });

  it("a reset returns to password sign-in with the phone kept; busy disables the fields and buttons", async () => {
    const hold = deferred();
    const { calls } = await form({ "POST /auth/reset-password": () => hold.promise });
    await type(field("phone"), "13800138000");
    await type(field("password"), "typed-before");
    await click(byText("忘记密码"));
    expect([q(".auth-title")!.textContent, field("password").value, field("password").placeholder]).toEqual([
      "找回密码",
      "",
      "新密码（至少 6 位）",
    ]);
    await type(field("code"), "123456");
    await type(field("password"), "newpass");
    await submit();
    expect(q('button[type="submit"]')!.textContent).toBe("处理中...");
    const disabled = [
      ...document.querySelectorAll<HTMLInputElement | HTMLButtonElement>(
        "input, .auth-code-button, button[type=submit]",
      ),
    ].map((e) => e.disabled);
    expect(disabled).toEqual([true, true, true, true, true]);
    await act(async () => hold.resolve(OK));
    await flush();
    expect(calls[0].body).toEqual({ phone: "13800138000", code: "123456", newPassword: "newpass" });
    expect(q('[role="tab"][aria-selected="true"]')!.textContent).toBe("密码登录");
    expect([field("phone").value, field("password").value, message()]).toEqual([
      "13800138000",
      "",
      "密码已重置，请使用新密码登录",
    ]);
  });

  it("shows the initial message as info, again when it changes; typing or focusing a field clears it", async () => {
    const t = testClient({});
    const r = await render(
      <AuthForm client={t.client} initialMessage="请先登录。登录后可使用 AI 助手。" onAuthenticated={() => {}} />,
    );
    expect(q(".auth-message.info")!.textContent).toBe("请先登录。登录后可使用 AI 助手。");
    await focus(field("phone"));
    expect(message()).toBeNull();
    await r.rerender(
      <AuthForm client={t.client} initialMessage="请先登录。登录后可切换皮肤。" onAuthenticated={() => {}} />,
    );
    expect(message()).toBe("请先登录。登录后可切换皮肤。");
    await type(field("password"), "x");
    expect(message()).toBeNull();
  });
});

describe("PhoneBindingForm", () => {
  const legacy = { user: { id: "u9", email: "old@example.com", phone: null }, token: "tok-9" };

  it("keeps a raw error until a field's focus; while busy every control is disabled", async () => {
    vi.useFakeTimers();
    const hold = deferred();
    let binds = 0;
    const t = testClient(
      {
        "POST /auth/sms/send": { status: 400, body: { error: "SMS_FAILED", message: "Invalid login credentials" } },
        "POST /auth/bind-phone": () =>
          ++binds === 1 ? hold.promise : { status: 200, body: sessionBody({ id: "u9", phone: "13800138000" }) },
      },
      legacy,
    );
    await render(
      <PhoneBindingForm client={t.client} email="old@example.com" drafts={new AccountFormDrafts(() => Date.now())} />,
    );
    await flush();
    expect(q(".binding-note")!.textContent).toContain("old@example.com");
    expect(q(".binding-safety")).not.toBeNull();
    await type(field("phone"), "13800138000");
    await click(q(".auth-code-button"));
    await flush();
    expect(t.calls.find((c) => c.route !== "GET /auth/me")).toMatchObject({
      route: "POST /auth/sms/send",
      body: { phone: "13800138000", scene: "bind" },
      accessToken: "tok-9",
    });
    await advance(10_000);
    expect(message()).toBe("Invalid login credentials");
    await focus(field("code"));
    expect(message()).toBeNull();

    await type(field("code"), "123456");
    await submit();
    expect(q('button[type="submit"]')!.textContent).toBe("绑定中...");
    const controls = [...document.querySelectorAll<HTMLInputElement | HTMLButtonElement>("input, button")];
    expect(controls.map((c) => [c.textContent || c.name, c.disabled])).toEqual([
      ["phone", true],
      ["code", true],
      ["获取验证码", true],
      ["绑定中...", true],
      ["退出当前账号", true],
    ]);
    await act(async () =>
      hold.resolve({ status: 400, body: { error: "PHONE_TAKEN", message: "该手机号已绑定其他账号" } }),
    );
    await flush();
    expect(message()).toBe("该手机号已绑定其他账号");
    expect(t.calls.at(-1)).toMatchObject({
      route: "POST /auth/bind-phone",
      body: { phone: "13800138000", code: "123456" },
      accessToken: "tok-9",
    });
  });
});

describe("UserPanel", () => {
  const noop = () => {};
  const base = (over: Partial<UserPanelProps>): UserPanelProps => ({
    onClose: noop,
    onSupportClick: noop,
    supportQrOpen: false,
    messages: { unreadCount: 0 },
    autostartEnabled: false,
    autostartLoading: false,
    autostartAvailable: true,
    autostartError: null,
    onToggleAutostart: noop,
    stockCount: 0,
    drafts: new AccountFormDrafts(() => Date.now()),
    ...over,
  });
  const signedIn = { user: { id: "u1", email: null, phone: "13800138000" }, token: "tok-1" };

  async function panel(
    over: Partial<UserPanelProps>,
    routes: Record<string, Route> = {},
    stored: Parameters<typeof testClient>[1] | null = signedIn,
  ) {
    const t = testClient(
      { "GET /auth/me": { status: 200, body: { user: stored?.user ?? {} } }, ...routes },
      stored ?? undefined,
    );
    const bus = createEventBus();
    const storage = new MemoryStorage();
    storage.setItem(SETTINGS_KEY, JSON.stringify({ ...DEFAULT_SETTINGS, tickerIntervalSec: 5 }));
    const settings = new SettingsStore({
      store: () => storage,
      inHost: () => false,
      setCloseToTray: async () => undefined,
      setWindowAlpha: async () => undefined,
      setAlwaysOnTop: async () => undefined,
      setOpacityVariable: noop,
    });
    const props = base({ client: t.client, ...over });
    const analytics = recordingAnalytics();
    const r = await render(
      <ServicesProvider services={{ bus, settings, analytics }}>
        <UserPanel {...props} />
      </ServicesProvider>,
    );
    await flush();
    await flush();
    const rerender = (next: Partial<UserPanelProps>) =>
      r.rerender(
        <ServicesProvider services={{ bus, settings, analytics }}>
          <UserPanel {...props} {...next} />
        </ServicesProvider>,
      );
    return { ...t, r, bus, settings, rerender };
  }
  const escape = () => act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  const rowValue = (label: string) =>
    [...document.querySelectorAll(".account-row")]
      .find((r) => r.querySelector(".row-label")?.textContent === label)
      ?.querySelector(".row-value")?.textContent;

  it("Escape closes the view, but not while the QR dialog is open or a binding is required", async () => {
    const onClose = vi.fn();
    const p = await panel({ onClose, supportQrOpen: true });
    await escape();
    expect(onClose).not.toHaveBeenCalled();
    await p.rerender({ supportQrOpen: false });
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    await p.r.unmount();

    const binding = await panel(
      { onClose },
      { "GET /auth/me": { status: 200, body: { user: { id: "u9", phone: null }, needs_phone_binding: true } } },
      {
        user: { id: "u9", email: "old@example.com", phone: null },
        token: "tok-9",
      },
    );
    await vi.waitFor(() => expect(q(".binding-form")).not.toBeNull());
    expect(q(".account-page")).toBeNull();
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    await binding.r.unmount();
  });

  it("the account page: phone, unread badge, message sub-page, support row keys and the ticker rows", async () => {
    const onSupportClick = vi.fn();
    const p = await panel({ onSupportClick, messages: { unreadCount: 100, center: <div className="center-probe" /> } });
    expect(rowValue("手机号")).toBe("13800138000");
    const badge = q(".unread-badge")!;
    expect([badge.textContent, badge.getAttribute("aria-label")]).toEqual(["99+", "100 条未读消息"]);
    const rows = [...document.querySelectorAll(".account-row .row-label")].map((l) => l.textContent);
    expect(rows).toEqual([
      "手机号",
      "消息中心",
      "联系客服",
      "窗口置顶",
      "开机自动启动",
      "菜单栏显示股票",
      "切换间隔",
      "自动更新",
      "异动系统通知",
      "检查更新",
      "意见反馈",
    ]);
    expect(
      [...document.querySelectorAll(".interval")].map((b) => [b.textContent, b.getAttribute("aria-pressed")]),
    ).toEqual([
      ["3s", "false"],
      ["5s", "true"],
      ["10s", "false"],
    ]);
    expect(q(".switch-row:has([aria-label='菜单栏显示股票']) .row-hint")!.textContent).toBe("自选列表为空时不显示");
    await p.rerender({ stockCount: 12, autostartLoading: true });
    expect(q(".switch-row:has([aria-label='菜单栏显示股票']) .row-hint")!.textContent).toBe("轮播全部 12 只股票");
    expect(q(".switch-row:has([aria-label='开机自动启动']) .row-hint")!.textContent).toBe("读取系统登录项…");
    await act(async () => p.settings.toggleTicker());
    await p.rerender({ autostartAvailable: false });
    expect(q(".interval-choices")).toBeNull();
    expect(q('[aria-label="开机自动启动"]')).toBeNull();

    const support = [...document.querySelectorAll(".account-row")].find((r) => r.textContent?.startsWith("联系客服"))!;
    for (const key of ["Enter", " ", "a"])
      await act(async () => void support.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
    expect(onSupportClick).toHaveBeenCalledTimes(2);

    const messagesRow = [...document.querySelectorAll(".account-row")].find((r) =>
      r.textContent?.startsWith("消息中心"),
    )!;
    await act(
      async () => void messagesRow.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })),
    );
    expect([q(".user-panel-title")!.textContent, q(".center-probe") !== null]).toEqual(["消息中心", true]);
    await click(byText("返回我的"));
    expect(q(".user-panel-title")!.textContent).toBe("我的");
    expect(document.querySelectorAll(".unread-badge")).toHaveLength(1);
  });

  it("update row publishes the check and closes; feedback copies the address for 2 s; a failed write shows nothing", async () => {
    useFakeHost();
    const writes: string[] = [];
    let failWrite = false;
    vi.stubGlobal("navigator", {
      ...navigator,
      clipboard: {
        writeText: async (t: string) => (failWrite ? Promise.reject(new Error("denied")) : void writes.push(t)),
      },
    });
    const onClose = vi.fn();
    const p = await panel({ onClose, readVersion: async () => "1.8.6" });
    const published: unknown[] = [];
    p.bus.subscribe("updater.check-requested", (x) => void published.push(x));
    expect(rowValue("检查更新")).toBe("v1.8.6");
    await click(byText("检查更新v1.8.6"));
    expect([published, onClose.mock.calls.length]).toEqual([[{}], 1]);

    vi.useFakeTimers();
    await click(document.querySelectorAll(".account-row.clickable")[3]);
    await flush();
    expect([writes, rowValue("意见反馈")]).toEqual([[FEEDBACK_EMAIL], "已复制邮箱"]);
    await act(async () => vi.advanceTimersByTime(1999));
    expect(rowValue("意见反馈")).toBe("已复制邮箱");
    await act(async () => vi.advanceTimersByTime(1));
    expect(rowValue("意见反馈")).toBe(FEEDBACK_EMAIL);
    failWrite = true;
    await click(document.querySelectorAll(".account-row.clickable")[3]);
    await flush();
    expect(rowValue("意见反馈")).toBe(FEEDBACK_EMAIL);
    await p.r.unmount();
    useNoHost();
  });

  it("signed out: the form, the footer with version and legal links; a sign-in closes, a registration stays on the account page", async () => {
    useFakeHost();
    const onClose = vi.fn();
    const p = await panel(
      {
        onClose,
        initialMessage: "请先登录。登录后可使用 AI 助手。",
        readVersion: async () => Promise.reject(new Error("no")),
      },
      {
        "POST /auth/login": SIGNED_IN,
        "POST /auth/register": { status: 200, body: sessionBody({ id: "u2", phone: "13900139000" }) },
      },
      null,
    );
    expect(q(".auth-message")!.textContent).toBe("请先登录。登录后可使用 AI 助手。");
    expect(q(".user-panel-footer")!.textContent).toBe("Tidemark·检查更新·用户协议·隐私政策·免责声明");
    await click(byText("隐私政策"));
    expect(q(".legal-tab.active")!.textContent).toBe("隐私政策");
    await click(q(".legal-close"));
    expect(q(".legal-dialog")).toBeNull();

    await click(byText("注册账号"));
    await type(field("phone"), "13900139000");
    await type(field("code"), "654321");
    await type(field("password"), "secret1");
    await submit();
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect(rowValue("手机号")).toBe("13900139000");
    expect(q(".user-panel-footer")!.textContent).toBe("用户协议·隐私政策·免责声明");

    await click(byText("退出登录"));
    await flush();
    expect(q(".auth-form")).not.toBeNull();
    await type(field("phone"), "13800138000");
    await type(field("password"), "secret1");
    await submit();
    expect(onClose).toHaveBeenCalledTimes(1);
    await p.r.unmount();
    useNoHost();
  });
});

describe("SupportQrModal", () => {
  it("shows the image, its failure text, and closes on the overlay, the button and Escape", async () => {
    const onClose = vi.fn();
    await render(<SupportQrModal src="http://127.0.0.1:9/releases/support-qr.png" onClose={onClose} />);
    const img = q<HTMLImageElement>("img")!;
    expect([img.alt, img.width, img.height, img.draggable, q(".support-caption")!.textContent]).toEqual([
      "客服二维码",
      200,
      200,
      false,
      "微信扫码添加客服",
    ]);
    await click(q(".support-dialog"));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => void img.dispatchEvent(new Event("error")));
    expect([q("img"), q(".support-failed")!.textContent]).toEqual([null, "二维码加载失败,请检查网络后重试"]);
    await click(q(".support-overlay"));
    await click(q('[aria-label="关闭"]'));
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
