import { describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import {
  AuthRequestError,
  SESSION_KEY,
  TOKEN_SECRET_KEY,
  cloudWatchlistKey,
  createAuthClient,
  loginFailReason,
  type AuthDeps,
  type AuthEvent,
} from "./authClient";

const NOW_S = 1_800_000_000;
const depsByClient = new WeakMap<object, AuthDeps>();
const depsOf = (t: { client: object }) => depsByClient.get(t.client)!;
type Reply = { status: number; body: unknown } | ((args: Record<string, unknown>) => unknown);

function setup(options: { secrets?: Map<string, string> | "broken"; storage?: MemoryStorage; inHost?: boolean } = {}) {
  const storage = options.storage ?? new MemoryStorage();
  const secretMap = options.secrets === "broken" ? null : (options.secrets ?? new Map<string, string>());
  const routes = new Map<string, Reply>();
  const proxyCalls: Record<string, unknown>[] = [];
  let now = NOW_S * 1000;
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response("{}", { status: 200 }));
  const deps: AuthDeps = {
    storage: () => storage,
    secrets: {
      get: async (k) => (secretMap ? (secretMap.get(k) ?? null) : Promise.reject("no secret service")),
      set: async (k, v) => (secretMap ? void secretMap.set(k, v) : Promise.reject("no secret service")),
      delete: async (k) => (secretMap ? void secretMap.delete(k) : Promise.reject("no secret service")),
    },
    now: () => now,
    authRequest: async (a) => {
      const args = a.args as Record<string, unknown>;
      proxyCalls.push(args);
      const reply = routes.get(`${args.method} ${args.path}`);
      if (reply === undefined) throw `unsupported auth request: ${args.method} ${args.path}`;
      return typeof reply === "function" ? reply(args) : reply;
    },
    fetch,
    inHost: () => options.inHost ?? true,
    apiBase: () => "https://backend.test/api",
    randomUUID: () => "device-1",
  };
  const client = createAuthClient(deps);
  depsByClient.set(client, deps);
  const events: [AuthEvent, unknown][] = [];
  client.onAuthStateChange((e, s) => events.push([e, s && (s as { user: { id: string } }).user.id]));
  return {
    client,
    storage,
    secretMap,
    routes,
    proxyCalls,
    fetch,
    events,
    setNow: (s: number) => (now = s * 1000),
  };
}

const loginReply = (token: string, extra: Record<string, unknown> = {}) => ({
  status: 200,
  body: {
    user: { id: "u1", phone: "13800001111", email: null },
    session: { access_token: token, expires_at: NOW_S + 3600, refresh_hint: "x" },
    ...extra,
  },
});

const settle = () => new Promise((r) => setTimeout(r, 0));

async function signedIn(token = "tok-1") {
  const t = setup();
  t.routes.set("POST /auth/login", loginReply(token));
  await t.client.signIn("13800001111", "pw");
  await settle();
  t.events.length = 0;
  t.proxyCalls.length = 0;
  return t;
}

describe("sign-in", () => {
  it("stores the session with its token in the secret store only, and emits SIGNED_IN", async () => {
    const t = setup();
    t.routes.set("POST /auth/login", loginReply("tok-1", { needs_phone_binding: false }));
    const result = await t.client.signIn("13800001111", "pw");
    expect(t.proxyCalls[0]).toEqual({
      path: "/auth/login",
      method: "POST",
      body: { phone: "13800001111", password: "pw", device_id: "device-1" },
      accessToken: null,
    });
    expect(Object.keys(t.proxyCalls[0].body as object)).toEqual(["phone", "password", "device_id"]);
    expect(result.error).toBeNull();
    expect(result.data.session).toMatchObject({ access_token: "tok-1", token_type: "bearer", refresh_hint: "x" });
    expect(result.data.user).toEqual({ id: "u1", email: null, phone: "13800001111", needs_phone_binding: false });
    const stored = t.storage.getItem(SESSION_KEY)!;
    expect(stored).not.toContain("tok-1");
    // Every field of the backend's besides expires_at, token_type and the user is kept beside the token.
    expect(Object.keys(JSON.parse(stored))).toEqual(["expires_at", "token_type", "user"]);
    expect(JSON.parse(stored)).toMatchObject({ expires_at: NOW_S + 3600, user: { id: "u1" } });
    expect(JSON.parse(t.secretMap!.get(TOKEN_SECRET_KEY)!)).toEqual({ access_token: "tok-1", refresh_hint: "x" });
    expect(t.client.getAccessToken()).toBe("tok-1");
    expect(t.client.getUserId()).toBe("u1");
    await settle();
    expect(t.events.map(([e]) => e)).toContain("SIGNED_IN");
  });

  it.each([
    [
      "a refusal with a message",
      { status: 401, body: { error: "AUTH_INVALID_CREDENTIALS", message: "密码错误" } },
      "密码错误",
      "AUTH_INVALID_CREDENTIALS",
    ],
    [
      "a refusal with a code only",
      { status: 429, body: { error: "AUTH_SMS_COOLDOWN" } },
      "AUTH_SMS_COOLDOWN",
      "AUTH_SMS_COOLDOWN",
    ],
    [
      "a reply without user id",
      { status: 200, body: { user: {}, session: { access_token: "t" } } },
      "登录失败，请检查网络后重试",
      null,
    ],
    [
      "a reply without token",
      { status: 200, body: { user: { id: "u" }, session: {} } },
      "登录失败，请检查网络后重试",
      null,
    ],
    ["a refused route", undefined, "网络连接失败", null],
  ])("fails on %s", async (_name, reply, message, code) => {
    const t = setup();
    if (reply) t.routes.set("POST /auth/login", reply);
    const result = await t.client.signIn("1", "pw");
    expect(result.data).toEqual({ user: null, session: null, needsPhoneBinding: false });
    expect(result.error).toBeInstanceOf(AuthRequestError);
    expect([result.error!.message, (result.error as AuthRequestError).code]).toEqual([message, code]);
    expect(t.storage.getItem(SESSION_KEY)).toBeNull();
  });

  it("leaves the device id out when storage fails", async () => {
    const storage = new MemoryStorage();
    storage.failing = true;
    const t = setup({ storage });
    t.routes.set("POST /auth/register", loginReply("tok"));
    await t.client.signUp("1", "123456", "pw");
    expect(t.proxyCalls[0].body).toEqual({ phone: "1", code: "123456", password: "pw" });
  });

  it("binds a phone only with a session", async () => {
    const t = setup();
    const r = await t.client.bindPhone("1", "2");
    expect(r.data.needsPhoneBinding).toBe(true);
    expect(r.error?.message).toBe("登录已失效，请重新登录");
    expect(t.proxyCalls).toEqual([]);
  });
});

describe("session reads", () => {
  it("ends a session whose expiry is now, once", async () => {
    const t = await signedIn();
    t.setNow(NOW_S + 3600);
    expect(t.client.getAccessToken()).toBeNull();
    expect(t.client.getAccessToken()).toBeNull();
    expect(t.events).toEqual([["SIGNED_OUT", null]]);
    expect(t.storage.getItem(SESSION_KEY)).toBeNull();
    expect(t.secretMap!.has(TOKEN_SECRET_KEY)).toBe(false);
  });

  it("restores the token from the secret store at start and deletes records it cannot use", async () => {
    const record = JSON.stringify({ expires_at: NOW_S + 60, token_type: "bearer", user: { id: "u1", phone: null } });
    const storage = new MemoryStorage();
    storage.setItem(SESSION_KEY, record);
    const restored = setup({ storage, secrets: new Map([[TOKEN_SECRET_KEY, "tok-9"]]) });
    restored.routes.set("GET /auth/me", { status: 503, body: {} });
    const { data } = await restored.client.getSession();
    expect(data.session).toMatchObject({ access_token: "tok-9", user: { id: "u1", needs_phone_binding: true } });

    for (const [stored, secrets] of [
      [record, new Map()],
      [JSON.stringify({ user: { id: "u1" } }), new Map([[TOKEN_SECRET_KEY, "tok"]])],
      ["{not json", new Map([[TOKEN_SECRET_KEY, "tok"]])],
    ] as const) {
      const s = new MemoryStorage();
      s.setItem(SESSION_KEY, stored);
      const t = setup({ storage: s, secrets: secrets as Map<string, string> | "broken" });
      expect((await t.client.getSession()).data.session).toBeNull();
      expect(s.getItem(SESSION_KEY)).toBeNull();
    }
  });

  it("a secret store that does not answer never deletes the session: it is read once the store answers", async () => {
    const record = JSON.stringify({
      expires_at: NOW_S + 60,
      token_type: "bearer",
      user: { id: "u1", phone: "13800001111" },
    });
    const storage = new MemoryStorage();
    storage.setItem(SESSION_KEY, record);
    const secrets = new Map([[TOKEN_SECRET_KEY, JSON.stringify({ access_token: "tok-9", refresh_token: "rt-9" })]]);
    let answering = false;
    const t = setup({ storage, secrets });
    const get = vi.fn(async (k: string) =>
      answering ? (secrets.get(k) ?? null) : Promise.reject("no secret service is reachable"),
    );
    const client = createAuthClient({
      ...depsOf(t),
      secrets: { get, set: async () => undefined, delete: async () => undefined },
    });
    t.routes.set("GET /auth/me", { status: 503, body: {} });
    expect((await client.getSession()).data.session).toBeNull();
    expect(client.getAccessToken()).toBeNull();
    expect(storage.getItem(SESSION_KEY)).toBe(record);
    answering = true;
    const { data } = await client.getSession();
    expect(data.session).toMatchObject({ access_token: "tok-9", refresh_token: "rt-9", user: { id: "u1" } });
    expect(get).toHaveBeenCalledTimes(2);
  });

  it("moves secret fields that an older record kept in clear into the secret store", async () => {
    const storage = new MemoryStorage();
    storage.setItem(
      SESSION_KEY,
      JSON.stringify({ expires_at: NOW_S + 60, token_type: "bearer", refresh_token: "rt-old", user: { id: "u1" } }),
    );
    const t = setup({ storage, secrets: new Map([[TOKEN_SECRET_KEY, "tok-old"]]) });
    t.routes.set("GET /auth/me", { status: 503, body: {} });
    expect((await t.client.getSession()).data.session).toMatchObject({
      access_token: "tok-old",
      refresh_token: "rt-old",
    });
    expect(storage.getItem(SESSION_KEY)).not.toContain("rt-old");
    expect(JSON.parse(t.secretMap!.get(TOKEN_SECRET_KEY)!)).toEqual({
      access_token: "tok-old",
      refresh_token: "rt-old",
    });
  });

  it("with no secret service keeps the token in memory for this run", async () => {
    const t = setup({ secrets: "broken" });
    t.routes.set("POST /auth/login", loginReply("tok-m"));
    await t.client.signIn("1", "pw");
    expect(t.client.getAccessToken()).toBe("tok-m");
    expect(t.storage.getItem(SESSION_KEY)).not.toContain("tok-m");
  });
});

describe("401 handling", () => {
  it("ends the session once, upgrades a plain sign-out to superseded once, ignores older tokens", async () => {
    const t = await signedIn("tok-1");
    t.storage.setItem(cloudWatchlistKey("u1"), "[]");
    t.routes.set("POST /auth/sms/send", { status: 401, body: { error: "AUTH_TOKEN_EXPIRED" } });
    await t.client.sendSmsCode("1", "bind");
    expect(t.proxyCalls[0].accessToken).toBe("tok-1");
    expect(t.events).toEqual([["SIGNED_OUT", null]]);
    expect(t.storage.getItem(cloudWatchlistKey("u1"))).toBeNull();

    const superseded = { status: 401, body: { error: "AUTH_SESSION_SUPERSEDED" } };
    t.routes.set("GET /auth/me", superseded);
    await t.client.callAuthRoute("/auth/me", {}, "tok-1", "GET");
    await t.client.callAuthRoute("/auth/me", {}, "tok-1", "GET");
    t.routes.set("GET /auth/me", { status: 401, body: {} });
    await t.client.callAuthRoute("/auth/me", {}, "tok-1", "GET");
    expect(t.events).toEqual([
      ["SIGNED_OUT", null],
      ["SESSION_SUPERSEDED", null],
    ]);

    t.routes.set("POST /auth/login", loginReply("tok-2"));
    await t.client.signIn("1", "pw");
    t.routes.set("GET /auth/me", superseded);
    await t.client.callAuthRoute("/auth/me", {}, "tok-1", "GET");
    expect(t.client.getAccessToken()).toBe("tok-2");
    expect(t.events.at(-1)?.[0]).toBe("SIGNED_IN");
  });

  it("a superseded reply to the validation of a restored session signs out with SESSION_SUPERSEDED", async () => {
    const storage = new MemoryStorage();
    storage.setItem(SESSION_KEY, JSON.stringify({ expires_at: NOW_S + 60, user: { id: "u1" } }));
    const t = setup({ storage, secrets: new Map([[TOKEN_SECRET_KEY, "tok-1"]]) });
    await settle();
    t.events.length = 0;
    t.routes.set("GET /auth/me", { status: 401, body: { error: "AUTH_SESSION_SUPERSEDED" } });
    expect((await t.client.getSession()).data.session).toBeNull();
    expect(t.events).toEqual([["SESSION_SUPERSEDED", null]]);
  });
});

describe("validation", () => {
  it.each([0, 503, 404])("keeps the session unvalidated on status %i", async (status) => {
    const storage = new MemoryStorage();
    storage.setItem(SESSION_KEY, JSON.stringify({ expires_at: NOW_S + 60, user: { id: "u1", phone: "1" } }));
    const t = setup({ storage, secrets: new Map([[TOKEN_SECRET_KEY, "tok"]]) });
    if (status !== 0) t.routes.set("GET /auth/me", { status, body: {} });
    expect((await t.client.getSession()).data.session?.access_token).toBe("tok");
    await t.client.getSession();
    expect(t.proxyCalls.filter((c) => c.path === "/auth/me")).toHaveLength(2);
    expect(t.proxyCalls.some((c) => c.path === "/auth/activity")).toBe(false);
  });

  it("shares one request, updates the user and reports activity", async () => {
    const storage = new MemoryStorage();
    storage.setItem(SESSION_KEY, JSON.stringify({ expires_at: NOW_S + 60, user: { id: "u1", phone: "1" } }));
    const t = setup({ storage, secrets: new Map([[TOKEN_SECRET_KEY, "tok"]]) });
    t.routes.set("GET /auth/me", {
      status: 200,
      body: { user: { id: "u1", phone: "1", email: "a@b.c" }, needs_phone_binding: true },
    });
    t.routes.set("POST /auth/activity", { status: 204, body: {} });
    const [a, b] = await Promise.all([t.client.getSession(), t.client.getSession()]);
    expect(a.data.session?.user).toEqual({ id: "u1", email: "a@b.c", phone: "1", needs_phone_binding: true });
    expect(b.data.session?.user.email).toBe("a@b.c");
    await t.client.getSession();
    expect(t.proxyCalls.map((c) => c.path)).toEqual(["/auth/me", "/auth/activity"]);
    expect(JSON.parse(storage.getItem(SESSION_KEY)!).user.needs_phone_binding).toBe(true);
  });
});

describe("authenticatedFetch", () => {
  it("accepts only relative paths", async () => {
    const t = setup();
    await expect(t.client.authenticatedFetch("//evil.test/x")).rejects.toThrow(TypeError);
    await expect(t.client.authenticatedFetch("alerts")).rejects.toThrow(
      "authenticatedFetch only accepts relative API paths beginning with /",
    );
  });

  it("adds the bearer, sends the watchlist through the proxy, and ends the session on 401", async () => {
    const t = await signedIn("tok-1");
    t.fetch.mockResolvedValueOnce(new Response("{}", { status: 200 }));
    await t.client.authenticatedFetch("/alerts", { headers: { Authorization: "x", "X-A": "1" } });
    const [url, init] = t.fetch.mock.calls[0];
    expect(url).toBe("https://backend.test/api/alerts");
    expect(new Headers(init!.headers).get("Authorization")).toBe("Bearer tok-1");
    expect(new Headers(init!.headers).get("X-A")).toBe("1");

    t.routes.set("PUT /watchlist", (args) => ({ status: 200, body: { echoed: args.body } }));
    const res = await t.client.authenticatedFetch("/watchlist", { method: "put", body: JSON.stringify({ codes: [] }) });
    expect(await res.json()).toEqual({ echoed: { codes: [] } });
    expect(res.headers.get("Content-Type")).toBe("application/json");
    await expect(t.client.authenticatedFetch("/watchlist", { method: "PUT", body: "{x" })).rejects.toThrow(
      "native PUT /watchlist received invalid JSON",
    );
    await t.client.authenticatedFetch("/watchlist?since=1");
    expect(t.fetch).toHaveBeenCalledTimes(2);

    t.fetch.mockResolvedValueOnce(new Response("not json", { status: 401 }));
    const r401 = await t.client.authenticatedFetch("/alerts");
    expect(r401.status).toBe(401);
    expect(t.events).toEqual([["SIGNED_OUT", null]]);
  });
});

describe("listeners and sign-out", () => {
  it("delivers TOKEN_RESTORED or SIGNED_OUT first, and nothing when another event came first", async () => {
    const t = await signedIn();
    const seen: string[] = [];
    t.client.onAuthStateChange((e) => seen.push(e));
    await settle();
    expect(seen).toEqual(["TOKEN_RESTORED"]);

    const late: string[] = [];
    t.client.onAuthStateChange((e) => late.push(e));
    await t.client.signOut();
    await settle();
    expect(late).toEqual(["SIGNED_OUT"]);

    const fresh = setup();
    await settle();
    expect(fresh.events).toEqual([["SIGNED_OUT", null]]);
    await fresh.client.signOut();
    expect(fresh.events).toEqual([
      ["SIGNED_OUT", null],
      ["SIGNED_OUT", null],
    ]);
  });
});

it.each([
  [new AuthRequestError("x", "AUTH_INTERNAL_ERROR"), "server_error"],
  [new AuthRequestError("x", "AUTH_SMS_COOLDOWN"), "sms_cooldown"],
  [new AuthRequestError("x", "SERVICE_UNREACHABLE"), "unknown"],
  [new AuthRequestError("网络连接失败", null), "network"],
  [new Error("Failed to fetch"), "network"],
  [new Error("验证码错误"), "sms_code_invalid"],
  [new Error("密码错误"), "invalid_credentials"],
  [new Error("请求过于频繁"), "rate_limited"],
  [new Error("登录已失效，请重新登录"), "session_expired"],
  ["Request timeout", "network"],
  ["", "unknown"],
  [42, "unknown"],
])("loginFailReason(%s) is %s", (error, reason) => expect(loginFailReason(error)).toBe(reason));
