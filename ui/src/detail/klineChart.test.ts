import { describe, expect, it } from "vitest";
import {
  crosshairLabelSpan,
  labelledLegendFits,
  mainLegendForm,
  ticksClearOf,
  ticksClearOfSpan,
  ticksInside,
  type LegendLayout,
} from "./klineChart";

// 10 px JetBrains Mono: 6 px a character.
const measure = (text: string) => text.length * 6;
const layout: LegendLayout = { offsetLeft: 4, offsetRight: 4, titleMargin: [8, 8], legendMargin: [8, 8] };
const items = (labels: string[], value: string) => labels.map((label) => ({ label, value }));
const MA = ["MA5: ", "MA10: ", "MA20: ", "MA60: "];
const BOLL = ["UP: ", "MID: ", "DN: "];

describe("labelledLegendFits", () => {
  it.each([
    ["MA(5,10,20,60)", MA, "22.35", 320, false],
    ["MA(5,10,20,60)", MA, "22.35", 460, true],
    ["MA(5,10,20,60)", MA, "1234.56", 460, false],
    ["BOLL(20,2)", BOLL, "22.35", 320, true],
    ["BOLL(20,2)", BOLL, "1234.56", 300, false],
  ] as const)("%s with values like %s at %i px: %s", (title, labels, value, width, fits) => {
    expect(labelledLegendFits(title, items([...labels], value), width, layout, measure)).toBe(fits);
  });

  it("counts the offsets and every margin", () => {
    // 4 + (8 + 6 + 8) + (8 + 12 + 8) + 4 = 58
    expect(labelledLegendFits("M", [{ label: "A", value: "1" }], 58, layout, measure)).toBe(true);
    expect(labelledLegendFits("M", [{ label: "A", value: "1" }], 57, layout, measure)).toBe(false);
  });
});

describe("mainLegendForm", () => {
  // Title "MA(5,10,20,60)" 14 characters; "MA" 2.
  it.each([
    ["labelled values fit", "22.35", 460, { labelled: true, params: true, count: 4 }],
    ["the values alone fit", "22.35", 320, { labelled: false, params: true, count: 4 }],
    // 4 + 100 + 4 * 58 + 4 = 340 with the parameters; 4 + 28 + 232 + 4 = 268 without.
    ["four-digit values without the parameters", "1234.56", 300, { labelled: false, params: false, count: 4 }],
    ["three of them at a narrower width", "1234.56", 240, { labelled: false, params: false, count: 3 }],
    ["one at least", "1234.56", 20, { labelled: false, params: false, count: 1 }],
  ] as const)("%s", (_name, value, width, form) => {
    expect(mainLegendForm("MA", "(5,10,20,60)", items([...MA], value), width, layout, measure)).toEqual(form);
  });
});

describe("axis labels", () => {
  const tick = (coord: number, text: string, value: number | string = text) => ({ coord, text, value });

  it("leaves out time labels that would stand out of either end of the axis", () => {
    // "2026-02-11" is 60 px wide at 6 px a character.
    const ticks = [
      tick(29, "2026-01-28"),
      tick(30, "2026-01-29"),
      tick(150, "2026-02-11"),
      tick(270, "2026-02-23"),
      tick(271, "2026-02-24"),
    ];
    expect(ticksInside(ticks, 300, measure).map((t) => t.text)).toEqual(["2026-01-29", "2026-02-11", "2026-02-23"]);
  });

  it("leaves out the price labels the last price's tag covers, the others stay", () => {
    // 1 px a unit of price, 1300 at the top: a label every 20 px.
    const ticks = [1300, 1280, 1260, 1240, 1220].map((v) => tick(1300 - v, v.toFixed(2)));
    expect(ticksClearOf(ticks, 1234.56, 14).map((t) => t.text)).toEqual(["1300.00", "1280.00", "1260.00", "1220.00"]);
    // Halfway between two labels it covers both.
    expect(ticksClearOf(ticks, 1250, 14).map((t) => t.text)).toEqual(["1300.00", "1280.00", "1220.00"]);
    expect(ticksClearOf(ticks, undefined, 14)).toHaveLength(5);
    expect(ticksClearOf(ticks.slice(0, 1), 1300, 14)).toHaveLength(1);
  });
});

describe("the crosshair's time label on the time axis", () => {
  // "2026-03-04 13:05": 16 characters, 96 px; 4 px padding each side.
  const text = 16 * 6;
  it.each([
    ["centred on its slot", 200, { left: 148, right: 252 }],
    ["against the left end", 40, { left: 0, right: 104 }],
    ["against the right end", 380, { left: 296, right: 400 }],
  ])("lies %s", (_name, x, span) => {
    expect(crosshairLabelSpan(x, text, [4, 4], 400)).toEqual(span);
  });

  const tick = (coord: number, t = "13:30") => ({ coord, value: coord, text: t });
  it("leaves out the labels it would cover, even in part, and only while it shows", () => {
    // "13:30" is 30 px: a label at 133 ends at 148, one at 267 starts at 252.
    const ticks = [tick(60), tick(133), tick(134), tick(200), tick(266), tick(267)];
    const span = { left: 148, right: 252 };
    expect(ticksClearOfSpan(ticks, span, measure).map((t) => t.coord)).toEqual([60, 133, 267]);
    expect(ticksClearOfSpan(ticks, null, measure)).toEqual(ticks);
  });
});
