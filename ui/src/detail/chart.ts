// What the detail view needs of its chart, so that the view never touches the chart library itself. The library's
// implementation is loaded on demand (its own chunk) the first time a detail view opens.
import type { KlinePeriod } from "../market/kline";

export interface ChartColors {
  up: string;
  down: string;
  brand: string;
  textPrimary: string;
  textSecondary: string;
  bgSecondary: string;
}

export interface ChartBar {
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  turnover: number;
}

export type MainIndicator = "MA" | "BOLL";
export type SubIndicator = "VOL" | "MACD" | "KDJ" | "RSI";

export interface IndicatorChoice<N extends string> {
  name: N;
  params: readonly number[];
}

export interface ChartHandlers {
  // The chart asks for the initial bars of a period; `answer` hands them over (an empty list for none).
  requestBars(period: KlinePeriod, answer: (bars: ChartBar[]) => void): void;
  // The crosshair moved: its bar index, or undefined when it left the chart.
  crosshair(index: number | undefined): void;
  // Zoom, scroll or a change of the visible range.
  viewChanged(): void;
}

export interface ChartCreateOptions extends ChartHandlers {
  colors: ChartColors;
  fontFamily: string;
}

export interface DetailChart {
  setSymbol(ticker: string): void;
  // Line and fill colours of the period's look (area of the close for intraday, candles otherwise).
  setLook(period: KlinePeriod, lineColor: string): void;
  setZoomScroll(enabled: boolean): void;
  // Sets the period; the chart drops its bars and asks for them again, also when the period is unchanged.
  setPeriod(period: KlinePeriod): void;
  // Asks for the bars of the current period again.
  reload(): void;
  // The real-time bar: replaces the last bar of the same time.
  setLastBar(bar: ChartBar): void;
  setMainIndicator(choice: IndicatorChoice<MainIndicator> | null): void;
  setSubIndicator(choice: IndicatorChoice<SubIndicator> | null): void;
  // The sub indicator's values at a bar index, in legend order (VOL: volume, MA1, MA2; MACD: DIF, DEA, MACD;
  // KDJ: K, D, J; RSI: R1, R2, R3).
  subValues(index: number): (number | undefined)[];
  barCount(): number;
  // Main-pane pixel positions of points.
  toPixels(points: readonly { timestamp: number; value: number }[]): { x?: number; y?: number }[];
  getBarWidth(): number;
  setBarWidth(px: number): void;
  setRightOffset(px: number): void;
  paneHeights(): { main: number; sub: number };
  // The height the two panes share: the container's less the time axis and the separator.
  plotHeight(): number;
  // The width of the candle pane's drawing area, without the price axis.
  drawWidth(): number;
  setSubPaneHeight(px: number): void;
  resize(): void;
  // Keeps the price axes' gaps at 28 px above the highest and 4 px below the lowest price at the panes' heights.
  fitAxisGaps(): void;
  dispose(): void;
}

export interface ChartModule {
  createDetailChart(container: HTMLElement, options: ChartCreateOptions): DetailChart | null;
}

let module: Promise<ChartModule> | undefined;

// The chart library's chunk, loaded once; a failed load is tried again at the next opening.
export function loadChartModule(): Promise<ChartModule> {
  module ??= import("./klineChart").catch((error: unknown) => {
    module = undefined;
    throw error;
  });
  return module;
}
