// An account client over a stubbed native proxy, for the account view's tests.
import { createAuthClient, SESSION_KEY, TOKEN_SECRET_KEY, type AuthUser } from "../auth/authClient";
import { MemoryStorage } from "../testing/memoryStorage";

export const NOW_S = 1_800_000_000;

export interface Reply {
  status: number;
  body: unknown;
}
export interface Call {
  route: string;
  body: Record<string, unknown>;
  accessToken: string | null;
}

// Replies by "METHOD /path"; a function reply may return a promise to hold the call open.
export type Route = Reply | ((call: Call) => Reply | Promise<Reply>);

export const sessionBody = (user: Partial<AuthUser> & { id: string }, extra: Record<string, unknown> = {}) => ({
  user,
  session: { access_token: `tok-${user.id}`, expires_at: NOW_S + 3600 },
  ...extra,
});

export function testClient(
  routes: Record<string, Route>,
  stored?: { user: Partial<AuthUser> & { id: string }; token: string },
) {
  const storage = new MemoryStorage();
  const secrets = new Map<string, string>();
  if (stored) {
    storage.setItem(SESSION_KEY, JSON.stringify({ expires_at: NOW_S + 3600, user: stored.user }));
    secrets.set(TOKEN_SECRET_KEY, stored.token);
  }
  const calls: Call[] = [];
  const client = createAuthClient({
    storage: () => storage,
    secrets: {
      get: async (k) => secrets.get(k) ?? null,
      set: async (k, v) => void secrets.set(k, v),
      delete: async (k) => void secrets.delete(k),
    },
    now: () => NOW_S * 1000,
    authRequest: async (a) => {
      const args = a.args as {
        method: string;
        path: string;
        body: Record<string, unknown>;
        accessToken: string | null;
      };
      const call = { route: `${args.method} ${args.path}`, body: args.body, accessToken: args.accessToken };
      calls.push(call);
      const route = routes[call.route];
      if (!route) return { status: 404, body: { error: "NOT_FOUND", message: "no route" } };
      return typeof route === "function" ? route(call) : route;
    },
    fetch: async () => new Response(null, { status: 204 }),
    inHost: () => true,
    apiBase: () => "https://b.test/api",
    randomUUID: () => "dev-1",
  });
  return { client, calls, routes: () => calls.map((c) => c.route) };
}
