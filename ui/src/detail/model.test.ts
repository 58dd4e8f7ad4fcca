import { describe, expect, it } from "vitest";
import { INTRADAY_SLOTS, sessionSlotOf, sessionSlotTime, slotTimeAfter } from "./model";

const at = (hm: string) => Date.parse(`2026-03-04T${hm}:00+08:00`);

describe("intraday session slots", () => {
  it.each([
    ["09:25", 0],
    ["09:30", 0],
    ["10:00", 30],
    ["11:30", 120],
    ["12:10", 120],
    ["13:00", 121],
    ["14:00", 181],
    ["15:00", 241],
  ])("a bar at %s takes slot %i", (hm, slot) => {
    expect(sessionSlotOf(at(hm))).toBe(slot);
  });

  it("the slots are the session's minutes and the last one is 15:00", () => {
    expect(sessionSlotTime(at("10:00"), 0)).toBe(at("09:30"));
    expect(sessionSlotTime(at("10:00"), 120)).toBe(at("11:30"));
    expect(sessionSlotTime(at("10:00"), 121)).toBe(at("13:00"));
    expect(sessionSlotTime(at("10:00"), INTRADAY_SLOTS - 1)).toBe(at("15:00"));
    // Every slot a time of its own, each in the session.
    const times = Array.from({ length: INTRADAY_SLOTS }, (_, i) => sessionSlotTime(at("10:00"), i));
    expect(new Set(times).size).toBe(INTRADAY_SLOTS);
    expect(times.every((t) => (t >= at("09:30") && t <= at("11:30")) || (t >= at("13:00") && t <= at("15:00")))).toBe(true);
  });

  it.each([
    ["10:00", 1, "10:01"],
    ["10:00", 90, "11:30"],
    ["10:00", 91, "13:00"],
    ["10:00", 211, "15:00"],
    ["11:30", 1, "13:00"],
    ["14:00", 60, "15:00"],
  ])("%s plus %i empty slots is %s", (from, steps, want) => {
    expect(slotTimeAfter(at(from), steps)).toBe(at(want));
  });
});
