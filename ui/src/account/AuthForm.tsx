// The signed-out form: password or SMS sign-in, SMS registration and password reset.
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { AuthClient } from "../auth/authClient";
import { useAuth } from "../auth/useAuth";
import { useTimers } from "../core/timers";
import { authErrorText } from "./authErrorText";
import { accountFormDrafts, type AccountFormDrafts, type AuthMode, type SignInMethod } from "./formDrafts";
import {
  CODE_ERROR,
  CODE_PATTERN,
  CODE_SENT,
  codeButtonText,
  digitsOnly,
  PHONE_ERROR,
  PHONE_PATTERN,
  useResendCountdown,
} from "./useResendCountdown";

export type { AuthMode, SignInMethod } from "./formDrafts";
export interface FormMessage {
  type: "info" | "error";
  text: string;
}

const MESSAGE_MS = 5000;
const MIN_PASSWORD = 6;

export interface AuthFormProps {
  initialMessage?: string | null;
  // needsPhoneBinding: the signed-in account must bind a phone before it can be used.
  onAuthenticated(isRegistration: boolean, userId: string | null, needsPhoneBinding: boolean): void;
  client?: AuthClient;
  // Where the mode, the method, the number and the resend wait outlive the form.
  drafts?: AccountFormDrafts;
}

export function AuthForm({ initialMessage, onAuthenticated, client, drafts = accountFormDrafts }: AuthFormProps) {
  const auth = useAuth(client);
  const [draft] = useState(() => drafts.authDraft());
  const [mode, setModeState] = useState<AuthMode>(draft.mode);
  const [method, setMethodState] = useState<SignInMethod>(draft.method);
  const [phone, setPhoneState] = useState(draft.phone);
  const setMode = (next: AuthMode) => {
    setModeState(next);
    drafts.saveAuth({ mode: next });
  };
  const setMethod = (next: SignInMethod) => {
    setMethodState(next);
    drafts.saveAuth({ method: next });
  };
  const setPhone = (next: string) => {
    setPhoneState(next);
    drafts.saveAuth({ phone: next });
  };
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  // The message with a serial, so that setting the same text again restarts its 5 s.
  const [message, setMessageState] = useState<(FormMessage & { serial: number }) | null>(null);
  const serial = useRef(0);
  const { countdown, start } = useResendCountdown("auth", drafts);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => void (live.current = false);
  }, []);

  const show = (type: FormMessage["type"], text: string) => setMessageState({ type, text, serial: ++serial.current });
  const clear = () => setMessageState(null);

  // The phone field takes the focus first, before the initial message shows (a focus clears the message).
  const phoneRef = useRef<HTMLInputElement>(null);
  useEffect(() => phoneRef.current?.focus(), []);
  useEffect(() => {
    if (initialMessage) show("info", initialMessage);
  }, [initialMessage]);

  const timers = useTimers();
  useEffect(() => {
    if (!message) return;
    return timers.timeout(() => setMessageState(null), MESSAGE_MS);
  }, [message, timers]);

  const needsCode = mode !== "signin" || method === "sms";
  const needsPassword = mode !== "signin" || method === "password";

  const switchMode = (next: AuthMode) => {
    setMode(next);
    clear();
    setPassword("");
    setCode("");
  };
  const switchMethod = (next: SignInMethod) => {
    setMethod(next);
    clear();
  };

  const sendCode = async () => {
    if (!PHONE_PATTERN.test(phone)) return show("error", PHONE_ERROR);
    const scene = mode === "register" ? "register" : mode === "reset" ? "reset" : "login";
    setSending(true);
    try {
      const { error } = await auth.sendSmsCode(phone, scene);
      if (!live.current) return;
      if (error) show("error", authErrorText(error.message));
      else {
        start();
        show("info", CODE_SENT);
      }
    } finally {
      if (live.current) setSending(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (!PHONE_PATTERN.test(phone)) return show("error", PHONE_ERROR);
    if (needsPassword && password.length < MIN_PASSWORD) return show("error", "密码至少 6 位");
    if (needsCode && !CODE_PATTERN.test(code)) return show("error", CODE_ERROR);
    setBusy(true);
    try {
      if (mode === "reset") {
        const { error } = await auth.resetPassword(phone, code, password);
        if (!live.current) return;
        if (error) return show("error", authErrorText(error.message));
        setMode("signin");
        setMethod("password");
        setCode("");
        setPassword("");
        show("info", "密码已重置，请使用新密码登录");
        return;
      }
      const isRegistration = mode === "register";
      const result = isRegistration
        ? await auth.signUp(phone, code, password)
        : method === "password"
          ? await auth.signIn(phone, password)
          : await auth.loginBySms(phone, code);
      if (!live.current) return;
      if (result.error) return show("error", authErrorText(result.error.message));
      setPassword("");
      setCode("");
      // Done with: the next signed-out form starts on a clean sign-in (in the method last used).
      drafts.saveAuth({ mode: "signin", phone: "" });
      onAuthenticated(isRegistration, result.data.user?.id ?? null, result.data.needsPhoneBinding);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const fieldEvents = { onFocus: clear };
  const submitLabel = mode === "register" ? "验证并注册" : mode === "reset" ? "设置新密码" : "登录 / 注册";

  return (
    <form className="auth-form" onSubmit={(e) => void submit(e)} noValidate>
      {mode === "signin" ? (
        <div className="auth-tabs" role="tablist" aria-label="登录方式">
          {(["password", "sms"] as const).map((m) => (
            <button
              key={m}
              type="button"
              role="tab"
              aria-selected={method === m}
              className={method === m ? "auth-tab active" : "auth-tab"}
              onClick={() => switchMethod(m)}
            >
              {m === "password" ? "密码登录" : "验证码登录"}
            </button>
          ))}
        </div>
      ) : (
        <div className="auth-heading">
          <button type="button" className="auth-back" onClick={() => switchMode("signin")}>
            返回登录
          </button>
          <span className="auth-title">{mode === "register" ? "短信验证注册" : "找回密码"}</span>
        </div>
      )}
      <input
        className="auth-input"
        name="phone"
        type="tel"
        inputMode="numeric"
        autoComplete="tel"
        placeholder="11 位手机号"
        ref={phoneRef}
        value={phone}
        disabled={busy}
        onChange={(e) => {
          setPhone(digitsOnly(e.target.value, 11));
          clear();
        }}
        {...fieldEvents}
      />
      {needsCode && (
        <div className="auth-code-row">
          <input
            className="auth-input"
            name="code"
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder="6 位验证码"
            value={code}
            disabled={busy}
            onChange={(e) => {
              setCode(digitsOnly(e.target.value, 6));
              clear();
            }}
            {...fieldEvents}
          />
          <button
            type="button"
            className="auth-code-button"
            disabled={busy || sending || countdown > 0}
            onClick={() => void sendCode()}
          >
            {codeButtonText(sending, countdown)}
          </button>
        </div>
      )}
      {needsPassword && (
        <input
          className="auth-input"
          name="password"
          type="password"
          autoComplete={mode === "signin" ? "current-password" : "new-password"}
          placeholder={mode === "reset" ? "新密码（至少 6 位）" : "密码（至少 6 位）"}
          value={password}
          disabled={busy}
          onChange={(e) => {
            setPassword(e.target.value);
            clear();
          }}
          {...fieldEvents}
        />
      )}
      {message && (
        <div className={`auth-message ${message.type}`} role={message.type === "error" ? "alert" : "status"}>
          {message.text}
        </div>
      )}
      <button type="submit" className="auth-submit" disabled={busy}>
        {busy ? (
          <>
            <span className="spinner" aria-hidden="true" />
            处理中...
          </>
        ) : (
          submitLabel
        )}
      </button>
      {mode === "signin" && (
        <div className="auth-help">
          <button type="button" className="auth-link" onClick={() => switchMode("register")}>
            注册账号
          </button>
          <button type="button" className="auth-link" onClick={() => switchMode("reset")}>
            忘记密码
          </button>
        </div>
      )}
    </form>
  );
}
