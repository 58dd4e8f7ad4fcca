import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

// Each test loads the whole frame afresh; on a busy machine that takes a while.
vi.setConfig({ testTimeout: 30_000 });
const WAIT = { timeout: 10_000 };
import { answerFrameCommands } from "../testing/frameHost";
import { click, flush, render } from "../testing/render";
import { COMMANDS } from "../shell/program";

const NOW_S = Math.floor(Date.now() / 1000);

// jsdom draws no canvas: the detail view's chart is a stand-in that asks for the bars of each period it is given.
vi.mock("../detail/chart", () => ({
  loadChartModule: async () => ({
    createDetailChart: (_el: HTMLElement, o: { requestBars(p: string, answer: () => void): void }) => {
      const noop = () => undefined;
      let period = "day";
      return {
        setSymbol: noop,
        setLook: noop,
        setZoomScroll: noop,
        setLastBar: noop,
        setMainIndicator: noop,
        setSubIndicator: noop,
        setBarWidth: noop,
        setRightOffset: noop,
        setSubPaneHeight: noop,
        resize: noop,
        dispose: noop,
        setPeriod: (p: string) => o.requestBars((period = p), noop),
        reload: () => o.requestBars(period, noop),
        subValues: () => [],
        barCount: () => 0,
        toPixels: () => [],
        getBarWidth: () => 6,
        paneHeights: () => ({ main: 0, sub: 0 }),
        plotHeight: () => 180,
        drawWidth: () => 360,
        fitAxisGaps: () => {},
      };
    },
  }),
}));

// Fresh modules per test, so the account client starts from the storage and the secret store set up here.
type Reply = { status: number; body: unknown };
async function loadApp(options: { signedIn?: boolean; me?: Reply | Promise<Reply>; watchlist?: Reply } = {}) {
  vi.resetModules();
  const { fakeHost } = await import("../shell/fake");
  const { setTransport } = await import("../shell/core");
  const t = fakeHost.transport("main");
  setTransport({ ...t, info: { ...t.info, platform: "linux" } });
  const secrets = new Map<string, string>();
  const cloudList = (
    JSON.parse(localStorage.getItem("tidewell_watchlist_cloud_v1:u1") ?? "[]") as Record<string, unknown>[]
  ).map(({ market, symbol, pinned, order }) => ({ market, symbol, code: symbol, pinned, order }));
  if (options.signedIn) {
    localStorage.setItem(
      "tidewell_auth_v1",
      JSON.stringify({ expires_at: NOW_S + 3600, user: { id: "u1", phone: "138" } }),
    );
    secrets.set("tidewell_auth_v1.access_token", "tok-1");
  }
  answerFrameCommands(fakeHost, {
    secretGet: (a) => secrets.get((a as { key: string }).key) ?? null,
    // The account's cloud list is the copy the test stored (or empty); every other route answers as /auth/me.
    authRequest: (a) =>
      (a as { args: { path: string } }).args.path === "/watchlist"
        ? (options.watchlist ?? {
            status: 200,
            body: { codes: cloudList, updated_at: cloudList.length ? "v1" : null, trace_id: "t-1" },
          })
        : (options.me ?? { status: 200, body: { user: { id: "u1", phone: "138" } } }),
  });
  const { App } = await import("./App");
  const { ServicesProvider } = await import("../core/servicesContext");
  const bus = (await import("../core/eventBus")).createEventBus();
  // The window's analytics, but knowing no account: it keeps every event queued (it uploads nothing) and, left
  // running after its test, never reads the next test's session.
  const { createBrowserAnalytics } = await import("../core/analytics");
  const noUpload = () => {
    throw new Error("no uploads in the frame's tests");
  };
  const services = (await import("./compositionRoot")).createServices({
    bus,
    analytics: createBrowserAnalytics({ userId: () => null, accessToken: () => null, apiBase: noUpload }),
  });
  const { analytics, auth: authClient } = services;
  const r = await render(
    <ServicesProvider services={services}>
      <App />
    </ServicesProvider>,
  );
  await flush();
  await flush();
  const events = () =>
    analytics.queued().map((e) => {
      const { platform: _p, app_version: _v, schema_ver: _s, ...props } = e.props;
      return [e.event, props];
    });
  return { r, fakeHost, bus, analytics, authClient, events, services };
}

// The account view closes on Escape.
const pressEscape = () => act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(null, { status: 204 })),
  );
});
afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it("signed out: opaque window, the sign-in placeholder, and prompts that lead to the account view", async () => {
  const { r, fakeHost, events } = await loadApp();
  const cmds = fakeHost.calls.map((c) => [c.cmd, c.args]);
  expect(cmds).toContainEqual([COMMANDS.setWindowAlpha, { alpha: 1 }]);
  expect(cmds).toContainEqual([COMMANDS.setCloseToTray, { enabled: false }]);
  await vi.waitFor(
    () =>
      expect(fakeHost.calls.map((c) => [c.cmd, c.args])).toContainEqual([
        "plugin:window|set_always_on_top",
        { value: true },
      ]),
    WAIT,
  );
  const placeholder = r.container.querySelector(".watchlist-empty.login")!;
  expect(placeholder.textContent).toBe("登录后查看并同步你的自选股点此登录 / 注册👆");

  await click(r.container.querySelector('[aria-label="行情"]'));
  expect(events()).toEqual([["page_view", { page: "market" }]]);

  await click(r.container.querySelector('[aria-label="AI 助手"]'));
  await vi.waitFor(
    () => expect(r.container.querySelector(".auth-message")?.textContent).toBe("请先登录。登录后可使用 AI 助手。"),
    WAIT,
  );
  expect(r.container.querySelector('[aria-label="我的"]')!.getAttribute("aria-current")).toBe("page");
  expect(events()).toEqual([
    ["page_view", { page: "market" }],
    ["tab_change", { from: "market", to: "user", page: "market" }],
    ["page_view", { page: "user", source: "nav_ai" }],
    ["settings_open", { source: "nav_ai", page: "user" }],
  ]);

  await pressEscape();
  await vi.waitFor(() => expect(r.container.querySelector(".watchlist-empty.login")).not.toBeNull(), WAIT);
  await click(r.container.querySelector(".navbar-search"));
  await vi.waitFor(
    () => expect(r.container.querySelector(".auth-message")?.textContent).toBe("请先登录。登录后可搜索并添加自选。"),
    WAIT,
  );
  await pressEscape();
  await vi.waitFor(() => expect(r.container.querySelector('[title="窗口透明度 100%"]')).not.toBeNull(), WAIT);
  await click(r.container.querySelector('[title="窗口透明度 100%"]'));
  await vi.waitFor(
    () => expect(r.container.querySelector(".auth-message")?.textContent).toBe("请先登录。登录后可调整窗口透明度。"),
    WAIT,
  );
  expect(r.container.querySelector(".opacity-panel")).toBeNull();
  await r.unmount();
});

it("a session replaced elsewhere lands on the account view with the toast for 3 s", async () => {
  const { r, bus, authClient } = await loadApp({ signedIn: true });
  await vi.waitFor(
    () => expect(r.container.querySelector(".market-view .watchlist-empty.default")).not.toBeNull(),
    WAIT,
  );
  await click(r.container.querySelector(".navbar-search"));
  await vi.waitFor(() => expect(document.querySelector('[data-layer="panel"]')).not.toBeNull(), WAIT);

  vi.useFakeTimers();
  await act(async () => {
    (await import("../shell/fake")).fakeHost.handle(COMMANDS.authRequest, () => ({
      status: 401,
      body: { error: "AUTH_SESSION_SUPERSEDED" },
    }));
    await authClient.callAuthRoute("/auth/me", {}, "tok-1", "GET");
  });
  await act(async () => vi.advanceTimersToNextFrame());
  expect(r.container.querySelector(".app-frame")!.getAttribute("data-shown-view")).toBe("user");
  expect(r.container.querySelector(".toast-line")!.textContent).toBe("你的账号已在其他设备登录");
  expect(r.container.querySelector('[data-layer="panel"]')?.className ?? "gone").toMatch(/exiting|gone/);
  await act(async () => vi.advanceTimersByTime(3000));
  expect(r.container.querySelector('[data-layer="toast"]')!.className).toContain("exiting");
  bus.publish("alert.triggered", {
    ruleId: "1",
    code: "600519",
    condition: "below",
    target_price: 1500,
    actualPrice: 1499.456,
  });
  await act(async () => vi.advanceTimersToNextFrame());
  expect(r.container.querySelector(".toast-line")!.textContent).toBe("提醒触发：600519 跌到 1500（现价 1499.46）");
  await r.unmount();
});

it("signed in: the stored opacity applies, and a slider change is recorded 400 ms after the last move", async () => {
  localStorage.setItem("tidewell_settings", JSON.stringify({ settingsVersion: 4, opacity: 50 }));
  const { r, fakeHost, analytics } = await loadApp({ signedIn: true });
  await vi.waitFor(() => expect(fakeHost.calls.map((c) => c.args)).toContainEqual({ alpha: 0.5 }), WAIT);
  await click(r.container.querySelector('[title="窗口透明度 50%"]'));
  vi.useFakeTimers();
  const slider = r.container.querySelector<HTMLInputElement>('input[aria-label="窗口透明度"]')!;
  const move = async (v: string) =>
    act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, v);
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
  await move("60");
  await act(async () => vi.advanceTimersByTime(300));
  await move("70");
  await act(async () => vi.advanceTimersByTime(399));
  expect(analytics.queued().filter((e) => e.event === "opacity_change")).toEqual([]);
  await act(async () => vi.advanceTimersByTime(1));
  expect(
    analytics
      .queued()
      .filter((e) => e.event === "opacity_change")
      .map((e) => e.props.value),
  ).toEqual([70]);
  expect(JSON.parse(localStorage.getItem("tidewell_settings")!).opacity).toBe(70);
  expect(fakeHost.calls.at(-1)).toMatchObject({ cmd: COMMANDS.setWindowAlpha, args: { alpha: 0.7 } });
  await r.unmount();
});

it("a user who must bind a phone lands on the account view and stays; updates light the account dot; resizing pauses motion", async () => {
  const { r, bus, events } = await loadApp({
    signedIn: true,
    me: { status: 200, body: { user: { id: "u1", phone: null }, needs_phone_binding: true } },
  });
  await vi.waitFor(
    () => expect(r.container.querySelector(".app-frame")!.getAttribute("data-shown-view")).toBe("user"),
    WAIT,
  );
  expect(events()).toContainEqual(["page_view", { page: "user", source: "phone_binding_required" }]);
  await pressEscape();
  await new Promise((res) => setTimeout(res, 250));
  expect(r.container.querySelector(".app-frame")!.getAttribute("data-shown-view")).toBe("user");

  expect(r.container.querySelector(".rail-dot")).toBeNull();
  await act(async () => bus.publish("updater.update-available", { version: "1.9.0" }));
  expect(r.container.querySelector(".rail-dot")!.getAttribute("aria-label")).toBe("有未读消息或新版本");

  vi.useFakeTimers();
  const frame = r.container.querySelector(".app-frame")!;
  await act(async () => void window.dispatchEvent(new Event("resize")));
  await act(async () => vi.advanceTimersByTime(100));
  await act(async () => void window.dispatchEvent(new Event("resize")));
  await act(async () => vi.advanceTimersByTime(139));
  expect(frame.classList.contains("no-motion")).toBe(true);
  await act(async () => vi.advanceTimersByTime(1));
  expect(frame.classList.contains("no-motion")).toBe(false);
  await r.unmount();
});

it("the alert rules of an account that binds its phone are read again and checked without a restart", async () => {
  let bound = false;
  const alertReads: number[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      if (!String(url).endsWith("/alerts/enabled")) return new Response(null, { status: 204 });
      alertReads.push(alertReads.length);
      const body = bound
        ? {
            rules: [
              {
                id: "r1",
                user_id: "u1",
                code: "600519",
                condition: "above",
                target_price: 1800,
                status: "enabled",
                created_at: "2026-03-01T00:00:00Z",
              },
            ],
          }
        : { error: "AUTH_PHONE_BINDING_REQUIRED", message: "请先绑定手机号" };
      return new Response(JSON.stringify(body), {
        status: bound ? 200 : 403,
        headers: { "Content-Type": "application/json" },
      });
    }),
  );
  const { r, fakeHost, authClient, services } = await loadApp({
    signedIn: true,
    me: { status: 200, body: { user: { id: "u1", phone: null }, needs_phone_binding: true } },
  });
  await vi.waitFor(() => expect(alertReads).toHaveLength(1), WAIT);
  expect(services.alertService.getActiveRuleCount()).toBe(0);
  bound = true;
  const account = { user: { id: "u1", phone: "13800001111" }, needs_phone_binding: false };
  fakeHost.handle(COMMANDS.authRequest, (a) => {
    const path = (a as { args: { path: string } }).args.path;
    if (path === "/auth/bind-phone")
      return { status: 200, body: { ...account, session: { access_token: "tok-2", expires_at: NOW_S + 3600 } } };
    if (path === "/watchlist") return { status: 200, body: { codes: [], updated_at: null, trace_id: "t-1" } };
    return { status: 200, body: account };
  });
  await act(async () => void (await authClient.bindPhone("13800001111", "123456")));
  await vi.waitFor(() => expect(services.alertService.getActiveRuleCount()).toBe(1), WAIT);
  expect(alertReads).toHaveLength(2);
  await r.unmount();
});

it("the account view's switches send their event once with the new value, then toggle; launch at login is read again there", async () => {
  const { r, fakeHost, events } = await loadApp({ signedIn: true });
  let autostartOn = false;
  fakeHost
    .handle("plugin:autostart|is_enabled", () => autostartOn)
    .handle("plugin:autostart|enable", () => ((autostartOn = true), null))
    .handle("plugin:autostart|disable", () => ((autostartOn = false), null));
  const count = (cmd: string) => fakeHost.calls.filter((c) => c.cmd === cmd).length;
  await vi.waitFor(() => expect(count("plugin:autostart|is_enabled")).toBe(1), WAIT);
  await click(r.container.querySelector('[aria-label="我的"]'));
  await vi.waitFor(() => expect(count("plugin:autostart|is_enabled")).toBe(2), WAIT);
  await vi.waitFor(
    () => expect(r.container.querySelector('[role="switch"][aria-label="开机自动启动"]:not(:disabled)')).not.toBeNull(),
    WAIT,
  );

  const toggle = async (label: string) => {
    await click(r.container.querySelector(`[role="switch"][aria-label="${label}"]`));
    await flush();
    return r.container.querySelector(`[role="switch"][aria-label="${label}"]`)!.getAttribute("aria-checked");
  };
  expect(await toggle("任务栏显示股票")).toBe("false");
  expect(await toggle("窗口置顶")).toBe("false");
  await toggle("开机自动启动");
  await vi.waitFor(
    () =>
      expect(
        r.container.querySelector('[role="switch"][aria-label="开机自动启动"]')!.getAttribute("aria-checked"),
      ).toBe("true"),
    WAIT,
  );
  const switched = events().filter(([e]) => String(e).endsWith("_toggle"));
  expect(switched).toEqual([
    ["ticker_toggle", { enabled: false, page: "user" }],
    ["always_on_top_toggle", { enabled: false, page: "user" }],
    ["autostart_toggle", { enabled: true, page: "user" }],
  ]);
  const stored = JSON.parse(localStorage.getItem("tidewell_settings")!);
  expect([stored.tickerEnabled, stored.alwaysOnTop]).toEqual([false, false]);
  expect(fakeHost.calls.map((c) => [c.cmd, c.args])).toContainEqual([
    "plugin:window|set_always_on_top",
    { value: false },
  ]);
  expect(count("plugin:autostart|enable")).toBe(1);
  await r.unmount();
});

it("the ticker window shows the signed-in watchlist, gets its data again on ready, and hides on sign-out", async () => {
  localStorage.setItem(
    "tidewell_watchlist_cloud_v1:u1",
    JSON.stringify(
      [
        ["sh", "600519", "贵州茅台"],
        ["sz", "000001", "平安银行"],
      ].map(([market, code, name], order) => ({ market, symbol: code, code, name, pinned: false, order })),
    ),
  );
  localStorage.setItem("tidewell_ticker_pos", JSON.stringify({ x: 300, y: 500 }));
  const { r, fakeHost, authClient } = await loadApp({ signedIn: true });
  const windowCalls = () => fakeHost.calls.filter((c) => c.cmd === COMMANDS.setTickerWindow).map((c) => c.args);
  const sent = () =>
    fakeHost.calls
      .filter((c) => c.cmd === "plugin:event|emit_to" && (c.args as { event: string }).event === "ticker:data")
      .map((c) => c.args as { target: string; payload: { stocks: { name: string }[]; intervalMs: number } });
  await vi.waitFor(() => expect(windowCalls().at(-1)).toEqual({ visible: true, x: 300, y: 500 }), WAIT);
  expect(
    windowCalls()
      .slice(0, -1)
      .every((a) => (a as { visible: boolean }).visible === false),
  ).toBe(true);
  await vi.waitFor(() => expect(sent().length).toBeGreaterThan(0), WAIT);
  expect(sent().at(-1)!.target).toBe("ticker");
  expect(
    sent()
      .at(-1)!
      .payload.stocks.map((s) => s.name),
  ).toEqual(["贵州茅台", "平安银行"]);
  expect(sent().at(-1)!.payload.intervalMs).toBe(3000);
  const before = sent().length;
  await act(async () => fakeHost.dispatch("ticker:ready", null, { source: "ticker" }));
  expect(sent()).toHaveLength(before + 1);

  await act(async () => void (await authClient.signOut()));
  await vi.waitFor(() => expect(windowCalls().at(-1)).toEqual({ visible: false, x: null, y: null }), WAIT);
  expect(JSON.parse(localStorage.getItem("tidewell_settings") ?? "{}").tickerEnabled).not.toBe(false);
  await r.unmount();
});

// The market view.
const cloudRows = (rows: [string, string, string][]) =>
  localStorage.setItem(
    "tidewell_watchlist_cloud_v1:u1",
    JSON.stringify(
      rows.map(([market, code, name], order) => ({ market, symbol: code, code, name, pinned: false, order })),
    ),
  );
const names = (r: { container: HTMLElement }) =>
  Array.from(r.container.querySelectorAll(".stock-row .stock-name")).map((e) => e.textContent);
const rowNamed = (r: { container: HTMLElement }, name: string) =>
  Array.from(r.container.querySelectorAll(".stock-row")).find(
    (e) => e.querySelector(".stock-name")!.textContent === name,
  )!;
const rightClick = (el: Element) =>
  act(
    async () =>
      void el.dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 40 }),
      ),
  );
const menuItem = (label: string) =>
  Array.from(document.querySelectorAll(".stock-menu-item")).find((b) => b.textContent === label)!;
const named = (events: () => unknown[][], name: string) =>
  events()
    .filter(([e]) => e === name)
    .map(([, p]) => p);

it("market view: the row menu pins, deletes, chooses the alert row and asks the AI; a view switch closes it", async () => {
  cloudRows([
    ["sh", "600519", "贵州茅台"],
    ["sz", "000001", "平安银行"],
    ["sh", "600036", "招商银行"],
  ]);
  const { r, events } = await loadApp({ signedIn: true });
  await vi.waitFor(() => expect(names(r)).toEqual(["贵州茅台", "平安银行", "招商银行"]), WAIT);

  await rightClick(rowNamed(r, "招商银行"));
  expect(document.querySelector(".stock-menu-header")!.textContent).toBe("招商银行");
  expect(Array.from(document.querySelectorAll(".stock-menu-item")).map((b) => b.textContent)).toEqual([
    "置顶",
    "删除",
    "AI 问股",
    "价格提醒",
  ]);
  await click(menuItem("置顶"));
  expect(document.querySelector(".stock-menu")).toBeNull();
  expect(names(r)).toEqual(["招商银行", "贵州茅台", "平安银行"]);
  expect(named(events, "watchlist_pin")).toEqual([
    expect.objectContaining({ code: "600036", market: "sh", pinned: true }),
  ]);

  await rightClick(rowNamed(r, "平安银行"));
  await click(menuItem("删除"));
  expect(document.querySelector(".stock-menu")).toBeNull();
  expect(names(r)).toEqual(["招商银行", "贵州茅台"]);
  expect(named(events, "watchlist_remove")).toEqual([
    expect.objectContaining({ code: "000001", market: "sz", source: "context_menu" }),
  ]);

  await rightClick(rowNamed(r, "贵州茅台"));
  await click(menuItem("价格提醒"));
  expect(r.container.querySelector(".market-view")!.getAttribute("data-alert-stock")).toBe("sh:600519");

  await rightClick(rowNamed(r, "贵州茅台"));
  await click(r.container.querySelector('[aria-label="我的"]'));
  expect(document.querySelector(".stock-menu")).toBeNull();
  await click(r.container.querySelector('[aria-label="行情"]'));
  await vi.waitFor(
    () => expect(r.container.querySelector(".market-view")?.getAttribute("data-alert-stock")).toBeNull(),
    WAIT,
  );

  await rightClick(rowNamed(r, "贵州茅台"));
  await click(menuItem("AI 问股"));
  await vi.waitFor(
    () =>
      expect(r.container.querySelector<HTMLTextAreaElement>(".ai-view textarea")?.value).toBe(
        "贵州茅台(600519) 最近表现如何?",
      ),
    WAIT,
  );
  expect(named(events, "page_view").at(-1)).toEqual({ page: "ai", source: "context_menu" });
  await r.unmount();
});

it("market view: the skin picker switches the skin, sends skin_switch only for a change, and its button closes it", async () => {
  cloudRows([
    ["sh", "600519", "贵州茅台"],
    ["sz", "000001", "平安银行"],
  ]);
  const { r, events } = await loadApp({ signedIn: true });
  await vi.waitFor(() => expect(names(r)).toHaveLength(2), WAIT);
  const skinButton = r.container.querySelector('.navbar [aria-label="皮肤"]')!;
  const picker = () => document.querySelector('[data-layer="popover"]:not(.exiting) .skin-picker');
  const choose = async (skin: string) => {
    await click(skinButton);
    await vi.waitFor(() => expect(picker()).not.toBeNull(), WAIT);
    await click(picker()!.querySelector(`[data-skin="${skin}"]`));
    await vi.waitFor(() => expect(picker()).toBeNull(), WAIT);
  };
  await choose("excel");
  expect(r.container.querySelector(".market-view")!.className).toBe("market-view skin-excel");
  expect(r.container.querySelectorAll(".xl-stock")).toHaveLength(2);
  await choose("excel");
  await choose("python");
  expect(r.container.querySelectorAll(".py-block")).toHaveLength(2);
  expect(named(events, "skin_switch")).toEqual([
    expect.objectContaining({ from: "default", to: "excel" }),
    expect.objectContaining({ from: "excel", to: "python" }),
  ]);
  expect(JSON.parse(localStorage.getItem("tidewell_settings")!).skin).toBe("python");

  await click(skinButton);
  await vi.waitFor(() => expect(picker()).not.toBeNull(), WAIT);
  await new Promise((res) => setTimeout(res, 60));
  await act(async () => {
    skinButton.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    skinButton.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
  await new Promise((res) => setTimeout(res, 200));
  expect(document.querySelector('[data-layer="popover"]')).toBeNull();
  await r.unmount();
});

it("market view: a new device whose cloud list cannot be read says so and when it retries, never inviting to add", async () => {
  const { r } = await loadApp({
    signedIn: true,
    watchlist: { status: 503, body: { error: "UNAVAILABLE", message: "维护中", trace_id: "t-2" } },
  });
  await vi.waitFor(
    () =>
      expect(r.container.querySelector(".market-view .cloud-list-pending.failed")?.textContent).toMatch(
        /^云端自选读取失败1[45] 秒后重试$/,
      ),
    WAIT,
  );
  expect(r.container.querySelector(".watchlist-empty")).toBeNull();
  await r.unmount();
});

it("market view: the empty list opens the search panel, whose results are added and removed through the watchlist", async () => {
  const { r, fakeHost, events } = await loadApp({ signedIn: true });
  fakeHost.handle(COMMANDS.searchStocks, (a) =>
    (a as { args: { q: string } }).args.q === "gzmt"
      ? [{ market: "sh", symbol: "600519", code: "600519", name: "贵州茅台", instrumentType: "stock" }]
      : [],
  );
  await vi.waitFor(() => expect(r.container.querySelector(".watchlist-empty.default")).not.toBeNull(), WAIT);
  await click(r.container.querySelector(".watchlist-empty.default"));
  await vi.waitFor(() => expect(document.querySelector('[data-layer="panel"] .search-panel')).not.toBeNull(), WAIT);
  expect(named(events, "search_open")).toEqual([{ source: "market_empty", page: "market" }]);
  const input = document.querySelector<HTMLInputElement>(".search-input")!;
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "gzmt");
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await vi.waitFor(() => expect(document.querySelector(".search-result-add")?.textContent).toBe("+"), WAIT);
  await click(document.querySelector(".search-result-add"));
  await vi.waitFor(() => expect(document.querySelector(".search-result-add")!.textContent).toBe("−"), WAIT);
  expect(names(r)).toEqual(["贵州茅台"]);
  expect(named(events, "watchlist_add")).toEqual([
    expect.objectContaining({ code: "600519", market: "sh", source: "search" }),
  ]);
  await click(document.querySelector(".search-result-add"));
  await vi.waitFor(() => expect(document.querySelector(".search-result-add")!.textContent).toBe("+"), WAIT);
  expect(named(events, "watchlist_remove")).toEqual([
    expect.objectContaining({ code: "600519", market: "sh", source: "search" }),
  ]);
  await r.unmount();
});

it("detail roads: a row and the indices open the view with their events and overrides; closing clears the index; its AI question goes to the AI view", async () => {
  cloudRows([
    ["sh", "600519", "贵州茅台"],
    ["sz", "000001", "平安银行"],
  ]);
  localStorage.setItem(
    "tidewell_market_indices_v1",
    JSON.stringify([
      { code: "000001", name: "上证指数", price: 3300, changePercent: 1.5 },
      { code: "399006", name: "创业板指", price: 2000, changePercent: -1 },
      { code: "899050", name: "北证50", price: 1000, changePercent: 0 },
    ]),
  );
  const { r, events, fakeHost } = await loadApp({ signedIn: true });
  const day = 86_400_000;
  fakeHost.handle(COMMANDS.fetchAssetKline, () =>
    Array.from({ length: 60 }, (_, i) => {
      const close = 10 + Math.sin(i / 4);
      return {
        ts: Date.UTC(2025, 0, 1, 7) + i * day,
        open: close,
        high: close + 1,
        low: close - 1,
        close,
        volume: 100,
        amount: 1000,
      };
    }),
  );
  fakeHost.handle(COMMANDS.fetchStockNews, () => []);
  const detail = () => document.querySelector('[data-layer="detail"]:not(.exiting) .stock-detail');
  const klineAssets = () =>
    fakeHost.calls
      .filter((c) => c.cmd === COMMANDS.fetchAssetKline)
      .map((c) => (c.args as { asset: { market: string } }).asset.market);
  await vi.waitFor(() => expect(names(r)).toHaveLength(2), WAIT);

  await click(rowNamed(r, "平安银行"));
  await vi.waitFor(() => expect(detail()?.querySelector(".stock-detail-name")?.textContent).toBe("平安银行"), WAIT);
  expect(named(events, "stock_detail_open")).toEqual([
    expect.objectContaining({ code: "000001", market: "sz", source: "watchlist" }),
  ]);
  expect(named(events, "page_view").at(-1)).toEqual(expect.objectContaining({ page: "detail" }));
  await click(detail()!.querySelector('[aria-label="返回自选列表"]'));
  await vi.waitFor(() => expect(detail()).toBeNull(), WAIT);

  for (const [title, market] of [
    ["上证指数 3300.00", "sh"],
    ["创业板指 2000.00", "sz"],
    ["北证50 1000.00", "bj"],
  ]) {
    await click(r.container.querySelector(`.status-index[title="${title}"]`));
    await vi.waitFor(
      () => expect(detail()?.querySelector(".stock-detail-name")?.textContent).toBe(title.split(" ")[0]),
      WAIT,
    );
    expect(named(events, "stock_detail_open").at(-1)).toEqual(
      expect.objectContaining({ market, source: "status_bar_index" }),
    );
    await vi.waitFor(() => expect(klineAssets().at(-1)).toBe(market), WAIT);
    await click(detail()!.querySelector('[aria-label="返回自选列表"]'));
    await vi.waitFor(() => expect(detail()).toBeNull(), WAIT);
  }
  await click(rowNamed(r, "贵州茅台"));
  await vi.waitFor(() => expect(detail()?.querySelector(".stock-detail-name")?.textContent).toBe("贵州茅台"), WAIT);
  await vi.waitFor(() => expect(detail()!.querySelector(".history-button:not(:disabled)")).not.toBeNull(), WAIT);
  await vi.waitFor(() => expect(klineAssets().at(-1)).toBe("sh"), WAIT);
  await click(detail()!.querySelector(".history-button"));
  await vi.waitFor(() => expect(detail()!.querySelector(".similarity-ask")).not.toBeNull(), WAIT);
  await click(detail()!.querySelector(".similarity-ask"));
  await vi.waitFor(
    () =>
      expect(r.container.querySelector<HTMLTextAreaElement>(".ai-view textarea")?.value).toMatch(
        /^请只回顾公开事实，不预测：贵州茅台\(600519\)当前日K形态与/,
      ),
    WAIT,
  );
  expect(named(events, "page_view").at(-1)).toEqual(expect.objectContaining({ page: "ai", source: "stock_detail" }));
  await r.unmount();
});

it("detail roads signed out: an index's detail asks for sign-in", async () => {
  localStorage.setItem(
    "tidewell_market_indices_v1",
    JSON.stringify([{ code: "000001", name: "上证指数", price: 3300, changePercent: 1.5 }]),
  );
  const { r } = await loadApp();
  await vi.waitFor(() => expect(r.container.querySelector(".status-index")).not.toBeNull(), WAIT);
  await click(r.container.querySelector(".status-index"));
  await vi.waitFor(
    () => expect(r.container.querySelector(".auth-message")?.textContent).toBe("请先登录。登录后可查看大盘详情。"),
    WAIT,
  );
  expect(document.querySelector(".stock-detail")).toBeNull();
  await r.unmount();
});

it.each([
  ["the alert view's editor", "PATCH"],
  ["the row menu's editor", "POST"],
])("a 401 while saving in %s closes it and shows the signed-out state", async (_where, method) => {
  localStorage.setItem(
    "tidewell_watchlist_cloud_v1:u1",
    JSON.stringify([
      {
        market: "sh",
        symbol: "600519",
        code: "600519",
        name: "贵州茅台",
        pinned: false,
        order: 0,
        price: 1700,
        changePercent: 1,
        prevClose: 1683,
        quoteCachedAt: new Date().toISOString(),
      },
    ]),
  );
  const rule = {
    id: "r1",
    user_id: "u1",
    code: "600519",
    condition: "above",
    target_price: 1800,
    status: "enabled",
    created_at: "2026-03-01T00:00:00Z",
  };
  const json = (status: number, body: unknown) =>
    new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init?: RequestInit) => {
      const path = new URL(String(url)).pathname;
      if ((init?.method ?? "GET") === method) return json(401, { error: "AUTH_TOKEN_EXPIRED", message: "登录已过期" });
      if (path.endsWith("/alerts")) return json(200, { rules: [rule] });
      if (path.endsWith("/alerts/enabled")) return json(200, { rules: [rule] });
      return new Response(null, { status: 204 });
    }),
  );
  const { r } = await loadApp({ signedIn: true });
  await vi.waitFor(() => expect(names(r)).toEqual(["贵州茅台"]), WAIT);
  if (method === "PATCH") {
    await click(r.container.querySelector('[aria-label="预警"]'));
    const edit = '[aria-label="编辑贵州茅台提醒"]';
    await vi.waitFor(() => expect(r.container.querySelector(edit)).not.toBeNull(), WAIT);
    await click(r.container.querySelector(edit));
  } else {
    await rightClick(rowNamed(r, "贵州茅台"));
    await click(menuItem("价格提醒"));
  }
  const preset = [...document.querySelectorAll(".alert-form-presets button")].find((b) => b.textContent === "+5%");
  await click(preset!);
  await click(document.querySelector(".alert-form-submit"));
  await vi.waitFor(() => expect(document.querySelector(".alert-form")).toBeNull(), WAIT);
  const signedOut = method === "PATCH" ? ".alerts-body" : ".watchlist-empty.login";
  expect(r.container.querySelector(signedOut)?.textContent).toContain(
    method === "PATCH" ? "请先登录后使用价格提醒" : "登录",
  );
  expect(document.body.textContent).not.toContain("保存失败");
  await r.unmount();
});

it.each([
  ["confirmed", { status: 200, body: { user: { id: "u1", phone: "138" } } }],
  ["refused", { status: 401, body: { error: "AUTH_TOKEN_REVOKED", message: "登录已失效" } }],
] as const)(
  "while the stored session is checked (%s) the list reads 加载中..., and 搜索 waits for the answer",
  async (answer, reply) => {
    cloudRows([["sh", "600519", "贵州茅台"]]);
    let release!: (r: Reply) => void;
    const me = new Promise<Reply>((resolve) => (release = resolve));
    const { r, events } = await loadApp({ signedIn: true, me });
    await flush();
    expect(r.container.querySelector(".market-view")!.textContent).toBe("加载中...");
    await click(r.container.querySelector(".navbar-search"));
    expect(r.container.querySelector('[aria-label="行情"]')!.getAttribute("aria-current")).toBe("page");
    expect(r.container.querySelector(".user-view")).toBeNull();

    await act(async () => release(reply));
    if (answer === "confirmed") {
      await vi.waitFor(() => expect(names(r)).toEqual(["贵州茅台"]), WAIT);
      await vi.waitFor(() => expect(document.querySelector('[data-layer="panel"] .search-panel')).not.toBeNull(), WAIT);
      expect(named(events, "search_open")).toEqual([{ source: "navbar", page: "market" }]);
    } else {
      await vi.waitFor(
        () =>
          expect(r.container.querySelector(".auth-message")?.textContent).toBe("请先登录。登录后可搜索并添加自选。"),
        WAIT,
      );
      expect(named(events, "search_open")).toEqual([]);
    }
    await r.unmount();
  },
);
