// The stored session: its record in local storage (expires_at, token_type and the user) and its secret part (the
// access token and every other field of the backend's) in the system's secret store and in memory.
import { isRecord } from "../core/guards";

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

export const SESSION_KEY = "tidewell_auth_v1";
export const TOKEN_SECRET_KEY = "tidewell_auth_v1.access_token";
export const cloudWatchlistKey = (userId: string) => `tidewell_watchlist_cloud_v1:${encodeURIComponent(userId)}`;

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

export const hasUserId = (v: unknown): boolean =>
  isRecord(v) && isRecord(v.user) && (typeof v.user.id === "string" ? v.user.id !== "" : typeof v.user.id === "number");

// The session's fields that local storage keeps; every other one is kept with the access token in the secret store.
const RECORD_FIELDS: ReadonlySet<string> = new Set(["expires_at", "token_type", "user"]);

type Secret = { access_token: string; [field: string]: unknown };

// The secret part of the session from the store's text: a JSON object with the access token, or the bare token.
function secretFields(text: string): Secret {
  if (text.startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (isRecord(parsed) && typeof parsed.access_token === "string" && parsed.access_token !== "")
        return parsed as Secret;
    } catch {
      // the bare token
    }
  }
  return { access_token: text };
}

export class SessionStore {
  // The secret part of the session (the access token, a refresh token, any field the backend adds). In the secret
  // store it is the bare token when the token is all there is, else the JSON object of the fields.
  private memorySecret: Secret | null = null;
  private memorySecretText: string | null = null;
  private tokenLoaded = false;
  private loading: Promise<void> | null = null;

  constructor(
    private readonly storage: () => Store | null,
    private readonly secrets: SecretStore,
  ) {}

  // Reads the secret store on first use (the ticker window never uses the session). A store that does not answer
  // leaves the session as it is stored, unusable for now: the next call asks again, and nothing is deleted meanwhile.
  ready = (): Promise<void> =>
    (this.loading ??= Promise.resolve()
      .then(() => this.secrets.get(TOKEN_SECRET_KEY))
      .then(
        (text) => {
          if (this.memorySecret === null && typeof text === "string" && text !== "") {
            this.memorySecret = secretFields(text);
            this.memorySecretText = text;
          }
          this.tokenLoaded = true;
        },
        () => {
          this.loading = null;
        },
      ));

  private store(): Store | null {
    try {
      return this.storage();
    } catch {
      return null;
    }
  }

  private get(key: string): string | null {
    try {
      return this.store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private set(key: string, value: string): void {
    try {
      this.store()?.setItem(key, value);
    } catch {
      // ignored: the session then lives only as long as this read
    }
  }

  remove(key: string): void {
    try {
      this.store()?.removeItem(key);
    } catch {
      // ignored
    }
  }

  write(session: AuthSession): void {
    const record: Record<string, unknown> = {};
    const secret: Record<string, unknown> = {};
    for (const [field, value] of Object.entries(session)) (RECORD_FIELDS.has(field) ? record : secret)[field] = value;
    this.set(SESSION_KEY, JSON.stringify(record));
    const text = Object.keys(secret).length === 1 ? session.access_token : JSON.stringify(secret);
    if (this.memorySecretText !== text) {
      this.memorySecret = secret as Secret;
      this.memorySecretText = text;
      this.secrets.set(TOKEN_SECRET_KEY, text).catch(() => undefined);
    }
  }

  delete(): void {
    this.remove(SESSION_KEY);
    if (this.memorySecret !== null || this.tokenLoaded) {
      this.memorySecret = null;
      this.memorySecretText = null;
      this.secrets.delete(TOKEN_SECRET_KEY).catch(() => undefined);
    }
  }

  // The stored session without the expiry test; an unusable record is deleted once the token has been loaded.
  read(): AuthSession | null {
    const raw = this.get(SESSION_KEY);
    if (raw === null) {
      if (this.memorySecret !== null && this.tokenLoaded) this.delete();
      return null;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      parsed = undefined;
    }
    const secret = this.memorySecret;
    const usable =
      isRecord(parsed) &&
      hasUserId(parsed) &&
      typeof parsed.expires_at === "number" &&
      Number.isFinite(parsed.expires_at) &&
      secret !== null;
    if (!usable) {
      if (this.tokenLoaded) this.delete();
      return null;
    }
    const record = parsed as Record<string, unknown>;
    const session: AuthSession = {
      ...record,
      ...secret,
      access_token: secret.access_token,
      expires_at: record.expires_at as number,
      token_type: "bearer",
      user: normalizeUser(record.user as Record<string, unknown>),
    };
    // A record written before its secret fields moved out still holds them in clear: they move now.
    if (Object.keys(record).some((field) => !RECORD_FIELDS.has(field))) this.write(session);
    return session;
  }
}
