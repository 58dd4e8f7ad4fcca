import { afterAll, describe, expect, it } from "vitest";
import { getMarketSession, isRegularSession } from "./sessions";

const savedTz = process.env.TZ;
afterAll(() => {
  process.env.TZ = savedTz;
});

// 2026-03-04 is a Wednesday; New York is on daylight saving time from 2026-03-08.
const CASES: [string, string, string][] = [
  ["2026-03-04T09:29:00+08:00", "sh", "closed"],
  ["2026-03-04T09:30:00+08:00", "sh", "regular"],
  ["2026-03-04T11:30:00+08:00", "sh", "regular"],
  ["2026-03-04T11:31:00+08:00", "sh", "lunch"],
  ["2026-03-04T12:59:00+08:00", "sz", "lunch"],
  ["2026-03-04T13:00:00+08:00", "sz", "regular"],
  ["2026-03-04T15:00:00+08:00", "bj", "regular"],
  ["2026-03-04T15:01:00+08:00", "bj", "closed"],
  ["2026-03-04T00:00:00+08:00", "sh", "closed"],
  ["2026-03-07T10:00:00+08:00", "sh", "closed"],
  ["2026-03-08T10:00:00+08:00", "sh", "closed"],
  ["2026-03-04T11:59:00+08:00", "hk", "regular"],
  ["2026-03-04T12:00:00+08:00", "hk", "lunch"],
  ["2026-03-04T13:00:00+08:00", "hk", "regular"],
  ["2026-03-04T15:59:00+08:00", "hk", "regular"],
  ["2026-03-04T16:00:00+08:00", "hk", "auction"],
  ["2026-03-04T16:10:00+08:00", "hk", "auction"],
  ["2026-03-04T16:11:00+08:00", "hk", "closed"],
  ["2026-03-04T03:59:00-05:00", "us", "closed"],
  ["2026-03-04T04:00:00-05:00", "us", "pre"],
  ["2026-03-04T09:30:00-05:00", "us", "regular"],
  ["2026-03-04T16:00:00-05:00", "us", "post"],
  ["2026-03-04T19:59:00-05:00", "us", "post"],
  ["2026-03-04T20:00:00-05:00", "us", "closed"],
  // Daylight saving time: 09:30 in New York is 13:30 UTC, not 14:30.
  ["2026-03-09T13:30:00Z", "us", "regular"],
  ["2026-03-09T13:29:00Z", "us", "pre"],
  // Friday 19:00 in New York (summer) is Saturday 07:00 in Beijing.
  ["2026-07-10T19:00:00-04:00", "us", "post"],
  ["2026-07-10T19:00:00-04:00", "sh", "closed"],
  // An unknown market is read as an A-share market.
  ["2026-03-04T10:00:00+08:00", "jp", "regular"],
  ["2026-03-04T12:00:00+08:00", "jp", "lunch"],
];

describe.each(["UTC", "Asia/Shanghai", "America/New_York"])("market sessions with the host in %s", (tz) => {
  it.each(CASES)("%s %s is %s", (iso, market, session) => {
    process.env.TZ = tz;
    const moment = new Date(iso);
    expect(getMarketSession(moment, market)).toBe(session);
    expect(getMarketSession(moment.getTime(), market)).toBe(session);
    expect(isRegularSession(moment, market)).toBe(session === "regular");
  });
});

describe("market session defaults", () => {
  it("reads midnight as minute 0 and defaults to sh", () => {
    expect(getMarketSession(new Date("2026-03-04T10:00:00+08:00"))).toBe("regular");
    expect(getMarketSession(new Date("2026-03-04T00:00:00-05:00"), "us")).toBe("closed");
    expect(getMarketSession(new Date("2026-03-04T00:30:00+08:00"), "hk")).toBe("closed");
  });
});
