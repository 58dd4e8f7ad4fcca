// The interface's single account client: the session (its record in local storage, its access token and every other
// field of the backend's that is not the record's in the system's secret store and in memory), sign-in, sign-up and
// sign-out through the native proxy, validation once per token, and `authenticatedFetch` for the other backend
// calls, on which a 401 ends the session.
import type { authRequest, Unchecked } from "../shell/program";

export type AuthEvent = "SIGNED_IN" | "SIGNED_OUT" | "SESSION_SUPERSEDED" | "TOKEN_RESTORED";

export interface AuthUser {
  id: string;
  email: string | null;
  phone: string | null;
  needs_phone_binding: boolean;
}

export interface AuthSession {
  access_token: string;
  expires_at: number;
  token_type: "bearer";
  user: AuthUser;
  [field: string]: unknown;
}

export type AuthListener = (event: AuthEvent, session: AuthSession | null) => void;

export class AuthRequestError extends Error {
  override readonly name = "AuthRequestError";
  readonly code: string | null;

  constructor(message: string, code: string | null) {
    super(message);
    this.code = code;
  }

  static fromBody(body: unknown, fallback: string): AuthRequestError {
    const b = isRecord(body) ? body : {};
    const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
    return new AuthRequestError(text(b.message) ?? text(b.error) ?? fallback, text(b.error) ?? null);
  }
}

export interface SignInResult {
  data: { user: AuthUser | null; session: AuthSession | null; needsPhoneBinding: boolean };
  error: Error | null;
}

export interface Store {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface SecretStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<unknown>;
  delete(key: string): Promise<unknown>;
}

export interface ProxyReply {
  status: number;
  body: unknown;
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

export const SESSION_KEY = "tidewell_auth_v1";
export const DEVICE_ID_KEY = "tidewell_device_id_v1";
export const TOKEN_SECRET_KEY = "tidewell_auth_v1.access_token";
export const cloudWatchlistKey = (userId: string) => `tidewell_watchlist_cloud_v1:${encodeURIComponent(userId)}`;

const NETWORK_FAILED = "网络连接失败";
const SIGN_IN_FAILED = "登录失败，请检查网络后重试";
const ACTION_FAILED = "网络或服务繁忙，请稍后重试";
const SESSION_GONE = "登录已失效，请重新登录";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The session's fields that local storage keeps; every other one is kept with the access token in the secret store.
const RECORD_FIELDS: ReadonlySet<string> = new Set(["expires_at", "token_type", "user"]);

// The secret part of the session from the store's text: a JSON object with the access token, or the bare token.
function secretFields(text: string): { access_token: string; [field: string]: unknown } {
  if (text.startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (isRecord(parsed) && typeof parsed.access_token === "string" && parsed.access_token !== "")
        return parsed as { access_token: string };
    } catch {
      // the bare token
    }
  }
  return { access_token: text };
}

export function normalizeUser(user: Record<string, unknown>, topLevelBinding?: unknown): AuthUser {
  const email = typeof user.email === "string" ? user.email : null;
  const phone = typeof user.phone === "string" ? user.phone : null;
  const needs =
    typeof topLevelBinding === "boolean"
      ? topLevelBinding
      : typeof user.needs_phone_binding === "boolean"
        ? user.needs_phone_binding
        : phone === null;
  return { id: String(user.id), email, phone, needs_phone_binding: needs };
}

const hasUserId = (v: unknown): boolean =>
  isRecord(v) && isRecord(v.user) && (typeof v.user.id === "string" ? v.user.id !== "" : typeof v.user.id === "number");

export function createAuthClient(deps: AuthDeps) {
  const listeners = new Set<{ fn: AuthListener }>();
  let validatedToken: string | null = null;
  let inflight: { token: string; promise: Promise<AuthSession | null> } | null = null;
  let supersededToken: string | null = null;
  let lastSignOut: { accessToken: string; userId: string; eventVersion: number } | null = null;
  let eventVersion = 0;

  // The secret part of the session lives here (the access token, a refresh token, any field the backend adds); the
  // stored record holds only expires_at, token_type and the user. In the secret store it is the bare token when the
  // token is all there is, else the JSON object of the fields.
  let memorySecret: { access_token: string; [field: string]: unknown } | null = null;
  let memorySecretText: string | null = null;
  let tokenLoaded = false;
  // Read from the secret store on first use (the ticker window never uses the client). A store that does not answer
  // leaves the session as it is stored, unusable for now: the next call asks again, and nothing is deleted meanwhile.
  let loading: Promise<void> | null = null;
  const ready = (): Promise<void> =>
    (loading ??= Promise.resolve()
      .then(() => deps.secrets.get(TOKEN_SECRET_KEY))
      .then(
        (text) => {
          if (memorySecret === null && typeof text === "string" && text !== "") {
            memorySecret = secretFields(text);
            memorySecretText = text;
          }
          tokenLoaded = true;
        },
        () => {
          loading = null;
        },
      ));

  const store = () => {
    try {
      return deps.storage();
    } catch {
      return null;
    }
  };
  const storageGet = (key: string) => {
    try {
      return store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const storageSet = (key: string, value: string) => {
    try {
      store()?.setItem(key, value);
    } catch {
      // ignored: the session then lives only as long as this read
    }
  };
  const storageRemove = (key: string) => {
    try {
      store()?.removeItem(key);
    } catch {
      // ignored
    }
  };

  function writeSession(session: AuthSession): void {
    const record: Record<string, unknown> = {};
    const secret: Record<string, unknown> = {};
    for (const [field, value] of Object.entries(session)) (RECORD_FIELDS.has(field) ? record : secret)[field] = value;
    storageSet(SESSION_KEY, JSON.stringify(record));
    const text = Object.keys(secret).length === 1 ? session.access_token : JSON.stringify(secret);
    if (memorySecretText !== text) {
      memorySecret = secret as { access_token: string };
      memorySecretText = text;
      deps.secrets.set(TOKEN_SECRET_KEY, text).catch(() => undefined);
    }
  }

  function deleteSession(): void {
    storageRemove(SESSION_KEY);
    if (memorySecret !== null || tokenLoaded) {
      memorySecret = null;
      memorySecretText = null;
      deps.secrets.delete(TOKEN_SECRET_KEY).catch(() => undefined);
    }
  }

  // The stored session without the expiry test; an unusable record is deleted once the token has been loaded.
  function readRecord(): AuthSession | null {
    const raw = storageGet(SESSION_KEY);
    if (raw === null) {
      if (memorySecret !== null && tokenLoaded) deleteSession();
      return null;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      parsed = undefined;
    }
    const usable =
      isRecord(parsed) &&
      hasUserId(parsed) &&
      typeof parsed.expires_at === "number" &&
      Number.isFinite(parsed.expires_at) &&
      memorySecret !== null;
    if (!usable) {
      if (tokenLoaded) deleteSession();
      return null;
    }
    const record = parsed as Record<string, unknown>;
    const session: AuthSession = {
      ...record,
      ...memorySecret!,
      access_token: memorySecret!.access_token,
      expires_at: record.expires_at as number,
      token_type: "bearer",
      user: normalizeUser(record.user as Record<string, unknown>),
    };
    // A record written before its secret fields moved out still holds them in clear: they move now.
    if (Object.keys(record).some((field) => !RECORD_FIELDS.has(field))) writeSession(session);
    return session;
  }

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
    const record = readRecord();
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
        storageRemove(cloudWatchlistKey(userId));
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
    deleteSession();
    storageRemove(cloudWatchlistKey(record.user.id));
    if (validatedToken === token) validatedToken = null;
    if (inflight?.token === token) inflight = null;
    emit(event, null);
    return true;
  }

  function currentSession(): AuthSession | null {
    const record = readRecord();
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
        error instanceof Error ? error.message : isRecord(error) && typeof error.message === "string" ? error.message : NETWORK_FAILED;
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
    const reply = b as { user: Record<string, unknown>; session: Record<string, unknown>; needs_phone_binding?: unknown };
    const user = normalizeUser(reply.user, reply.needs_phone_binding);
    const signedIn = { ...reply.session, token_type: "bearer", user } as AuthSession;
    writeSession(signedIn);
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
      writeSession(updated);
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

  async function authenticatedFetch(path: string, init: RequestInit = {}, token?: string | null): Promise<Response> {
    if (typeof path !== "string" || !path.startsWith("/") || path.startsWith("//"))
      throw new TypeError("authenticatedFetch only accepts relative API paths beginning with /");
    await ready();
    const bearer = token || currentSession()?.access_token || null;
    const headers = new Headers(init.headers);
    if (bearer) headers.set("Authorization", `Bearer ${bearer}`);
    const method = (init.method ?? "GET").toUpperCase();

    let response: Response;
    if (deps.inHost() && path === "/watchlist" && (method === "GET" || method === "PUT")) {
      let body: unknown = {};
      if (init.body !== undefined && init.body !== null) {
        if (typeof init.body !== "string") throw new TypeError(`native ${method} ${path} only accepts a JSON string body`);
        try {
          body = JSON.parse(init.body);
        } catch {
          throw new TypeError(`native ${method} ${path} received invalid JSON`);
        }
      }
      const reply = (await deps.authRequest({ args: { path, method, body, accessToken: bearer } })) as ProxyReply;
      const noBody = reply.status === 204 || reply.status === 205 || reply.status === 304;
      response = new Response(noBody ? null : JSON.stringify(reply.body ?? null), {
        status: reply.status,
        headers: { "Content-Type": "application/json" },
      });
    } else {
      response = await deps.fetch(`${deps.apiBase()}${path}`, { ...init, headers });
    }
    if (bearer && response.status === 401) {
      let body: unknown = null;
      try {
        body = await response.clone().json();
      } catch {
        body = null;
      }
      handle401(bearer, 401, body);
    }
    return response;
  }

  async function signOut(): Promise<{ error: null }> {
    await ready();
    const record = readRecord();
    deleteSession();
    if (record) storageRemove(cloudWatchlistKey(record.user.id));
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

  async function action(path: string, body: Record<string, unknown>, token?: string | null): Promise<{ error: AuthRequestError | null }> {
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
    resetPassword: (phone: string, code: string, newPassword: string) => action("/auth/reset-password", { phone, code, newPassword }),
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

export function loginFailReason(error: unknown): string {
  if (error instanceof AuthRequestError && error.code) {
    if (error.code === "AUTH_INTERNAL_ERROR") return "server_error";
    const m = /^AUTH_([A-Z0-9_]{1,40})$/.exec(error.code);
    return m ? m[1].toLowerCase() : "unknown";
  }
  let message: string | undefined;
  if (error instanceof Error) message = error.message;
  else if (typeof error === "string" && error !== "") message = error;
  if (message === undefined) return "unknown";
  const m = message.toLowerCase();
  if (["网络", "failed to fetch", "networkerror", "timeout", "超时"].some((s) => m.includes(s))) return "network";
  if (m.includes("验证码")) return "sms_code_invalid";
  if (m.includes("密码")) return "invalid_credentials";
  if (m.includes("频繁") || m.includes("稍后")) return "rate_limited";
  if (m.includes("已失效") || m.includes("重新登录")) return "session_expired";
  return "unknown";
}
