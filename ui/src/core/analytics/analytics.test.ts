import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../../testing/memoryStorage";
import { createAnalytics, KEYS, type AnalyticsDeps, type Envelope } from "./analytics";
import { AnalyticsEventDictionary, validateProps } from "./dictionary";

const T0 = Date.UTC(2025, 0, 6, 1, 0, 0);
let seq = 0;

function setup(overrides: Partial<AnalyticsDeps> = {}, local = new MemoryStorage()) {
  const uploads: { url: string; init: RequestInit; events: Envelope[] }[] = [];
  const replies: number[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    uploads.push({ url, init, events: JSON.parse(init.body as string).events });
    const status = replies.shift() ?? 200;
    return { ok: status >= 200 && status < 300, status };
  });
  const emit = vi.fn(async () => undefined);
  let version: (v: string) => void = () => undefined;
  const deps: AnalyticsDeps = {
    local: () => local,
    session: () => sessionStore,
    now: () => Date.now(),
    monotonic: () => performance.now(),
    fetch,
    randomUUID: () => `uuid-${++seq}`,
    isTicker: () => false,
    emit,
    listen: async () => () => undefined,
    userId: () => null,
    accessToken: () => null,
    apiBase: () => "http://127.0.0.1:1/api",
    platformText: () => "Linux x86_64 Mozilla/5.0 (X11; Linux x86_64)",
    shellVersion: () => new Promise((resolve) => (version = resolve)),
    buildVersion: "dev",
    isOnline: () => true,
    win: null,
    doc: null,
    ...overrides,
  };
  const sessionStore = new MemoryStorage();
  const a = createAnalytics(deps);
  return { a, local, uploads, replies, fetch, emit, resolveVersion: (v: string) => version(v) };
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  seq = 0;
});
afterEach(() => vi.useRealTimers());

describe("property validation", () => {
  it.each([
    ["skin_switch", { from: "  NoteBook ", to: "excel" }, { from: "notebook", to: "excel" }],
    ["search_query", { query_len: 250, has_result: true }, undefined],
    ["search_query", { query_len: 200, has_result: false, extra: 1 }, { query_len: 200, has_result: false }],
    ["search_query", { query_len: 3.5, has_result: true }, undefined],
    ["page_view", { page: "user", source: "Nav_AI", ref_code: "12345" }, { page: "user", source: "nav_ai" }],
    ["page_view", { page: "user", source: "9nav", ref_code: "ab-12" }, { page: "user", ref_code: "ab-12" }],
    ["page_view", { page: "settings" }, undefined],
    ["watchlist_add", { code: " BRK.B ", market: "US", source: null }, { code: "BRK.B", market: "us" }],
    ["watchlist_add", { code: ".X", market: "us" }, undefined],
    ["watchlist_add", { code: "A12345678901234567", market: "us" }, undefined],
    ["opacity_change", { value: 101 }, undefined],
    ["ticker_toggle", { enabled: "true" }, undefined],
    ["login_fail", { reason: "a".repeat(33) }, undefined],
    ["login_fail", { reason: "sms_cooldown", method: "email" }, { reason: "sms_cooldown" }],
  ])("%s %j stores %j", (event, props, expected) => {
    expect(validateProps(AnalyticsEventDictionary[event], props)).toEqual(expected);
  });

  it("only login and register are critical", () => {
    const critical = Object.entries(AnalyticsEventDictionary)
      .filter(([, s]) => s.critical)
      .map(([n]) => n);
    expect(critical).toEqual(["login", "register"]);
  });
});

describe("trackEvent", () => {
  it("queues the envelope with context, the page and the user when there is one", async () => {
    let user: string | null = null;
    const { a, resolveVersion } = setup({ userId: () => user });
    a.trackEvent("app_open", { is_cold_start: true });
    resolveVersion("1.8.6");
    await Promise.resolve();
    a.setAnalyticsPage("market");
    user = "u-1";
    a.trackEvent("search_open", { source: "navbar" });
    a.trackEvent("page_view", { page: "user" });
    const [first, second, third] = a.queued();
    expect(first).toEqual({
      event: "app_open",
      ts: new Date(T0).toISOString(),
      anon_id: "uuid-1",
      session_id: "uuid-2",
      props: { is_cold_start: true, platform: "linux", app_version: "dev", schema_ver: 1 },
    });
    expect(Object.keys(second)).toEqual(["event", "ts", "anon_id", "session_id", "user_id", "props"]);
    expect(second.user_id).toBe("u-1");
    expect(second.props).toEqual({
      source: "navbar",
      platform: "linux",
      app_version: "1.8.6",
      schema_ver: 1,
      page: "market",
    });
    expect(third.props.page).toBe("user");
  });

  it("drops unknown events, events missing a required property, and everything when opted out", () => {
    const { a, local } = setup();
    a.trackEvent("no_such_event");
    a.trackEvent("tab_change", { from: "market" });
    expect(a.queued()).toEqual([]);
    local.setItem(KEYS.optOut, "1");
    a.trackEvent("logout");
    expect(a.queued()).toEqual([]);
  });

  it("in the ticker window forwards the event instead of queueing it", () => {
    const { a, emit, local } = setup({ isTicker: () => true });
    a.trackEvent("page_view", { page: "ticker", source: "ticker_window" });
    a.trackEvent("logout");
    expect(emit.mock.calls).toEqual([
      ["analytics:track", { event: "page_view", props: { page: "ticker", source: "ticker_window" } }],
      ["analytics:track", { event: "logout", props: {} }],
    ]);
    expect(local.getItem(KEYS.queue)).toBeNull();
  });

  it("starts a new session after 30 idle minutes", () => {
    const { a } = setup();
    a.trackEvent("logout");
    vi.setSystemTime(T0 + 30 * 60_000);
    a.trackEvent("logout");
    vi.setSystemTime(T0 + 61 * 60_000);
    a.trackEvent("logout");
    const ids = a.queued().map((e) => e.session_id);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[1]);
  });

  it("counts a stored session stamped in the future of the clock as ended", () => {
    const { a } = setup();
    a.trackEvent("logout");
    vi.setSystemTime(T0 - 6 * 3600_000);
    a.trackEvent("logout");
    const ids = a.queued().map((e) => e.session_id);
    expect(ids[1]).not.toBe(ids[0]);
  });

  it("keeps the first-watchlist event to the first add on this install", () => {
    const { a } = setup();
    a.trackWatchlistAdd({ code: "600519", market: "sh", source: "search" });
    a.trackWatchlistAdd({ code: "000001", market: "sz" });
    expect(a.queued().map((e) => e.event)).toEqual(["watchlist_add", "first_watchlist", "watchlist_add"]);
  });

  it("sends once-per-session events once", () => {
    const { a } = setup();
    a.trackOncePerSession("briefing_view", "b1", { briefing_type: "morning" });
    a.trackOncePerSession("briefing_view", "b1", { briefing_type: "morning" });
    a.trackOncePerSession("briefing_view", "b2");
    expect(a.queued()).toHaveLength(2);
  });
});

describe("start-up", () => {
  it("sends session_start only for a new session, and is_first_session only once per install", () => {
    const local = new MemoryStorage();
    setup({}, local).a.startAnalytics({ isColdStart: true });
    vi.setSystemTime(T0 + 10 * 60_000);
    const second = setup({}, local).a;
    second.startAnalytics();
    vi.setSystemTime(T0 + 50 * 60_000);
    const third = setup({}, local).a;
    third.startAnalytics();
    const events = third.queued().map((e) => [e.event, e.props.is_cold_start ?? e.props.is_first_session]);
    expect(events).toEqual([
      ["app_open", true],
      ["session_start", true],
      ["app_open", true],
      ["app_open", true],
      ["session_start", false],
    ]);
  });

  it("keeps only well-formed stored entries", () => {
    const local = new MemoryStorage();
    const good = { event: "logout", ts: "t", anon_id: "a", session_id: "s", props: {} };
    local.setItem(KEYS.queue, JSON.stringify([good, { ...good, event: "nope" }, { ...good, ts: 1 }, "x"]));
    expect(setup({}, local).a.queued()).toEqual([good]);
    local.setItem(KEYS.queue, "{broken");
    expect(setup({}, local).a.queued()).toEqual([]);
  });
});

describe("upload", () => {
  it("uploads a single event 5 s later and the 20th at once, with a bearer only when signed in", async () => {
    let token: string | null = null;
    const { a, uploads, local } = setup({ accessToken: () => token });
    a.trackEvent("logout");
    await vi.advanceTimersByTimeAsync(4999);
    expect(uploads).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(uploads).toHaveLength(1);
    expect(uploads[0].url).toBe("http://127.0.0.1:1/api/analytics/collect");
    expect(uploads[0].init).toMatchObject({
      method: "POST",
      keepalive: true,
      headers: { "Content-Type": "application/json" },
    });
    expect(uploads[0].init.headers).not.toHaveProperty("Authorization");
    expect(local.getItem(KEYS.queue)).toBeNull();

    token = "tok";
    for (let i = 0; i < 20; i++) a.trackEvent("logout");
    await vi.advanceTimersByTimeAsync(0);
    expect(uploads).toHaveLength(2);
    expect(uploads[1].events).toHaveLength(20);
    expect(uploads[1].init.headers).toMatchObject({ Authorization: "Bearer tok" });
  });

  it("sends at most 50 per batch", async () => {
    const local = new MemoryStorage();
    const { a, uploads } = setup({}, local);
    for (let i = 0; i < 70; i++) a.trackEvent("watchlist_reorder");
    await vi.advanceTimersByTimeAsync(0);
    expect(uploads.map((u) => u.events.length)).toEqual([20]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(uploads.map((u) => u.events.length)).toEqual([20, 50]);
  });

  it("caps the queue at 500 by dropping the oldest non-critical events", () => {
    const { a } = setup({ isOnline: () => false });
    a.trackEvent("login", { method: "sms" });
    for (let i = 0; i < 500; i++) a.trackEvent("search_query", { query_len: i % 200, has_result: true });
    const q = a.queued();
    expect(q).toHaveLength(500);
    expect(q[0].event).toBe("login");
    expect(q[1].props.query_len).toBe(1);
  });

  it("keeps only the critical events of a batch refused with 400", async () => {
    const { a, replies } = setup();
    replies.push(400);
    a.trackEvent("login", { method: "password" });
    a.trackEvent("logout");
    a.trackEvent("register", { method: "sms" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(a.queued().map((e) => e.event)).toEqual(["login", "register"]);
  });

  it("backs off 5, 15, 60 and 300 s after failures and resets on success", async () => {
    const { a, uploads, replies } = setup();
    replies.push(429, 500, 503, 500, 500);
    a.trackEvent("logout");
    const waits: number[] = [];
    let last = Date.now();
    // Each failure is retried by the earliest flush request the back-off allows.
    for (let attempt = 0; attempt < 6; attempt++) {
      const before = uploads.length;
      while (uploads.length === before) {
        await vi.advanceTimersByTimeAsync(1000);
        void a.flushAnalytics("timer");
        await vi.advanceTimersByTimeAsync(0);
      }
      waits.push(Math.round((Date.now() - last) / 1000));
      last = Date.now();
    }
    expect(waits).toEqual([1, 5, 15, 60, 300, 300]);
    expect(a.queued()).toEqual([]);
    a.trackEvent("logout");
    await vi.advanceTimersByTimeAsync(5000);
    expect(uploads).toHaveLength(7);
  });

  it("measures the back-off on monotonic time while the wall clock is set back", async () => {
    const { a, uploads, replies } = setup();
    replies.push(500);
    a.trackEvent("logout");
    void a.flushAnalytics("timer");
    await vi.advanceTimersByTimeAsync(0);
    expect(uploads).toHaveLength(1);
    vi.setSystemTime(Date.now() - 3600_000);
    await vi.advanceTimersByTimeAsync(5000);
    void a.flushAnalytics("timer");
    await vi.advanceTimersByTimeAsync(0);
    expect(uploads).toHaveLength(2);
  });

  it("a manual flush skips the wait; offline waits 5 s; a network failure keeps the queue", async () => {
    let online = false;
    const { a, uploads, fetch } = setup({ isOnline: () => online });
    a.trackEvent("logout");
    await vi.advanceTimersByTimeAsync(5000);
    expect(uploads).toHaveLength(0);
    online = true;
    fetch.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(a.queued()).toHaveLength(1);
    await a.flushAnalytics("manual");
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(uploads).toHaveLength(1);
    expect(a.queued()).toEqual([]);
  });
});

it("records forwarded events from the ticker window", async () => {
  let handler: (p: unknown) => void = () => undefined;
  const { a } = setup({ listen: async (_e, h) => ((handler = h), () => undefined) });
  a.listenForwardedEvents();
  await Promise.resolve();
  handler({ event: "page_view", props: { page: "ticker", source: "ticker_window" } });
  handler({ event: "unknown", props: {} });
  handler({ event: "logout", props: [1] });
  expect(a.queued().map((e) => [e.event, e.props.page])).toEqual([
    ["page_view", "ticker"],
    ["logout", undefined],
  ]);
});
