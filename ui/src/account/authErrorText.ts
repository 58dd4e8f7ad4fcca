// The text shown for a failed account call.
const RULES: readonly [(m: string) => boolean, string][] = [
  [(m) => m.toLowerCase().includes("invalid login credentials"), "手机号或密码错误"],
  [(m) => m.includes("User already registered"), "该手机号已注册，请直接登录"],
  [(m) => m.includes("Password should be"), "密码至少 6 位"],
  [(m) => m.includes("rate limit"), "请求过于频繁，请稍后再试"],
];

export function authErrorText(message: string): string {
  return RULES.find(([test]) => test(message))?.[1] ?? message;
}
