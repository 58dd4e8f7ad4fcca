// Binding a phone number to a legacy account that has none; the account keeps its user id and data.
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { AuthClient } from "../auth/authClient";
import { useAuth } from "../auth/useAuth";
import type { FormMessage } from "./AuthForm";
import { accountFormDrafts, type AccountFormDrafts } from "./formDrafts";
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

export function PhoneBindingForm({
  email,
  client,
  drafts = accountFormDrafts,
}: {
  email?: string | null;
  client?: AuthClient;
  drafts?: AccountFormDrafts;
}) {
  const auth = useAuth(client);
  const [phone, setPhoneState] = useState(() => drafts.bindingDraft());
  const setPhone = (next: string) => {
    setPhoneState(next);
    drafts.saveBinding(next);
  };
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [message, setMessage] = useState<FormMessage | null>(null);
  const { countdown, start } = useResendCountdown("binding", drafts);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => void (live.current = false);
  }, []);

  const sendCode = async () => {
    setMessage(null);
    if (!PHONE_PATTERN.test(phone)) return setMessage({ type: "error", text: PHONE_ERROR });
    setSending(true);
    try {
      const { error } = await auth.sendSmsCode(phone, "bind");
      if (!live.current) return;
      if (error) setMessage({ type: "error", text: error.message });
      else {
        start();
        setMessage({ type: "info", text: CODE_SENT });
      }
    } finally {
      if (live.current) setSending(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setMessage(null);
    if (!PHONE_PATTERN.test(phone)) return setMessage({ type: "error", text: PHONE_ERROR });
    if (!CODE_PATTERN.test(code)) return setMessage({ type: "error", text: CODE_ERROR });
    setBusy(true);
    try {
      const { error } = await auth.bindPhone(phone, code);
      if (!error) drafts.saveBinding("");
      if (live.current && error) setMessage({ type: "error", text: error.message });
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const signOut = () => {
    setMessage(null);
    void auth.signOut();
  };

  return (
    <form className="auth-form binding-form" onSubmit={(e) => void submit(e)} noValidate>
      <div className="binding-intro">
        <div className="binding-title">请绑定手机号后继续</div>
        <p className="binding-note">
          {email ? `原账号（${email}）` : "原账号"}的用户 ID 和数据将完整保留，绑定不会创建新账号。
        </p>
      </div>
      <label className="auth-field">
        <span className="auth-label">手机号</span>
        <input
          className="auth-input"
          name="phone"
          type="tel"
          inputMode="numeric"
          placeholder="11 位手机号"
          autoFocus
          value={phone}
          disabled={busy}
          onFocus={() => setMessage(null)}
          onChange={(e) => setPhone(digitsOnly(e.target.value, 11))}
        />
      </label>
      <label className="auth-field">
        <span className="auth-label">验证码</span>
        <div className="auth-code-row">
          <input
            className="auth-input"
            name="code"
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder="6 位验证码"
            value={code}
            disabled={busy}
            onFocus={() => setMessage(null)}
            onChange={(e) => setCode(digitsOnly(e.target.value, 6))}
          />
          <button
            type="button"
            className="auth-code-button"
            disabled={busy || sending || countdown > 0}
            onClick={() => void sendCode()}
          >
            {sending && <span className="spinner" aria-hidden="true" />}
            {codeButtonText(sending, countdown)}
          </button>
        </div>
      </label>
      {message ? (
        <div className={`auth-message ${message.type}`} role={message.type === "error" ? "alert" : "status"}>
          {message.text}
        </div>
      ) : (
        <div className="binding-safety">绑定只会更新当前账号的手机号，不会影响已有数据。</div>
      )}
      <button type="submit" className="auth-submit" disabled={busy}>
        {busy ? (
          <>
            <span className="spinner" aria-hidden="true" />
            绑定中...
          </>
        ) : (
          "绑定并继续"
        )}
      </button>
      <button type="button" className="auth-link binding-signout" disabled={busy} onClick={signOut}>
        退出当前账号
      </button>
    </form>
  );
}
