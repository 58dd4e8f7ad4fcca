// The account's failures: the error of a backend reply, and the reason a failed sign-in is reported with.
export class AuthRequestError extends Error {
  override readonly name = "AuthRequestError";
  readonly code: string | null;

  constructor(message: string, code: string | null) {
    super(message);
    this.code = code;
  }

  static fromBody(body: unknown, fallback: string): AuthRequestError {
    const b =
      typeof body === "object" && body !== null && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
    const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
    return new AuthRequestError(text(b.message) ?? text(b.error) ?? fallback, text(b.error) ?? null);
  }
}

// The backend's code without its AUTH_ prefix when it gave one, else a class read from the message.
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
