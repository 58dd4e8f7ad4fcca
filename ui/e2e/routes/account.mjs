// The fake backend's account routes: password and SMS sign-in, SMS codes, registration, password reset and phone
// binding. Every code is "123456". Tests script accounts through backend.state.data.accounts =
// {phone: {password, user: {id, phone, email}, needsBinding}}; every code sent is kept in state.data.smsSent;
// state.data.loginDelayMs delays a password sign-in's answer.
const CODE = "123456";
let serial = 0;

export default function (state) {
  const accounts = () => (state.data.accounts ??= {});
  const fail = (send, status, error, message) => send(status, { error, message, trace_id: `trace-auth-${++serial}` });
  // A new session for the user: its token is known to GET /auth/me from now on.
  const signIn = (send, user, needsBinding) => {
    const token = `tok-${user.id}-${++serial}`;
    state.users.set(token, user);
    send(200, {
      user,
      session: { access_token: token, expires_at: Math.floor(Date.now() / 1000) + 86400 },
      needs_phone_binding: needsBinding === true,
    });
  };
  return (req, send) => {
    if (req.method !== "POST" || !req.path.startsWith("/api/auth/")) return false;
    const b = req.body ?? {};
    const account = accounts()[b.phone];
    switch (req.path) {
      case "/api/auth/sms/send":
        if (b.scene === "bind" && !state.users.get(req.token))
          return (fail(send, 401, "AUTH_TOKEN_INVALID", "登录已失效"), true);
        (state.data.smsSent ??= []).push({ phone: b.phone, scene: b.scene });
        send(200, { success: true });
        return true;
      case "/api/auth/login":
        if (!account || account.password !== b.password)
          return (fail(send, 401, "AUTH_INVALID_CREDENTIALS", "Invalid login credentials"), true);
        // A slow backend: state.data.loginDelayMs holds the answer back.
        setTimeout(() => signIn(send, account.user, account.needsBinding), state.data.loginDelayMs ?? 0);
        return true;
      case "/api/auth/login-sms":
        if (!account || b.code !== CODE) return (fail(send, 400, "AUTH_SMS_CODE_INVALID", "验证码错误或已过期"), true);
        signIn(send, account.user, account.needsBinding);
        return true;
      case "/api/auth/register": {
        if (account) return (fail(send, 409, "AUTH_USER_EXISTS", "User already registered"), true);
        if (b.code !== CODE) return (fail(send, 400, "AUTH_SMS_CODE_INVALID", "验证码错误或已过期"), true);
        const user = { id: `u-reg-${++serial}`, phone: b.phone, email: null };
        accounts()[b.phone] = { password: b.password, user };
        signIn(send, user, false);
        return true;
      }
      case "/api/auth/reset-password":
        if (!account || b.code !== CODE) return (fail(send, 400, "AUTH_SMS_CODE_INVALID", "验证码错误或已过期"), true);
        account.password = b.newPassword;
        send(200, { success: true });
        return true;
      case "/api/auth/bind-phone": {
        const user = state.users.get(req.token);
        if (!user) return (fail(send, 401, "AUTH_TOKEN_INVALID", "登录已失效"), true);
        if (b.code !== CODE) return (fail(send, 400, "AUTH_SMS_CODE_INVALID", "验证码错误或已过期"), true);
        const bound = { ...user, phone: b.phone };
        for (const a of Object.values(accounts()))
          if (a.user.id === user.id) Object.assign(a, { user: bound, needsBinding: false });
        signIn(send, bound, false);
        return true;
      }
    }
    return false;
  };
}
