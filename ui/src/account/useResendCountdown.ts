// The resend wait of the verification-code button: 60 seconds, counted down once per second. The wait is kept with
// the form's drafts, so it goes on while the form is not shown.
import { useCallback, useEffect, useReducer } from "react";
import { useTimers } from "../core/timers";
import { accountFormDrafts, type AccountFormDrafts, type ResendForm } from "./formDrafts";

export const RESEND_WAIT_S = 60;

export function useResendCountdown(form: ResendForm, drafts: AccountFormDrafts = accountFormDrafts) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const countdown = drafts.resendLeft(form);
  // A render at every whole second of the wait, so that the shown seconds step down one at a time.
  const timers = useTimers();
  useEffect(() => {
    if (countdown <= 0) return;
    return timers.timeout(rerender, drafts.resendLeftMs(form) % 1000 || 1000);
  });
  const start = useCallback(() => {
    drafts.startResend(form, RESEND_WAIT_S);
    rerender();
  }, [drafts, form]);
  // `update` shows a wait started straight on the drafts.
  return { countdown, start, update: rerender };
}

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
export const CODE_PATTERN = /^\d{6}$/;
export const digitsOnly = (value: string, max: number) => value.replace(/\D/g, "").slice(0, max);

export const PHONE_ERROR = "请输入正确的 11 位手机号";
export const CODE_ERROR = "请输入 6 位验证码";
export const CODE_SENT = "验证码已发送，5 分钟内有效";

export function codeButtonText(sending: boolean, countdown: number): string {
  if (sending) return "发送中…";
  return countdown > 0 ? `${countdown}s` : "获取验证码";
}
