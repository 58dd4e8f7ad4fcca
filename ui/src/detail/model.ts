// The detail view's pure model: the period tabs, the indicators with their parameters, the sub pane's legend texts,
// the compact rule, the pane sizes, the intraday slots and the live last bar.
import type { Market } from "../market/identity";
import type { KlineBar, KlinePeriod } from "../market/kline";
import type { ChartBar, DetailChart, MainIndicator, SubIndicator } from "./chart";
import { legendValueText } from "./format";
import { sessionSlotOf, sessionSlotTime } from "./sessionSlots";

export const PERIOD_TABS: { value: KlinePeriod; tab: string }[] = [
  { value: "minute", tab: "分" },
  { value: "day", tab: "日" },
  { value: "week", tab: "周" },
  { value: "month", tab: "月" },
];
export const MAIN_INDICATORS: readonly MainIndicator[] = ["MA", "BOLL"];
export const SUB_INDICATORS: readonly SubIndicator[] = ["VOL", "MACD", "KDJ", "RSI"];
export const INDICATOR_PARAMS: Record<MainIndicator | SubIndicator, readonly number[]> = {
  MA: [5, 10, 20, 60],
  BOLL: [20, 2],
  VOL: [5, 10],
  MACD: [12, 26, 9],
  KDJ: [9, 3, 3],
  RSI: [6, 12, 24],
};
export const INTRADAY_SLOTS = 242;
export const SWITCH_MS = 120;
export const SKELETON_EXIT_MS = 120;

// A us security has no intraday tab.
export const periodTabsOf = (market: Market) => PERIOD_TABS.filter((t) => !(market === "us" && t.value === "minute"));

export function legendLabels(name: SubIndicator, params: readonly number[]): string[] {
  switch (name) {
    case "VOL":
      return ["量", `MA${params[0] ?? 5}`, `MA${params[1] ?? 10}`];
    case "MACD":
      return ["DIF", "DEA", "MACD"];
    case "KDJ":
      return ["K", "D", "J"];
    case "RSI":
      return [`R${params[0] ?? 6}`, `R${params[1] ?? 12}`, `R${params[2] ?? 24}`];
  }
}

export const paramText = (params: readonly number[]) => (params.length ? `(${params.join(",")})` : "");

export interface SubLegend {
  params: string;
  values: { label: string; value: string }[];
}

export const EMPTY_LEGEND: SubLegend = { params: "", values: [] };

// The sub pane's legend from the indicator's values at one bar, in legend order.
export function subLegendOf(name: SubIndicator, values: readonly (number | undefined)[]): SubLegend {
  const params = INDICATOR_PARAMS[name];
  return {
    params: paramText(params),
    values: legendLabels(name, params).map((label, i) => ({
      label,
      value: legendValueText(values[i], name === "VOL"),
    })),
  };
}

// The bar the legend shows: the crosshair's, else the last; -1 without bars.
export const legendIndex = (crosshair: number | undefined, count: number) =>
  count === 0 ? -1 : Math.max(0, Math.min(crosshair ?? count - 1, count - 1));

// Compact when narrower than 380 px or lower than 300 px; full again only from 420 x 336 px.
export function nextCompact(compact: boolean, width: number, height: number): boolean {
  return compact ? !(width >= 420 && height >= 336) : width < 380 || height < 300;
}

export function similarityPath(points: readonly { x?: number; y?: number }[]): string {
  const parts: string[] = [];
  for (const p of points) {
    if (typeof p.x !== "number" || typeof p.y !== "number" || !Number.isFinite(p.x) || !Number.isFinite(p.y)) continue;
    parts.push(`${parts.length === 0 ? "M" : "L"} ${p.x.toFixed(1)},${p.y.toFixed(1)}`);
  }
  return parts.join(" ");
}

// The two panes' heights: 30 % for the sub pane (at least 32 px), the rest for the candles (at least 28 px).
export function paneSizes(chart: Pick<DetailChart, "plotHeight">): { main: number; sub: number } {
  const total = Math.max(chart.plotHeight(), 48);
  const sub = Math.max(32, Math.floor(total * 0.3));
  return { main: Math.max(28, total - sub), sub };
}

// Intraday fills 242 slots across the candle pane's drawing area; the bars so far take the left of it.
export function intradayFit(drawWidth: number, barCount: number): { barWidth: number; rightOffset: number } {
  const barWidth = Math.max(1, drawWidth / INTRADAY_SLOTS);
  return { barWidth, rightOffset: Math.max(0, drawWidth - barCount * barWidth) };
}

export { intradayTickSlots, sessionSlotOf, sessionSlotTime, slotClock, slotTimeAfter } from "./sessionSlots";

// An intraday bar on its slot; `empty` marks a slot the source gave no bar for.
export interface SlotBar extends KlineBar {
  empty?: boolean;
}

// One session's minute bars laid on their slots: bar i of the result is slot i, up to the last bar's slot. A slot
// without a bar keeps the price it was left at (the previous close, the first bar's open before it) with no volume;
// bars of one slot (an auction before the open, a bar in the lunch break) become one bar at the slot's time.
export function slotBars(bars: readonly KlineBar[]): SlotBar[] {
  const out: SlotBar[] = [];
  for (const bar of bars) {
    const slot = sessionSlotOf(bar.ts);
    const last = out[slot];
    if (last && !last.empty) {
      out[slot] = {
        ...last,
        high: Math.max(last.high, bar.high),
        low: Math.min(last.low, bar.low),
        close: bar.close,
        volume: last.volume + bar.volume,
        amount: last.amount + bar.amount,
      };
      continue;
    }
    for (let s = out.length; s < slot; s++) {
      const price = out[s - 1]?.close ?? bar.open;
      out.push({
        ts: sessionSlotTime(bar.ts, s),
        open: price,
        high: price,
        low: price,
        close: price,
        volume: 0,
        amount: 0,
        empty: true,
      });
    }
    out[slot] = { ...bar, ts: sessionSlotTime(bar.ts, slot) };
  }
  return out;
}

export interface TooltipRow {
  label: string;
  value: string;
}

const priceOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(2) : "--");

// The tooltip of the bar at `index`: open, close, high, low and the change from the previous close; none off the
// bars (an empty intraday slot holds no bar).
export function tooltipRows(bars: readonly SlotBar[], index: number | undefined): TooltipRow[] | null {
  if (index === undefined || index < 0 || index >= bars.length) return null;
  const bar = bars[index];
  if (bar.empty) return null;
  const prev = bars[index - 1];
  const change = prev && prev.close > 0 ? `${(((bar.close - prev.close) / prev.close) * 100).toFixed(2)}%` : "--";
  return [
    { label: "开", value: priceOf(bar.open) },
    { label: "收", value: priceOf(bar.close) },
    { label: "高", value: priceOf(bar.high) },
    { label: "低", value: priceOf(bar.low) },
    { label: "幅", value: change },
  ];
}

export const TOOLTIP_GAP_PX = 8;

// Where the tooltip box goes: beside the pointer (left of it on the right half), centred on it vertically, kept
// inside the chart's whole area (both panes and the time axis).
export function tooltipPlace(
  pointer: { x: number; y: number },
  box: { width: number; height: number },
  area: { width: number; height: number },
): { left: number; top: number } {
  const left = pointer.x > area.width / 2 ? pointer.x - TOOLTIP_GAP_PX - box.width : pointer.x + TOOLTIP_GAP_PX;
  const clamp = (v: number, max: number) => Math.max(0, Math.min(v, max));
  return {
    left: clamp(left, area.width - box.width),
    top: clamp(pointer.y - box.height / 2, area.height - box.height),
  };
}

export const toChartBar = (b: KlineBar): ChartBar => ({
  timestamp: b.ts,
  open: b.open,
  high: b.high,
  low: b.low,
  close: b.close,
  volume: b.volume,
  turnover: b.amount,
});

export interface LiveQuote {
  price: number;
  high?: number | null;
  low?: number | null;
}

export const isUsablePrice = (price: unknown): price is number =>
  typeof price === "number" && Number.isFinite(price) && price > 0;

// The last bar closing at the quote's usable price. Intraday the bar's range takes only the price; longer bars take
// the day's high and low too, when they are usable prices (a suspended stock has none).
export function liveBarOf(last: KlineBar, quote: LiveQuote, intraday: boolean): KlineBar {
  const { price, high, low } = quote;
  const orPrice = (v: number | null | undefined) => (isUsablePrice(v) ? v : price);
  return {
    ...last,
    close: price,
    high: Math.max(last.high, price, intraday ? price : orPrice(high)),
    low: Math.min(last.low, price, intraday ? price : orPrice(low)),
  };
}

// A loader's own message, else the view's text for a failed command.
export const errorText = (error: unknown, commandFailure: string) =>
  error instanceof Error ? error.message : commandFailure;
