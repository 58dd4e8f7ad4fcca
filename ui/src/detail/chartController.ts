// The detail view's chart: created through the chart port, it answers the chart's bar requests (the newest wins),
// keeps the bars with the live last bar, the sub pane's legend at the crosshair, the panes' heights, the compact
// flag, the intraday fit and the similarity line, and owns the animation frames and timers that go with them.
// The view reads its state through `subscribe` / `getState`.
import { Latest } from "../core/latest";
import { Store } from "../core/store";
import type { TimerSet } from "../core/timers";
import type { KlineBar, KlinePeriod } from "../market/kline";
import type { ChartBar, ChartColors, ChartModule, DetailChart, MainIndicator, SubIndicator } from "./chart";
import {
  EMPTY_LEGEND,
  INDICATOR_PARAMS,
  SKELETON_EXIT_MS,
  SWITCH_MS,
  errorText,
  intradayFit,
  isUsablePrice,
  legendIndex,
  liveBarOf,
  nextCompact,
  paneSizes,
  similarityPath,
  slotBars,
  subLegendOf,
  toChartBar,
  tooltipRows,
  type SlotBar,
  type SubLegend,
  type TooltipRow,
} from "./model";
import type { SimilarityMatch } from "./similarity";

export const CHART_FONT = "JetBrains Mono";
export const CHART_INIT_FAILED = "图表初始化失败";
export const KLINE_LOAD_FAILED = "K线加载失败";

const DEFAULT_COLORS: ChartColors = {
  up: "#FF5261",
  down: "#36B7B5",
  brand: "#FFAA43",
  textPrimary: "#E4E9EE",
  textSecondary: "#8A8F95",
  bgSecondary: "#252525",
};

// The theme's colours as the page's custom properties give them.
export function readColors(el: HTMLElement): ChartColors {
  const style = getComputedStyle(el);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    up: read("--color-up", DEFAULT_COLORS.up),
    down: read("--color-down", DEFAULT_COLORS.down),
    brand: read("--color-brand", DEFAULT_COLORS.brand),
    textPrimary: read("--text-primary", DEFAULT_COLORS.textPrimary),
    textSecondary: read("--text-secondary", DEFAULT_COLORS.textSecondary),
    bgSecondary: read("--bg-secondary", DEFAULT_COLORS.bgSecondary),
  };
}

export const prefersReducedMotion = () =>
  typeof window !== "undefined" &&
  typeof window.matchMedia === "function" &&
  window.matchMedia("(prefers-reduced-motion: reduce)").matches;

export interface ChartViewState {
  status: "loading" | "ready" | "error";
  error: string;
  // A chart exists; it is created again when the asset or the override changes.
  created: boolean;
  // Raised by a retry while no chart exists: the view creates the chart again.
  attempt: number;
  skeleton: "shown" | "leaving" | "gone";
  // The stage is dimmed while a choice applies.
  switching: boolean;
  legend: SubLegend;
  // The tooltip of the bar under the crosshair, null for none.
  tooltip: TooltipRow[] | null;
  // The similarity line's SVG path, "" for none.
  simPath: string;
  compact: boolean;
}

// What the chart's callbacks read of the view when they run: its latest props and choices.
export interface ChartInputs {
  stock: { code: string; price: number; high?: number; low?: number };
  chartMarket: string;
  period: KlinePeriod;
  subIndicator: SubIndicator;
  match: SimilarityMatch | null;
  loadBars(period: KlinePeriod, force: boolean): Promise<KlineBar[]>;
  loadChartModule(): Promise<ChartModule>;
  // Whether the sh market is in its regular session now.
  inSession(): boolean;
}

export interface ChartControllerDeps {
  trackEvent(event: string, props: Record<string, unknown>): void;
  reducedMotion(): boolean;
  colors(el: HTMLElement): ChartColors;
  // The owner's timers, disposed with it.
  timers: TimerSet;
}

const FIRST_STATE: ChartViewState = {
  status: "loading",
  error: "",
  created: false,
  attempt: 0,
  skeleton: "shown",
  switching: false,
  legend: EMPTY_LEGEND,
  tooltip: null,
  simPath: "",
  compact: false,
};

export class DetailChartController extends Store<ChartViewState> {
  private inputs!: ChartInputs;
  private chart: DetailChart | null = null;
  private container: HTMLElement | null = null;
  // Intraday, one bar a slot up to the last bar's.
  private bars: SlotBar[] = [];
  private readonly loads = new Latest();
  private force = false;
  private loadedOnce = false;
  private initialBarWidth = 0;
  private crosshairIndex: number | undefined;
  private readonly frames = new Set<number>();
  private simFrame: number | null = null;

  constructor(private readonly deps: ChartControllerDeps) {
    super(FIRST_STATE);
  }

  // A patch that changes nothing tells no one.
  protected override patch(next: Partial<ChartViewState>): void {
    if ((Object.keys(next) as (keyof ChartViewState)[]).every((k) => Object.is(this.state[k], next[k]))) return;
    super.patch(next);
  }

  private frame(fn: () => void): void {
    const id = requestAnimationFrame(() => {
      this.frames.delete(id);
      fn();
    });
    this.frames.add(id);
  }

  // The view's latest inputs, given at every render.
  follow(inputs: ChartInputs): void {
    this.inputs = inputs;
  }

  // The bars of the period shown (the last one live).
  currentBars(): readonly KlineBar[] {
    return this.bars;
  }

  // Creates the chart in `el`; the function returned disposes of it and voids its load.
  create(el: HTMLElement, symbolId: string): () => void {
    this.container = el;
    let gone = false;
    let chart: DetailChart | null = null;
    const failed = () => {
      if (gone) return;
      this.patch({ status: "error", error: CHART_INIT_FAILED });
    };
    const colors = this.deps.colors(el);
    this.inputs.loadChartModule().then((mod) => {
      if (gone) return;
      try {
        chart = mod.createDetailChart(el, {
          colors,
          fontFamily: CHART_FONT,
          requestBars: (p, answer) => this.requestBars(p, answer),
          crosshair: (index) => {
            this.crosshairIndex = index;
            this.patch({ tooltip: tooltipRows(this.bars, index) });
            this.refreshLegend();
          },
          viewChanged: () => this.drawSimilarity(),
        });
      } catch {
        chart = null;
      }
      if (!chart) return failed();
      this.chart = chart;
      this.initialBarWidth = chart.getBarWidth();
      chart.setZoomScroll(true);
      chart.setSymbol(symbolId);
      this.patch({ created: true });
    }, failed);
    return () => {
      gone = true;
      this.loads.cancel();
      chart?.dispose();
      this.chart = null;
      this.patch({ created: false });
    };
  }

  // Cancels every animation frame; the timers go with their owner's set, the chart with the function `create`
  // returned.
  dispose(): void {
    for (const id of this.frames) cancelAnimationFrame(id);
    if (this.simFrame !== null) cancelAnimationFrame(this.simFrame);
  }

  // The period's look and its bars, asked for again; on creation, on a period change and on a change of the sign.
  showPeriod(period: KlinePeriod, changePercent: number): void {
    const chart = this.chart;
    if (!chart || !this.container) return;
    this.bars = [];
    this.patch({ tooltip: null });
    const colors = this.deps.colors(this.container);
    chart.setLook(period, changePercent >= 0 ? colors.up : colors.down);
    if (period === "minute") chart.setZoomScroll(false);
    else {
      chart.setZoomScroll(true);
      chart.setBarWidth(this.initialBarWidth);
      chart.setRightOffset(0);
    }
    chart.setPeriod(period);
  }

  showMainIndicator(name: MainIndicator | null): void {
    this.chart?.setMainIndicator(name ? { name, params: INDICATOR_PARAMS[name] } : null);
  }

  showSubIndicator(name: SubIndicator | null): void {
    const chart = this.chart;
    if (!chart) return;
    chart.setSubIndicator(name ? { name, params: INDICATOR_PARAMS[name] } : null);
    // A new pane comes with the library's own height, which can leave the candle pane no room.
    if (name) chart.setSubPaneHeight(paneSizes(chart).sub);
    this.frame(() => {
      this.chart?.fitAxisGaps();
      this.refreshLegend();
    });
  }

  // Asks for the bars again: forced when a chart exists, else the chart is created again.
  retry(): void {
    const chart = this.chart;
    if (!chart) {
      this.patch({ status: "loading", error: "", attempt: this.state.attempt + 1 });
      return;
    }
    this.force = true;
    this.patch({ status: "loading", error: "" });
    chart.reload();
  }

  // A choice: the stage dims for 120 ms, then it applies (at once under reduced motion). `brightenNow` lifts the
  // dim a frame later; otherwise the bars the choice asks for lift it.
  dim(apply: () => void, brightenNow: boolean): void {
    if (this.deps.reducedMotion()) {
      apply();
      return;
    }
    this.patch({ switching: true });
    this.deps.timers.timeout(() => {
      apply();
      if (brightenNow) this.frame(() => this.patch({ switching: false }));
    }, SWITCH_MS);
  }

  // The chart's bar loader: the initial bars of a period.
  private requestBars(period: KlinePeriod, answer: (bars: ChartBar[]) => void): void {
    const isLatest = this.loads.begin();
    const force = this.force;
    this.force = false;
    this.patch({ status: "loading", error: "" });
    const { stock, chartMarket } = this.inputs;
    this.inputs
      .loadBars(period, force)
      .then(
        (bars) => {
          if (!isLatest()) return;
          this.bars = period === "minute" ? slotBars(bars) : bars;
          answer(this.bars.map(toChartBar));
          // The price may have moved while the bars were asked for (a changePercent change reloads them).
          this.liveBar();
          this.patch({ status: "ready" });
          this.deps.trackEvent("kline_view", { code: stock.code, market: chartMarket, period });
          if (period === "minute") this.frame(() => this.fitIntraday());
          if (!this.loadedOnce) {
            this.loadedOnce = true;
            if (this.deps.reducedMotion()) this.patch({ skeleton: "gone" });
            else {
              this.patch({ skeleton: "leaving" });
              this.deps.timers.timeout(() => this.patch({ skeleton: "gone" }), SKELETON_EXIT_MS);
            }
          }
        },
        (error: unknown) => {
          if (!isLatest()) return;
          this.bars = [];
          answer([]);
          this.patch({ error: errorText(error, KLINE_LOAD_FAILED), status: "error" });
        },
      )
      .finally(() => {
        if (isLatest()) this.frame(() => this.patch({ switching: false }));
      });
  }

  // The live last bar during the A-share session: the last bar closes at the stock's price.
  liveBar(): void {
    const chart = this.chart;
    const bars = this.bars;
    const { price, high, low } = this.inputs.stock;
    if (!chart || bars.length === 0 || !isUsablePrice(price)) return;
    if (!this.inputs.inSession()) return;
    const intraday = this.inputs.period === "minute";
    const next = liveBarOf(bars[bars.length - 1], { price, high, low }, intraday);
    bars[bars.length - 1] = next;
    chart.setLastBar(toChartBar(next));
    if (intraday) this.fitIntraday();
    this.frame(() => this.refreshLegend());
  }

  private fitIntraday(): void {
    const chart = this.chart;
    if (!chart || !this.container || this.inputs.period !== "minute") return;
    // The price axis takes part of the container: the slots fill the pane's drawing area.
    const { barWidth, rightOffset } = intradayFit(chart.drawWidth(), this.bars.length);
    chart.setBarWidth(barWidth);
    chart.setRightOffset(rightOffset);
  }

  refreshLegend(): void {
    const chart = this.chart;
    const index = legendIndex(this.crosshairIndex, this.bars.length);
    const values = index >= 0 && chart ? chart.subValues(index) : [];
    this.patch({ legend: subLegendOf(this.inputs.subIndicator, values) });
  }

  // The similarity line, drawn once a frame at most.
  drawSimilarity(): void {
    if (this.simFrame !== null) return;
    this.simFrame = requestAnimationFrame(() => {
      this.simFrame = null;
      const match = this.inputs.match;
      const chart = this.chart;
      this.patch({ simPath: match && chart ? similarityPath(chart.toPixels(match.overlayPoints)) : "" });
    });
  }

  // Follows the sizes of the chart's container and of the view: the compact flag, the pane heights, the chart's
  // size. The function returned stops.
  observe(el: HTMLElement, view: HTMLElement): () => void {
    if (typeof ResizeObserver === "undefined") return () => undefined;
    let lastKey = "";
    const apply = () => {
      const box = el.getBoundingClientRect();
      const size = view.getBoundingClientRect();
      const sizeText = (w: number, h: number) => `${Math.round(w)}x${Math.round(h)}`;
      const key = `${sizeText(box.width, box.height)}:${sizeText(size.width, size.height)}`;
      if (key === lastKey) return;
      lastKey = key;
      const compact = nextCompact(this.state.compact, size.width, size.height);
      this.patch({ compact });
      const chart = this.chart;
      if (!chart) return;
      // The pane heights follow from the container, set before the chart lays out at its new size: a sub pane
      // kept at its old height would leave the candle pane nothing when the container shrinks.
      if (!compact) {
        const { main, sub } = paneSizes(chart);
        if (Math.round(chart.paneHeights().sub) !== sub) chart.setSubPaneHeight(sub);
        el.parentElement?.style.setProperty("--stock-detail-sub-top", `${main + 1}px`);
      }
      chart.resize();
      this.frame(() => {
        this.chart?.fitAxisGaps();
        this.fitIntraday();
        this.drawSimilarity();
      });
    };
    const observer = new ResizeObserver(apply);
    observer.observe(el);
    observer.observe(view);
    apply();
    return () => observer.disconnect();
  }
}
