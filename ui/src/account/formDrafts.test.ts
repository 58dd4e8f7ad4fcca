import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { accountFormDrafts } from "./formDrafts";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-04T02:00:00Z"));
});
afterEach(() => vi.useRealTimers());

it.each([
  ["set back 20 minutes", -20 * 60_000],
  ["set forward 6 hours", 6 * 3_600_000],
])("the window's resend wait runs its 60 s on monotonic time with the wall clock %s", (_name, jumpMs) => {
  accountFormDrafts.startResend("auth", 60);
  vi.advanceTimersByTime(20_000);
  vi.setSystemTime(Date.now() + jumpMs);
  expect(accountFormDrafts.resendLeft("auth")).toBe(40);
  vi.advanceTimersByTime(40_000);
  expect(accountFormDrafts.resendLeft("auth")).toBe(0);
});
