// The detail view's chart on klinecharts 10: bars through its data loader (only the initial bars of a period; older
// and newer ones answered with none), the real-time bar through its subscription, two panes by id, the indicators
// with their parameters, and the view's look (its styles in klineStyles.ts).
import { dispose, init, utils, type AxisTick, type Chart, type KLineData, type Period } from "klinecharts";
import { Latest } from "../core/latest";
import type { KlinePeriod } from "../market/kline";
import type { ChartBar, ChartCreateOptions, DetailChart, MainIndicator, SubIndicator } from "./chart";
import { intradayTickSlots, sessionSlotTime, slotClock, slotTimeAfter } from "./sessionSlots";
import { SEPARATOR_SIZE, candleLook, chartStyles } from "./klineStyles";

export { chartStyles, rgba } from "./klineStyles";

export const MAIN_PANE = "candle_pane";
export const SUB_PANE = "stock_detail_indicator_pane";
const MAIN_ID = "stock_detail_main";
const SUB_ID = "stock_detail_sub";
const AXIS_GAP = { top: 28, bottom: 4 };
const X_AXIS_PANE = "x_axis_pane";
// The time axis's height before the library has measured it.
const X_AXIS_HEIGHT = 20;

const PERIODS: Record<KlinePeriod, Period> = {
  minute: { type: "minute", span: 1 },
  day: { type: "day", span: 1 },
  week: { type: "week", span: 1 },
  month: { type: "month", span: 1 },
};
const periodOf = (p: Period): KlinePeriod =>
  p.type === "minute" ? "minute" : p.type === "week" ? "week" : p.type === "month" ? "month" : "day";

// The value keys of each sub indicator's result, in legend order.
const SUB_KEYS: Record<SubIndicator, string[]> = {
  VOL: ["volume", "ma1", "ma2"],
  MACD: ["dif", "dea", "macd"],
  KDJ: ["k", "d", "j"],
  RSI: ["rsi1", "rsi2", "rsi3"],
};

// The main indicator's value keys, in line order.
const MAIN_KEYS: Record<MainIndicator, string[]> = {
  MA: ["ma1", "ma2", "ma3", "ma4"],
  BOLL: ["up", "mid", "dn"],
};
const mainLabels = (name: MainIndicator, params: readonly number[]) =>
  name === "MA" ? params.map((p) => `MA${p}: `) : ["UP: ", "MID: ", "DN: "];

export interface LegendLayout {
  offsetLeft: number;
  offsetRight: number;
  // Margins left and right of the title and of each value.
  titleMargin: [number, number];
  legendMargin: [number, number];
}

// The main pane's legend must stay on one line above the candles (a second line would run over the high mark).
// Widths as the library lays the legend out: the title, then each value, with their margins.
export function labelledLegendFits(
  title: string,
  items: readonly { label: string; value: string }[],
  width: number,
  layout: LegendLayout,
  measure: (text: string) => number,
): boolean {
  let x = layout.offsetLeft + layout.titleMargin[0] + measure(title) + layout.titleMargin[1];
  for (const item of items)
    x += layout.legendMargin[0] + measure(item.label) + measure(item.value) + layout.legendMargin[1];
  return x <= width - layout.offsetRight;
}

export interface MainLegendForm {
  // Values with their labels ("MA5: 22.35").
  labelled: boolean;
  // The parameters after the name ("MA(5,10,20,60)").
  params: boolean;
  // How many of the values, from the first.
  count: number;
}

// The longest form of the main legend that stays on one line: labelled values, then the values alone, then the
// name without its parameters, then fewer values (the last lines' first).
export function mainLegendForm(
  name: string,
  paramsText: string,
  items: readonly { label: string; value: string }[],
  width: number,
  layout: LegendLayout,
  measure: (text: string) => number,
): MainLegendForm {
  const plain = items.map((item) => ({ label: "", value: item.value }));
  if (labelledLegendFits(name + paramsText, items, width, layout, measure))
    return { labelled: true, params: true, count: items.length };
  if (labelledLegendFits(name + paramsText, plain, width, layout, measure))
    return { labelled: false, params: true, count: items.length };
  let count = items.length;
  while (count > 1 && !labelledLegendFits(name, plain.slice(0, count), width, layout, measure)) count -= 1;
  return { labelled: false, params: false, count };
}

// Time-axis labels are centred on their bar: one that would stand out of the axis at either end is left out.
export function ticksInside(ticks: readonly AxisTick[], width: number, measure: (text: string) => number): AxisTick[] {
  return ticks.filter((t) => {
    const half = measure(t.text) / 2;
    return t.coord - half >= 0 && t.coord + half <= width;
  });
}

export interface Span {
  left: number;
  right: number;
}

// The crosshair's time label as the library places it on the time axis: centred on its slot, or against the end
// it would stand out of.
export function crosshairLabelSpan(x: number, textWidth: number, pad: [number, number], width: number): Span {
  const [padLeft, padRight] = pad;
  const whole = padLeft + textWidth + padRight;
  if (x - textWidth / 2 - padLeft < 0) return { left: 0, right: whole };
  if (x + textWidth / 2 + padRight > width) return { left: width - whole, right: width };
  return { left: x - textWidth / 2 - padLeft, right: x + textWidth / 2 + padRight };
}

// Time-axis labels the crosshair's label would cover are left out while it shows.
export function ticksClearOfSpan(
  ticks: readonly AxisTick[],
  span: Span | null,
  measure: (text: string) => number,
): AxisTick[] {
  if (!span) return [...ticks];
  return ticks.filter((t) => {
    const half = measure(t.text) / 2;
    return t.coord + half <= span.left || t.coord - half >= span.right;
  });
}

// The crosshair label's text by period, as long as every date it writes (the chart's font is monospace).
const CROSSHAIR_TEMPLATE: Record<KlinePeriod, string> = {
  minute: "YYYY-MM-DD HH:mm",
  day: "YYYY-MM-DD",
  week: "YYYY-MM-DD",
  month: "YYYY-MM",
};

// Price-axis labels closer than `clearance` px to the last price's tag (drawn over the axis) are left out. The
// tag's place follows from the labels' own values and places (the axis is linear).
export function ticksClearOf(ticks: readonly AxisTick[], price: number | undefined, clearance: number): AxisTick[] {
  // The library gives a price label's value as its text ("1230.00").
  const [a, b] = ticks.map((t) => ({ coord: t.coord, value: Number(t.value) })).filter((t) => Number.isFinite(t.value));
  if (price === undefined || !Number.isFinite(price) || !a || !b || a.value === b.value) return [...ticks];
  const y = a.coord + ((price - a.value) * (b.coord - a.coord)) / (b.value - a.value);
  return ticks.filter((t) => Math.abs(t.coord - y) >= clearance);
}

// Room between two intraday time labels.
const TICK_GAP = 12;

// The intraday time axis names round times at their slots (bar i is slot i), as many as stay apart; the library's
// own ticks fall every so many bars, on times such as 13:59.
function intradayTicks(chart: Chart, measure: (text: string) => number): AxisTick[] {
  const first = chart.getDataList()[0];
  if (!first) return [];
  const slots = intradayTickSlots(chart.getBarSpace().bar, measure("00:00") + TICK_GAP);
  return slots.map((slot) => ({
    coord: (chart.convertToPixel({ dataIndex: slot }, { paneId: MAIN_PANE }) as { x?: number }).x ?? NaN,
    value: sessionSlotTime(first.timestamp, slot),
    text: slotClock(slot),
  }));
}

// Half the last price's tag (10 px text, 4 px above and below) and half a label.
const LAST_TAG_CLEARANCE = 9 + 5;

let measureContext: CanvasRenderingContext2D | null | undefined;
function textMeasure(font: string): (text: string) => number {
  measureContext ??= document.createElement("canvas").getContext("2d");
  const ctx = measureContext;
  if (!ctx) return (text) => text.length * 6;
  // One context for every font: each measure sets its own.
  return (text) => {
    ctx.font = font;
    return ctx.measureText(text).width;
  };
}

// The time of an intraday slot after the last bar: the library counts on in whole minutes through the lunch break
// and past the close; the slots are the session's minutes.
function slotTime(chart: Chart, timestamp: number): number {
  if (chart.getPeriod()?.type !== "minute") return timestamp;
  const list = chart.getDataList();
  const last = list[list.length - 1];
  if (!last || timestamp <= last.timestamp) return timestamp;
  return slotTimeAfter(last.timestamp, Math.round((timestamp - last.timestamp) / 60_000));
}

export function createDetailChart(container: HTMLElement, options: ChartCreateOptions): DetailChart | null {
  const chart: Chart | null = init(container, {
    locale: "zh-CN",
    timezone: "Asia/Shanghai",
    zoomAnchor: "cursor",
    styles: chartStyles(options.colors, options.fontFamily),
    // Prices as the rest of the program writes them (1234.56); the legends are measured as they are drawn.
    thousandsSeparator: { sign: "" },
    layout: {
      barSpaceLimit: { min: 1, max: 36 },
      pane: { dragEnabled: false },
      yAxis: { gap: AXIS_GAP },
    },
  });
  if (!chart) return null;
  chart.setPaneOptions({ id: MAIN_PANE, minHeight: 28, dragEnabled: false });
  // The tick texts and the crosshair's label share the 10 px face.
  const tickFont = textMeasure(`normal 10px ${options.fontFamily}`);
  // The time axis's labels as last built, and the crosshair label's place while it shows.
  let axisTicks: AxisTick[] = [];
  let crossSpan: Span | null = null;
  const createTicks = ({ defaultTicks, bounding }: { defaultTicks: AxisTick[]; bounding: { width: number } }) => {
    const base = chart.getPeriod()?.type === "minute" ? intradayTicks(chart, tickFont) : defaultTicks;
    axisTicks = ticksInside(base, bounding.width, tickFont);
    return ticksClearOfSpan(axisTicks, crossSpan, tickFont);
  };
  chart.overrideXAxis({ createTicks });
  // The labels the crosshair's covers change only now and then; the axis is built again only then.
  const coveredBy = (span: Span | null) =>
    span
      ? axisTicks
          .filter((t) => ticksClearOfSpan([t], span, tickFont).length === 0)
          .map((t) => t.coord)
          .join()
      : "";
  const placeCrossLabel = (span: Span | null) => {
    const rebuild = coveredBy(span) !== coveredBy(crossSpan);
    crossSpan = span;
    if (rebuild) chart.overrideXAxis({ createTicks });
  };
  const crossLabelAt = (x: number): Span | null => {
    const found = (chart.convertFromPixel([{ x }], { paneId: MAIN_PANE }) as { dataIndex?: number }[])[0]?.dataIndex;
    if (typeof found !== "number" || !Number.isFinite(found)) return null;
    const slotX = (chart.convertToPixel({ dataIndex: found }, { paneId: MAIN_PANE }) as { x?: number }).x;
    const width = chart.getSize(X_AXIS_PANE, "main")?.width;
    if (typeof slotX !== "number" || !width) return null;
    const text = chart.getStyles().crosshair.vertical.text;
    const template = CROSSHAIR_TEMPLATE[periodOf(chart.getPeriod() ?? PERIODS.day)];
    return crosshairLabelSpan(slotX, tickFont(template), [text.paddingLeft, text.paddingRight], width);
  };
  chart.overrideYAxis({
    paneId: MAIN_PANE,
    createTicks: ({ defaultTicks }) =>
      ticksClearOf(defaultTicks, chart.getDataList().at(-1)?.close, LAST_TAG_CLEARANCE),
  });
  // The time axis and the crosshair's time read every time through here.
  chart.setFormatter({
    formatDate: ({ dateTimeFormat, timestamp, template }) =>
      utils.formatDate(dateTimeFormat, slotTime(chart, timestamp), template),
  });

  let disposed = false;
  const requests = new Latest();
  let realtime: ((bar: KLineData) => void) | null = null;
  let subName: SubIndicator | null = null;
  // The price-axis gaps last given to each pane.
  const axisGaps: Record<string, string> = {};

  // The action's payload is the pointer position ({x, y, paneId}); the bar index is read from x when the payload
  // carries none. The library sends nothing when the pointer leaves the chart, so the container's pointerleave does.
  const onCrosshair = (data?: unknown) => {
    const { dataIndex, x } = (data ?? {}) as { dataIndex?: unknown; x?: unknown };
    let index: number | undefined = typeof dataIndex === "number" ? dataIndex : undefined;
    if (index === undefined && typeof x === "number") {
      const found = (chart.convertFromPixel([{ x }], { paneId: MAIN_PANE }) as { dataIndex?: number }[])[0]?.dataIndex;
      if (typeof found === "number" && Number.isFinite(found)) index = found;
    }
    options.crosshair(index);
    placeCrossLabel(typeof x === "number" ? crossLabelAt(x) : null);
  };
  const onLeave = () => {
    options.crosshair(undefined);
    placeCrossLabel(null);
  };
  const onView = () => options.viewChanged();
  chart.subscribeAction("onCrosshairChange", onCrosshair);
  container.addEventListener("pointerleave", onLeave);
  for (const action of ["onZoom", "onScroll", "onVisibleRangeChange"] as const) chart.subscribeAction(action, onView);

  chart.setDataLoader({
    getBars: ({ type, period, callback }) => {
      if (type !== "init") {
        callback([], false);
        return;
      }
      // Only the latest request's answer reaches the chart.
      const isLatest = requests.begin();
      options.requestBars(periodOf(period), (bars) => {
        if (!disposed && isLatest()) callback(bars as KLineData[], false);
      });
    },
    subscribeBar: ({ callback }) => {
      realtime = callback;
    },
    unsubscribeBar: () => {
      realtime = null;
    },
  });

  return {
    setSymbol: (ticker) => chart.setSymbol({ ticker, pricePrecision: 2, volumePrecision: 0 }),
    setLook: (period, lineColor) => chart.setStyles(candleLook(period === "minute", lineColor)),
    setZoomScroll: (enabled) => {
      chart.setZoomEnabled(enabled);
      chart.setScrollEnabled(enabled);
    },
    // The library ignores a period equal to its current one; the bars are then asked for through a data reset.
    setPeriod: (period) => {
      const next = PERIODS[period];
      const current = chart.getPeriod();
      if (current && current.type === next.type && current.span === next.span) chart.resetData();
      else chart.setPeriod({ ...next });
    },
    reload: () => chart.resetData(),
    setLastBar: (bar: ChartBar) => realtime?.({ ...bar }),
    setMainIndicator: (choice) => {
      chart.removeIndicator({ id: MAIN_ID });
      if (!choice) return;
      const labels = mainLabels(choice.name, choice.params);
      const keys = MAIN_KEYS[choice.name];
      const paramsText = `(${choice.params.join(",")})`;
      chart.createIndicator(
        {
          id: MAIN_ID,
          name: choice.name,
          calcParams: [...choice.params],
          paneId: MAIN_PANE,
          createTooltipDataSource: ({ indicator, crosshair, bounding }) => {
            const styles = chart.getStyles().indicator;
            const { tooltip } = styles;
            const row = (indicator.result as Record<string, unknown>[])[crosshair.dataIndex ?? -1] ?? {};
            const items = keys.map((key, i) => {
              const v = row[key];
              return {
                label: labels[i],
                value:
                  typeof v === "number" && Number.isFinite(v)
                    ? v.toFixed(indicator.precision)
                    : tooltip.legend.defaultValue,
                color: styles.lines[i % styles.lines.length]?.color ?? tooltip.legend.color,
              };
            });
            const layout: LegendLayout = {
              offsetLeft: tooltip.offsetLeft,
              offsetRight: tooltip.offsetRight,
              titleMargin: [tooltip.title.marginLeft, tooltip.title.marginRight],
              legendMargin: [tooltip.legend.marginLeft, tooltip.legend.marginRight],
            };
            const measure = textMeasure(`${tooltip.legend.weight} ${tooltip.legend.size}px ${tooltip.legend.family}`);
            const form = mainLegendForm(choice.name, paramsText, items, bounding.width, layout, measure);
            return {
              name: choice.name,
              calcParamsText: form.params ? paramsText : "",
              features: [],
              legends: items.slice(0, form.count).map((item) => ({
                title: { text: form.labelled ? item.label : "", color: item.color },
                value: { text: item.value, color: item.color },
              })),
            };
          },
        },
        true,
      );
    },
    setSubIndicator: (choice) => {
      chart.removeIndicator({ id: SUB_ID });
      delete axisGaps[SUB_PANE];
      subName = choice?.name ?? null;
      if (!choice) return;
      chart.createIndicator({
        id: SUB_ID,
        name: choice.name,
        calcParams: [...choice.params],
        paneId: SUB_PANE,
        // The view draws this pane's legend itself; the library reads its tooltip rule for every pane at once,
        // so this indicator's tooltip is emptied instead.
        createTooltipDataSource: () => ({ name: "", calcParamsText: "", features: [], legends: [] }),
      });
      chart.setPaneOptions({ id: SUB_PANE, minHeight: 32, dragEnabled: false });
    },
    subValues: (index) => {
      if (!subName) return [];
      const result = chart.getIndicators({ id: SUB_ID })[0]?.result as Record<string, unknown>[] | undefined;
      const row = result?.[index];
      const bar = chart.getDataList()[index];
      return SUB_KEYS[subName].map((key) => {
        const v = subName === "VOL" && key === "volume" ? (row?.volume ?? bar?.volume) : row?.[key];
        return typeof v === "number" ? v : undefined;
      });
    },
    barCount: () => chart.getDataList().length,
    toPixels: (points) =>
      chart.convertToPixel(
        points.map((p) => ({ timestamp: p.timestamp, value: p.value })),
        { paneId: MAIN_PANE },
      ) as { x?: number; y?: number }[],
    getBarWidth: () => chart.getBarSpace().bar,
    setBarWidth: (px) => chart.setBarSpace(px),
    setRightOffset: (px) => chart.setOffsetRightDistance(px),
    paneHeights: () => ({ main: chart.getSize(MAIN_PANE)?.height ?? 0, sub: chart.getSize(SUB_PANE)?.height ?? 0 }),
    plotHeight: () => {
      const axis = chart.getSize(X_AXIS_PANE)?.height || X_AXIS_HEIGHT;
      return container.clientHeight - axis - (subName ? SEPARATOR_SIZE : 0);
    },
    drawWidth: () => chart.getSize(MAIN_PANE, "main")?.width || container.clientWidth,
    setSubPaneHeight: (px) => chart.setPaneOptions({ id: SUB_PANE, height: px }),
    resize: () => chart.resize(),
    fitAxisGaps: () => {
      for (const paneId of [MAIN_PANE, SUB_PANE]) {
        const height = chart.getSize(paneId)?.height ?? 0;
        if (height <= 0) continue;
        // The library widens the price range by a gap of 1 or more as if it were pixels of the whole height, which
        // puts the highest price less than that below the top; as shares of the room left the gaps are exact.
        const room = height - AXIS_GAP.top - AXIS_GAP.bottom;
        const gap = room > AXIS_GAP.top ? { top: AXIS_GAP.top / room, bottom: AXIS_GAP.bottom / room } : AXIS_GAP;
        const key = `${gap.top}:${gap.bottom}`;
        if (axisGaps[paneId] === key) continue;
        axisGaps[paneId] = key;
        chart.overrideYAxis({ paneId, gap });
      }
    },
    dispose: () => {
      disposed = true;
      realtime = null;
      chart.unsubscribeAction("onCrosshairChange", onCrosshair);
      container.removeEventListener("pointerleave", onLeave);
      for (const action of ["onZoom", "onScroll", "onVisibleRangeChange"] as const)
        chart.unsubscribeAction(action, onView);
      dispose(container);
    },
  };
}
