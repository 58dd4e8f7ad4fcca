// The resend wait of the verification-code button: 60 seconds, counted down once per second.
import { useEffect, useState } from "react";

export const RESEND_WAIT_S = 60;

export function useResendCountdown() {
  const [countdown, setCountdown] = useState(0);
  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);
  return { countdown, start: () => setCountdown(RESEND_WAIT_S) };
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
