// The interface's single account client: the session (kept by the session store), sign-in, sign-up and sign-out
// through the native proxy, validation once per token, and `authenticatedFetch` for the other backend calls, on
// which a 401 ends the session.
import { isRecord } from "../core/guards";
import type { authRequest, Unchecked } from "../shell/program";
import { createBackendFetch, type ProxyReply } from "./backendFetch";
import { AuthRequestError } from "./failure";
import {
  SessionStore,
  cloudWatchlistKey,
  hasUserId,
  normalizeUser,
  type AuthSession,
  type AuthUser,
  type SecretStore,
  type Store,
} from "./session";

export { AuthRequestError, loginFailReason } from "./failure";
export type { AuthenticatedFetch, ProxyReply } from "./backendFetch";
export {
  SESSION_KEY,
  TOKEN_SECRET_KEY,
  cloudWatchlistKey,
  normalizeUser,
  type AuthSession,
  type AuthUser,
  type SecretStore,
  type Store,
} from "./session";

export type AuthEvent = "SIGNED_IN" | "SIGNED_OUT" | "SESSION_SUPERSEDED" | "TOKEN_RESTORED";

export type AuthListener = (event: AuthEvent, session: AuthSession | null) => void;

export interface SignInResult {
  data: { user: AuthUser | null; session: AuthSession | null; needsPhoneBinding: boolean };
  error: Error | null;
}

export interface AuthDeps {
  storage: () => Store | null;
  secrets: SecretStore;
  now: () => number;
  authRequest: Unchecked<typeof authRequest>;
  fetch: (input: string, init?: RequestInit) => Promise<Response>;
  inHost: () => boolean;
  apiBase: () => string;
  randomUUID: () => string | undefined;
}

export const DEVICE_ID_KEY = "tidewell_device_id_v1";

const NETWORK_FAILED = "网络连接失败";
const SIGN_IN_FAILED = "登录失败，请检查网络后重试";
const ACTION_FAILED = "网络或服务繁忙，请稍后重试";
const SESSION_GONE = "登录已失效，请重新登录";

export function createAuthClient(deps: AuthDeps) {
  const listeners = new Set<{ fn: AuthListener }>();
  let validatedToken: string | null = null;
  let inflight: { token: string; promise: Promise<AuthSession | null> } | null = null;
  let supersededToken: string | null = null;
  let lastSignOut: { accessToken: string; userId: string; eventVersion: number } | null = null;
  let eventVersion = 0;
  const sessionStore = new SessionStore(deps.storage, deps.secrets);
  const ready = sessionStore.ready;

  function emit(event: AuthEvent, session: AuthSession | null): void {
    eventVersion += 1;
    for (const entry of [...listeners]) {
      try {
        entry.fn(event, session);
      } catch (error) {
        console.warn("[auth] listener failed:", error);
      }
    }
  }

  function endSession(token: string, event: "SIGNED_OUT" | "SESSION_SUPERSEDED"): boolean {
    const record = sessionStore.read();
    if (!record || record.access_token !== token) {
      if (
        event === "SESSION_SUPERSEDED" &&
        !record &&
        lastSignOut?.accessToken === token &&
        lastSignOut.eventVersion === eventVersion &&
        supersededToken !== token
      ) {
        const userId = lastSignOut.userId;
        supersededToken = token;
        lastSignOut = null;
        sessionStore.remove(cloudWatchlistKey(userId));
        emit("SESSION_SUPERSEDED", null);
        return true;
      }
      return false;
    }
    if (event === "SESSION_SUPERSEDED") {
      if (supersededToken === token) return false;
      supersededToken = token;
      lastSignOut = null;
    } else {
      lastSignOut = { accessToken: token, userId: record.user.id, eventVersion: eventVersion + 1 };
    }
    sessionStore.delete();
    sessionStore.remove(cloudWatchlistKey(record.user.id));
    if (validatedToken === token) validatedToken = null;
    if (inflight?.token === token) inflight = null;
    emit(event, null);
    return true;
  }

  function currentSession(): AuthSession | null {
    const record = sessionStore.read();
    if (!record) return null;
    if (record.expires_at <= Math.floor(deps.now() / 1000)) {
      endSession(record.access_token, "SIGNED_OUT");
      return null;
    }
    return record;
  }

  function handle401(token: string, status: number, body: unknown): void {
    if (status !== 401) return;
    const superseded = isRecord(body) && body.error === "AUTH_SESSION_SUPERSEDED";
    endSession(token, superseded ? "SESSION_SUPERSEDED" : "SIGNED_OUT");
  }

  async function callAuthRoute(path: string, body: unknown, token?: string | null, method = "POST") {
    let reply: ProxyReply;
    try {
      reply = (await deps.authRequest({ args: { path, method, body, accessToken: token ?? null } })) as ProxyReply;
    } catch (error) {
      const message =
        error instanceof Error
          ? error.message
          : isRecord(error) && typeof error.message === "string"
            ? error.message
            : NETWORK_FAILED;
      return { ok: false, status: 0, body: { message } as unknown };
    }
    const status = isRecord(reply) && typeof reply.status === "number" ? reply.status : 0;
    const replyBody = isRecord(reply) ? reply.body : undefined;
    if (token) handle401(token, status, replyBody);
    return { ok: status >= 200 && status <= 299, status, body: replyBody };
  }

  function deviceId(): string | undefined {
    try {
      const s = deps.storage();
      if (!s) return undefined;
      const stored = s.getItem(DEVICE_ID_KEY);
      if (stored) return stored;
      let id: string | undefined;
      try {
        id = deps.randomUUID();
      } catch {
        id = undefined;
      }
      id ||= `${deps.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
      s.setItem(DEVICE_ID_KEY, id);
      return id;
    } catch {
      return undefined;
    }
  }

  const withDevice = (body: Record<string, unknown>) => {
    const id = deviceId();
    return id === undefined ? body : { ...body, device_id: id };
  };

  const failed = (error: Error, needsPhoneBinding = false): SignInResult => ({
    data: { user: null, session: null, needsPhoneBinding },
    error,
  });

  async function completeSignIn(path: string, body: Record<string, unknown>, token?: string): Promise<SignInResult> {
    const r = await callAuthRoute(path, body, token);
    const b = r.body;
    const session = isRecord(b) && isRecord(b.session) ? b.session : undefined;
    if (!r.ok || !hasUserId(b) || typeof session?.access_token !== "string" || session.access_token === "") {
      return failed(AuthRequestError.fromBody(b, SIGN_IN_FAILED));
    }
    const reply = b as {
      user: Record<string, unknown>;
      session: Record<string, unknown>;
      needs_phone_binding?: unknown;
    };
    const user = normalizeUser(reply.user, reply.needs_phone_binding);
    const signedIn = { ...reply.session, token_type: "bearer", user } as AuthSession;
    sessionStore.write(signedIn);
    validatedToken = signedIn.access_token;
    inflight = null;
    supersededToken = null;
    lastSignOut = null;
    emit("SIGNED_IN", signedIn);
    return { data: { user, session: signedIn, needsPhoneBinding: user.needs_phone_binding }, error: null };
  }

  function validateSession(session: AuthSession): Promise<AuthSession | null> {
    const token = session.access_token;
    if (validatedToken === token) return Promise.resolve(session);
    if (inflight?.token === token) return inflight.promise;
    const promise = (async () => {
      const r = await callAuthRoute("/auth/me", {}, token, "GET");
      const current = currentSession();
      if (!current || current.access_token !== token || r.status === 0 || r.status >= 500) return current;
      if (!r.ok || !hasUserId(r.body)) return currentSession();
      const body = r.body as { user: Record<string, unknown>; needs_phone_binding?: unknown };
      const updated: AuthSession = { ...current, user: normalizeUser(body.user, body.needs_phone_binding) };
      sessionStore.write(updated);
      validatedToken = token;
      void callAuthRoute("/auth/activity", {}, token);
      return updated;
    })();
    const slot = { token, promise };
    inflight = slot;
    void promise.finally(() => {
      if (inflight === slot) inflight = null;
    });
    return promise;
  }

  async function getSession(): Promise<{ data: { session: AuthSession | null } }> {
    await ready();
    const current = currentSession();
    return { data: { session: current ? await validateSession(current) : null } };
  }

  const authenticatedFetch = createBackendFetch({
    ready,
    bearer: () => currentSession()?.access_token ?? null,
    authRequest: deps.authRequest,
    fetch: deps.fetch,
    inHost: deps.inHost,
    apiBase: deps.apiBase,
    unauthorized: (token, body) => handle401(token, 401, body),
  });

  async function signOut(): Promise<{ error: null }> {
    await ready();
    const record = sessionStore.read();
    sessionStore.delete();
    if (record) sessionStore.remove(cloudWatchlistKey(record.user.id));
    validatedToken = null;
    inflight = null;
    supersededToken = null;
    lastSignOut = null;
    emit("SIGNED_OUT", null);
    return { error: null };
  }

  function onAuthStateChange(listener: AuthListener) {
    const entry = { fn: listener };
    listeners.add(entry);
    const version = eventVersion;
    void getSession().then(({ data: { session } }) => {
      if (!listeners.has(entry) || eventVersion !== version) return;
      listener(session ? "TOKEN_RESTORED" : "SIGNED_OUT", session);
    });
    return { data: { subscription: { unsubscribe: () => void listeners.delete(entry) } } };
  }

  async function action(
    path: string,
    body: Record<string, unknown>,
    token?: string | null,
  ): Promise<{ error: AuthRequestError | null }> {
    await ready();
    const r = await callAuthRoute(path, body, token);
    return { error: r.ok ? null : AuthRequestError.fromBody(r.body, ACTION_FAILED) };
  }

  return {
    ready,
    getSession,
    getAccessToken: (): string | null => currentSession()?.access_token ?? null,
    getUserId: (): string | null => currentSession()?.user.id ?? null,
    authenticatedFetch,
    async signUp(phone: string, code: string, password: string) {
      await ready();
      return completeSignIn("/auth/register", withDevice({ phone, code, password }));
    },
    async signIn(phone: string, password: string) {
      await ready();
      return completeSignIn("/auth/login", withDevice({ phone, password }));
    },
    async loginBySms(phone: string, code: string) {
      await ready();
      return completeSignIn("/auth/login-sms", withDevice({ phone, code }));
    },
    async sendSmsCode(phone: string, scene: "register" | "reset" | "login" | "bind") {
      await ready();
      return action("/auth/sms/send", { phone, scene }, scene === "bind" ? currentSession()?.access_token : null);
    },
    resetPassword: (phone: string, code: string, newPassword: string) =>
      action("/auth/reset-password", { phone, code, newPassword }),
    async bindPhone(phone: string, code: string): Promise<SignInResult> {
      await ready();
      const current = currentSession();
      if (!current) return failed(new Error(SESSION_GONE), true);
      return completeSignIn("/auth/bind-phone", { phone, code }, current.access_token);
    },
    signOut,
    onAuthStateChange,
    callAuthRoute,
  };
}

export type AuthClient = ReturnType<typeof createAuthClient>;
