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
  RESEND_WAIT_S,
  useResendCountdown,
} from "./useResendCountdown";

export type { AuthMode, SignInMethod } from "./formDrafts";
export interface FormMessage {
  type: "info" | "error";
  text: string;
}

const MESSAGE_MS = 5000;

// What a submit came to: an error text, or done (with the account signed in, for a sign-in or a registration).
type SubmitOutcome =
  | { kind: "reset" | "register" | "signin"; error: string }
  | { kind: "reset"; error: null }
  | { kind: "register" | "signin"; error: null; userId: string | null; needsPhoneBinding: boolean };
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
  // A call left under way by an earlier form shows here too (and takes its outcome, see below).
  const [busy, setBusy] = useState(() => drafts.callUnderWay("auth", "submit") !== null);
  const [sending, setSending] = useState(() => drafts.callUnderWay("auth", "send") !== null);
  // The message with a serial, so that setting the same text again restarts its 5 s.
  const [message, setMessageState] = useState<(FormMessage & { serial: number }) | null>(null);
  const serial = useRef(0);
  const { countdown, update: updateCountdown } = useResendCountdown("auth", drafts);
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

  // A send's outcome for the form shown when it settles: the error text, or null once the code went out.
  const takeSend = async (sent: Promise<string | null>, shown: () => boolean) => {
    setSending(true);
    try {
      const error = await sent;
      if (!shown()) return;
      if (error) show("error", error);
      else {
        updateCountdown();
        show("info", CODE_SENT);
      }
    } finally {
      if (shown()) setSending(false);
    }
  };

  const sendCode = () => {
    if (drafts.callUnderWay("auth", "send")) return;
    if (!PHONE_PATTERN.test(phone)) return show("error", PHONE_ERROR);
    const scene = mode === "register" ? "register" : mode === "reset" ? "reset" : "login";
    const sent = auth.sendSmsCode(phone, scene).then(({ error }) => {
      if (error) return authErrorText(error.message);
      drafts.startResend("auth", RESEND_WAIT_S);
      return null;
    });
    void takeSend(drafts.keepCall("auth", "send", sent), () => live.current);
  };

  // A submit's outcome for the form shown when it settles; the drafts take theirs whether a form is shown or not.
  const takeSubmit = async (submitted: Promise<SubmitOutcome>, shown: () => boolean) => {
    setBusy(true);
    try {
      const outcome = await submitted;
      if (!shown()) return;
      if (outcome.error !== null) return show("error", outcome.error);
      setCode("");
      setPassword("");
      if (outcome.kind === "reset") {
        setModeState("signin");
        setMethodState("password");
        show("info", "密码已重置，请使用新密码登录");
        return;
      }
      onAuthenticated(outcome.kind === "register", outcome.userId, outcome.needsPhoneBinding);
    } finally {
      if (shown()) setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || drafts.callUnderWay("auth", "submit")) return;
    if (!PHONE_PATTERN.test(phone)) return show("error", PHONE_ERROR);
    if (needsPassword && password.length < MIN_PASSWORD) return show("error", "密码至少 6 位");
    if (needsCode && !CODE_PATTERN.test(code)) return show("error", CODE_ERROR);
    const submitted = (async (): Promise<SubmitOutcome> => {
      if (mode === "reset") {
        const { error } = await auth.resetPassword(phone, code, password);
        if (error) return { kind: "reset", error: authErrorText(error.message) };
        drafts.saveAuth({ mode: "signin", method: "password" });
        return { kind: "reset", error: null };
      }
      const kind = mode === "register" ? "register" : "signin";
      const result =
        kind === "register"
          ? await auth.signUp(phone, code, password)
          : method === "password"
            ? await auth.signIn(phone, password)
            : await auth.loginBySms(phone, code);
      if (result.error) return { kind, error: authErrorText(result.error.message) };
      // Done with: the next signed-out form starts on a clean sign-in (in the method last used).
      drafts.saveAuth({ mode: "signin", phone: "" });
      return {
        kind,
        error: null,
        userId: result.data.user?.id ?? null,
        needsPhoneBinding: result.data.needsPhoneBinding,
      };
    })();
    void takeSubmit(drafts.keepCall("auth", "submit", submitted), () => live.current);
  };

  // Mounted while an earlier form's call is under way: this form takes its outcome.
  useEffect(() => {
    let mounted = true;
    const shown = () => mounted && live.current;
    const submitted = drafts.callUnderWay<SubmitOutcome>("auth", "submit");
    if (submitted) void takeSubmit(submitted, shown);
    const sent = drafts.callUnderWay<string | null>("auth", "send");
    if (sent) void takeSend(sent, shown);
    return () => void (mounted = false);
    // Once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const fieldEvents = { onFocus: clear };
  const submitLabel = mode === "register" ? "验证并注册" : mode === "reset" ? "设置新密码" : "登录 / 注册";

  return (
    <form className="auth-form" onSubmit={submit} noValidate>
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
            onClick={sendCode}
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
