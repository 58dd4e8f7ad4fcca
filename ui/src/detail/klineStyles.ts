// The look of the detail view's chart on klinecharts 10: the styles drawn in the theme's colours and font, and the
// period's candle look (the close's area intraday, solid candles otherwise).
import type { DeepPartial, Styles } from "klinecharts";

// The theme's colours the look is drawn in (the chart port's colours).
export interface Palette {
  up: string;
  down: string;
  brand: string;
  textPrimary: string;
  textSecondary: string;
  bgSecondary: string;
}

// The separator between the panes.
export const SEPARATOR_SIZE = 1;

// "#rrggbb", "#rgb" or "rgb(r, g, b)" with an alpha.
export function rgba(color: string, alpha: number): string {
  const c = color.trim();
  let rgb: number[] | undefined;
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(c);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join("") : hex[1];
    rgb = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  } else {
    const m = /^rgba?\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)/i.exec(c);
    if (m) rgb = [Number(m[1]), Number(m[2]), Number(m[3])];
  }
  return rgb ? `rgba(${rgb.join(",")},${alpha})` : c;
}

export function chartStyles(c: Palette, font: string): DeepPartial<Styles> {
  const tick = { color: c.textSecondary, size: 10, family: font };
  const crosshairLine = {
    show: true,
    style: "dashed" as const,
    dashedValue: [4, 4],
    size: 1,
    color: "rgba(255,255,255,0.2)",
  };
  const crosshairText = {
    show: true,
    color: c.textPrimary,
    backgroundColor: c.bgSecondary,
    borderColor: c.bgSecondary,
    borderSize: 0,
    borderRadius: 4,
    size: 10,
    family: font,
  };
  const highLow = { show: true, color: c.textSecondary, textSize: 10, textFamily: font };
  return {
    grid: {
      show: true,
      horizontal: { show: true, style: "solid", size: 1, color: "rgba(255,255,255,0.04)" },
      vertical: { show: false },
    },
    candle: {
      type: "candle_solid",
      bar: {
        compareRule: "previous_close",
        upColor: c.up,
        downColor: c.down,
        noChangeColor: c.textSecondary,
        upBorderColor: c.up,
        downBorderColor: c.down,
        noChangeBorderColor: c.textSecondary,
        upWickColor: c.up,
        downWickColor: c.down,
        noChangeWickColor: c.textSecondary,
      },
      area: {
        lineSize: 1,
        lineColor: c.brand,
        smooth: false,
        value: "close",
        backgroundColor: rgba(c.brand, 0.08),
        point: { show: false },
      },
      priceMark: {
        show: true,
        high: highLow,
        low: highLow,
        last: {
          show: true,
          compareRule: "previous_close",
          upColor: c.up,
          downColor: c.down,
          noChangeColor: c.textSecondary,
          text: { family: font, size: 10 },
        },
      },
      // The view draws the bar's tooltip over the whole chart (a pane's canvas would cut it at the pane's edge).
      tooltip: { showRule: "none" },
    },
    indicator: {
      ohlc: { compareRule: "previous_close", upColor: c.up, downColor: c.down, noChangeColor: c.textSecondary },
      bars: [{ upColor: c.up, downColor: c.down, noChangeColor: c.textSecondary }],
      lines: [c.brand, c.up, c.down, c.textSecondary].map((color) => ({
        style: "solid" as const,
        size: 1,
        color,
        smooth: false,
      })),
      lastValueMark: { show: false },
      tooltip: {
        showRule: "always",
        showType: "standard",
        // One line of 10 px text from 4 px below the pane's top, clear of the high mark 28 px down.
        offsetTop: 2,
        title: {
          show: true,
          showName: true,
          showParams: true,
          size: 10,
          family: font,
          color: c.textSecondary,
          marginTop: 2,
          marginBottom: 2,
        },
        legend: { size: 10, family: font, defaultValue: "--", marginTop: 2, marginBottom: 2 },
      },
    },
    xAxis: { axisLine: { show: false }, tickLine: { show: false }, tickText: tick },
    yAxis: { axisLine: { show: false }, tickLine: { show: false }, tickText: tick },
    separator: { size: SEPARATOR_SIZE, color: "rgba(0,0,0,0)", fill: false, activeBackgroundColor: "rgba(0,0,0,0)" },
    crosshair: {
      show: true,
      horizontal: { show: true, line: crosshairLine, text: crosshairText },
      vertical: { show: true, line: crosshairLine, text: crosshairText },
    },
  };
}

// The candle look of a period: the close's area in the line colour, fading downwards, for intraday.
export function candleLook(intraday: boolean, lineColor: string): DeepPartial<Styles> {
  if (!intraday) return { candle: { type: "candle_solid" } };
  return {
    candle: {
      type: "area",
      area: {
        lineColor,
        backgroundColor: [
          { offset: 0, color: rgba(lineColor, 0) },
          { offset: 1, color: rgba(lineColor, 0.16) },
        ],
      },
    },
  };
}
