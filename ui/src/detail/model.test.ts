import { describe, expect, it } from "vitest";
import type { KlineBar } from "../market/kline";
import {
  INTRADAY_SLOTS,
  intradayTickSlots,
  liveBarOf,
  sessionSlotOf,
  sessionSlotTime,
  slotBars,
  slotClock,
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
    ["15:30", 241],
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

describe("intraday bars on their slots", () => {
  const minute = (hm: string, close: number, volume = 10): KlineBar => ({
    ts: at(hm),
    open: close - 0.5,
    high: close + 1,
    low: close - 1,
    close,
    volume,
    amount: volume * close,
  });
  const hm = (ts: number) => new Date(ts + 8 * 3_600_000).toISOString().slice(11, 16);

  it("puts each bar on its own minute's slot and fills a gap with the price it was left at", () => {
    const laid = slotBars([minute("09:31", 10), minute("11:30", 11), minute("13:01", 12), minute("13:03", 13)]);
    expect(laid.map((b) => [hm(b.ts), b.close, b.volume, b.empty ?? false])).toEqual([
      // Before the first bar: its open.
      ["09:30", 9.5, 0, true],
      ["09:31", 10, 10, false],
      ...Array.from({ length: 118 }, (_, i) => [hm(at("09:32") + i * 60_000), 10, 0, true]),
      ["11:30", 11, 10, false],
      ["13:00", 11, 0, true],
      ["13:01", 12, 10, false],
      ["13:02", 12, 0, true],
      ["13:03", 13, 10, false],
    ]);
    expect(laid[121]).toMatchObject({ open: 11, high: 11, low: 11 });
  });

  it("makes one bar of the bars of one slot: the auction, the lunch break, after the close", () => {
    const laid = slotBars([
      minute("09:25", 10, 5),
      minute("09:30", 11, 7),
      minute("11:30", 12),
      minute("11:31", 14),
      minute("15:00", 13),
      minute("15:05", 9),
    ]);
    expect(laid).toHaveLength(INTRADAY_SLOTS);
    expect(laid[0]).toMatchObject({ ts: at("09:30"), open: 9.5, high: 12, low: 9, close: 11, volume: 12, amount: 127 });
    expect(laid[120]).toMatchObject({ ts: at("11:30"), close: 14, high: 15 });
    expect(laid[241]).toMatchObject({ ts: at("15:00"), close: 9, low: 8, volume: 20 });
  });

  it("shows no tooltip on a filled slot", () => {
    const laid = slotBars([minute("09:30", 10), minute("09:32", 12)]);
    expect(tooltipRows(laid, 1)).toBeNull();
    // The change is from the last close before the gap.
    expect(tooltipRows(laid, 2)?.at(-1)).toEqual({ label: "幅", value: "20.00%" });
  });

  it.each([
    // Labels 40 px apart: every half hour from 40 / 30 px a slot, every hour from 40 / 60.
    [1.4, ["09:30", "10:00", "10:30", "11:00", "11:30", "13:30", "14:00", "14:30", "15:00"]],
    [1.2, ["09:30", "10:30", "11:30", "14:00", "15:00"]],
    [0.5, ["09:30", "11:30", "15:00"]],
    [0.2, ["09:30", "11:30", "15:00"]],
  ])("names round times on the axis at %f px a slot", (slotWidth, times) => {
    expect(intradayTickSlots(slotWidth, 40).map(slotClock)).toEqual(times);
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
