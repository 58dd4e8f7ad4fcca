import { describe, expect, it } from "vitest";
import type { KlineBar } from "../market/kline";
import {
  INTRADAY_SLOTS,
  liveBarOf,
  sessionSlotOf,
  sessionSlotTime,
  slotTimeAfter,
  tooltipPlace,
  tooltipRows,
} from "./model";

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
    expect(times.every((t) => (t >= at("09:30") && t <= at("11:30")) || (t >= at("13:00") && t <= at("15:00")))).toBe(
      true,
    );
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

describe("bar tooltip", () => {
  const bar = (close: number, ts = 0): KlineBar => ({
    ts,
    open: 10,
    high: 12.5,
    low: 9.875,
    close,
    volume: 1,
    amount: 1,
  });
  const bars = [bar(10), bar(11)];

  it("shows the bar's prices and its change from the previous close, -- without one", () => {
    expect(tooltipRows(bars, 1)).toEqual([
      { label: "开", value: "10.00" },
      { label: "收", value: "11.00" },
      { label: "高", value: "12.50" },
      { label: "低", value: "9.88" },
      { label: "幅", value: "10.00%" },
    ]);
    expect(tooltipRows(bars, 0)?.at(-1)).toEqual({ label: "幅", value: "--" });
  });

  it.each([[undefined], [-1], [2], [200]])("shows nothing off the bars (index %s)", (index) => {
    expect(tooltipRows(bars, index)).toBeNull();
  });

  const box = { width: 80, height: 90 };
  const area = { width: 360, height: 200 };
  it.each([
    ["beside the pointer on the left half", { x: 100, y: 100 }, { left: 108, top: 55 }],
    ["left of the pointer on the right half", { x: 300, y: 100 }, { left: 212, top: 55 }],
    ["down to the area's top", { x: 100, y: 10 }, { left: 108, top: 0 }],
    ["up from the area's bottom, over the sub pane and the time axis", { x: 100, y: 195 }, { left: 108, top: 110 }],
  ])("goes %s", (_name, pointer, want) => {
    expect(tooltipPlace(pointer, box, area)).toEqual(want);
  });

  it("keeps the box's top and left edges inside an area smaller than the box", () => {
    expect(tooltipPlace({ x: 20, y: 30 }, box, { width: 60, height: 60 })).toEqual({ left: 0, top: 0 });
  });
});

describe("live last bar", () => {
  const last: KlineBar = { ts: 1, open: 10, high: 10.5, low: 9.8, close: 10.2, volume: 1, amount: 1 };

  it("takes the day's high and low on longer bars, the price alone intraday", () => {
    expect(liveBarOf(last, { price: 10.4, high: 10.9, low: 9.5 }, false)).toMatchObject({
      close: 10.4,
      high: 10.9,
      low: 9.5,
    });
    expect(liveBarOf(last, { price: 10.4, high: 10.9, low: 9.5 }, true)).toMatchObject({ high: 10.5, low: 9.8 });
  });

  // A suspended stock's quote has no day range: missing, or 0 where a source wrote it so.
  it.each([
    ["missing", undefined, undefined],
    ["null", null, null],
    ["0", 0, 0],
  ])("a day high and low that are %s leave the range to the price", (_what, high, low) => {
    expect(liveBarOf(last, { price: 10.2, high, low }, false)).toMatchObject({ close: 10.2, high: 10.5, low: 9.8 });
  });
});
