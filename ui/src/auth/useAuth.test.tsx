import { afterEach, expect, it, vi } from "vitest";
import { createEventBus } from "../core/eventBus";
import { EventBusProvider } from "../core/EventBusProvider";
import { MemoryStorage } from "../testing/memoryStorage";
import { flush, render, renderHook } from "../testing/render";
import { AuthStateBridge } from "./AuthStateBridge";
import { createAuthClient, SESSION_KEY, TOKEN_SECRET_KEY } from "./authClient";
import { useAuth } from "./useAuth";

const NOW_S = 1_800_000_000;

function client(
  replies: Record<string, { status: number; body: unknown }>,
  stored?: { token: string; userId: string },
) {
  const storage = new MemoryStorage();
  const secrets = new Map<string, string>();
  if (stored) {
    storage.setItem(SESSION_KEY, JSON.stringify({ expires_at: NOW_S + 60, user: { id: stored.userId, email: null } }));
    secrets.set(TOKEN_SECRET_KEY, stored.token);
  }
  return createAuthClient({
    storage: () => storage,
    secrets: {
      get: async (k) => secrets.get(k) ?? null,
      set: async (k, v) => void secrets.set(k, v),
      delete: async (k) => void secrets.delete(k),
    },
    now: () => NOW_S * 1000,
    authRequest: async (a) => {
      const args = a.args as { method: string; path: string };
      const reply = replies[`${args.method} ${args.path}`];
      if (!reply) throw "unsupported";
      return reply;
    },
    fetch: async () => new Response(null, { status: 204 }),
    inHost: () => true,
    apiBase: () => "https://b.test/api",
    randomUUID: () => "d",
  });
}

afterEach(() => {
  document.body.innerHTML = "";
});

it("the bridge publishes the account state from its own read and from the first delivery, then every change", async () => {
  const c = client(
    { "GET /auth/me": { status: 200, body: { user: { id: "u7", email: "x@y.z", phone: "1" } } } },
    { token: "t", userId: "u7" },
  );
  const bus = createEventBus();
  const seen: [string, unknown][] = [];
  bus.subscribe("auth.signed-in", (p) => void seen.push(["in", p]));
  bus.subscribe("auth.signed-out", (p) => void seen.push(["out", p]));
  const r = await render(
    <EventBusProvider bus={bus}>
      <AuthStateBridge client={c} />
    </EventBusProvider>,
  );
  await flush();
  await c.signOut();
  await flush();
  expect(seen).toEqual([
    ["in", { userId: "u7", email: "x@y.z" }],
    ["in", { userId: "u7", email: "x@y.z" }],
    ["out", { userId: "" }],
  ]);
  await r.unmount();
  await c.signOut();
  expect(seen).toHaveLength(3);
});

it("useAuth follows the session and records the sign-in events", async () => {
  const c = client({
    "POST /auth/login": {
      status: 200,
      body: { user: { id: "u1", phone: "1" }, session: { access_token: "a", expires_at: NOW_S + 99 } },
    },
    "POST /auth/login-sms": { status: 400, body: { error: "AUTH_SMS_CODE_INVALID", message: "验证码错误" } },
  });
  const track = vi.fn();
  const h = await renderHook(() => useAuth(c, track), {});
  await flush();
  expect(h.result.current).toMatchObject({ session: null, user: null, loading: false });
  await h.result.current.signIn("1", "pw");
  await flush();
  expect(h.result.current.user?.id).toBe("u1");
  await h.result.current.loginBySms("1", "000000");
  await h.result.current.signOut();
  await flush();
  expect(h.result.current.session).toBeNull();
  expect(track.mock.calls).toEqual([
    ["login", { method: "password" }],
    ["login_fail", { method: "sms", reason: "sms_code_invalid" }],
    ["logout"],
  ]);
  await h.unmount();
});
