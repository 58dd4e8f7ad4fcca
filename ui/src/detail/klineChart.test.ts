import { describe, expect, it } from "vitest";
import { labelledLegendFits, type LegendLayout } from "./klineChart";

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
