// The detail view of one security: header, K-line chart with four periods and two indicator panes, the look back
// at similar history, and the ETF fundamentals or the quote figures below.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { trackEvent } from "../core/analytics";
import type { AssetKey } from "../market/identity";
import { MARKET_INDICES } from "../market/indices";
import { loadKline as defaultLoadKline, type KlineBar, type KlinePeriod, type LoadKlineOptions } from "../market/kline";
import { isRegularSession } from "../market/sessions";
import { loadChartModule, type ChartBar, type ChartColors, type ChartModule, type DetailChart, type MainIndicator, type SubIndicator } from "./chart";
import { ETF_LOAD_FAILED, getEtfFundamentals as defaultGetEtf, type EtfFundamentals } from "./etf";
import { EtfPanel, type EtfPanelState } from "./EtfPanel";
import { legendValueText, signedPercentText } from "./format";
import { IndicatorWheel } from "./IndicatorWheel";
import { QuoteMetricsPanel } from "./QuoteMetricsPanel";
import {
  PERIOD_LONG_LABEL,
  SIMILARITY_WINDOW,
  findSimilarPattern,
  loadHistoryNews as defaultLoadHistoryNews,
  type HistoryNewsItem,
  type HistoryPeriod,
  type SimilarityMatch,
} from "./similarity";
import { SimilarityPanel, type HistoryState } from "./SimilarityPanel";
import "./detail.css";

export interface DetailStock extends AssetKey {
  code: string;
  name: string;
  price: number;
  changePercent: number;
  open?: number;
  high?: number;
  low?: number;
  prevClose?: number;
  volume?: number;
  amount?: number;
  turnoverRate?: number;
}

export type MarketOverride = "sh" | "sz" | "bj";

export interface DetailDeps {
  loadKline(asset: unknown, period: KlinePeriod, options: LoadKlineOptions): Promise<KlineBar[]>;
  loadHistoryNews(code: string, t: number): Promise<HistoryNewsItem[]>;
  getEtfFundamentals(asset: unknown, options: { force?: boolean }): Promise<EtfFundamentals>;
  loadChartModule(): Promise<ChartModule>;
  // Whether the sh market is in its regular session now.
  inSession(): boolean;
}

const defaultDeps: DetailDeps = {
  loadKline: defaultLoadKline,
  loadHistoryNews: defaultLoadHistoryNews,
  getEtfFundamentals: defaultGetEtf,
  loadChartModule,
  inSession: () => isRegularSession(Date.now(), "sh"),
};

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
const DEFAULT_COLORS: ChartColors = {
  up: "#FF5261",
  down: "#36B7B5",
  brand: "#FFAA43",
  textPrimary: "#E4E9EE",
  textSecondary: "#8A8F95",
  bgSecondary: "#252525",
};
const CHART_FONT = "JetBrains Mono";
export const INTRADAY_SLOTS = 242;
export const SWITCH_MS = 120;
export const SKELETON_EXIT_MS = 120;
const INDEX_SYMBOL_IDS = new Set(MARKET_INDICES.map((i) => i.id));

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

const toChartBar = (b: KlineBar): ChartBar => ({
  timestamp: b.ts,
  open: b.open,
  high: b.high,
  low: b.low,
  close: b.close,
  volume: b.volume,
  turnover: b.amount,
});

const prefersReducedMotion = () =>
  typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

function readColors(el: HTMLElement): ChartColors {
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

const errorText = (error: unknown, commandFailure: string) => (error instanceof Error ? error.message : commandFailure);

interface HistoryPanel {
  open: boolean;
  state: HistoryState;
  error: string;
  match: SimilarityMatch | null;
  news: HistoryNewsItem[];
}
const CLOSED_HISTORY: HistoryPanel = { open: false, state: "idle", error: "", match: null, news: [] };

export function StockDetail({
  stock,
  marketOverride,
  onClose,
  onAskAi,
  deps: depsIn,
}: {
  stock: DetailStock;
  marketOverride?: MarketOverride;
  onClose(): void;
  onAskAi(question: string): void;
  deps?: Partial<DetailDeps>;
}) {
  const deps = useMemo(() => ({ ...defaultDeps, ...depsIn }), [depsIn]);
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const { market, symbol, instrumentType, venue, currency, providerIds } = stock;
  const providerKey = JSON.stringify(providerIds);
  const asset = useMemo<AssetKey>(
    () => ({ market, symbol, instrumentType, ...(venue ? { venue } : {}), currency, providerIds: JSON.parse(providerKey) }),
    [market, symbol, instrumentType, venue, currency, providerKey],
  );
  const assetId = `${market}:${symbol}`;
  const chartMarket = marketOverride ?? market;
  const symbolId = `${chartMarket}.${symbol}`;
  const isEtf = instrumentType === "etf";
  const tabs = useMemo(() => PERIOD_TABS.filter((t) => !(market === "us" && t.value === "minute")), [market]);

  const [period, setPeriod] = useState<KlinePeriod>("day");
  const [mainIndicator, setMainIndicator] = useState<MainIndicator>("MA");
  const [subIndicator, setSubIndicator] = useState<SubIndicator>("VOL");
  const [chartState, setChartState] = useState<"loading" | "ready" | "error">("loading");
  const [chartError, setChartError] = useState("");
  const [chartCreated, setChartCreated] = useState(false);
  const [createAttempt, setCreateAttempt] = useState(0);
  const [skeletonShown, setSkeletonShown] = useState(true);
  const [skeletonLeaving, setSkeletonLeaving] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [legend, setLegend] = useState<{ params: string; values: { label: string; value: string }[] }>({ params: "", values: [] });
  const [history, setHistory] = useState<HistoryPanel>(CLOSED_HISTORY);
  const [simPath, setSimPath] = useState("");
  const [etf, setEtf] = useState<{ state: EtfPanelState; error: string; value: EtfFundamentals | null }>({ state: "idle", error: "", value: null });
  const [compact, setCompact] = useState(false);

  const rootRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);
  const chartRef = useRef<DetailChart | null>(null);
  const barsRef = useRef<KlineBar[]>([]);
  const loadCounter = useRef(0);
  const historyCounter = useRef(0);
  const etfCounter = useRef(0);
  const forceRef = useRef(false);
  const loadedOnce = useRef(false);
  const initialBarWidth = useRef(0);
  const crosshairIndex = useRef<number | undefined>(undefined);
  const frames = useRef(new Set<number>());
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const simFrame = useRef<number | null>(null);
  const compactRef = useRef(false);
  compactRef.current = compact;

  // Live values read by callbacks the chart holds.
  const live = useRef({ stock, period, subIndicator, match: history.match, chartMarket });
  live.current = { stock, period, subIndicator, match: history.match, chartMarket };

  const frame = useCallback((fn: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.current.delete(id);
      fn();
    });
    frames.current.add(id);
  }, []);
  const later = useCallback((fn: () => void, ms: number) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
  }, []);

  useEffect(
    () => () => {
      for (const id of frames.current) cancelAnimationFrame(id);
      for (const id of timers.current) clearTimeout(id);
      if (simFrame.current !== null) cancelAnimationFrame(simFrame.current);
      historyCounter.current += 1;
      etfCounter.current += 1;
    },
    [],
  );

  const fitIntraday = useCallback(() => {
    const chart = chartRef.current;
    const el = containerRef.current;
    if (!chart || !el || live.current.period !== "minute") return;
    // The price axis takes part of the container: the slots fill the pane's drawing area.
    const width = chart.drawWidth();
    const barWidth = Math.max(1, width / INTRADAY_SLOTS);
    chart.setBarWidth(barWidth);
    chart.setRightOffset(Math.max(0, width - barsRef.current.length * barWidth));
  }, []);

  const refreshLegend = useCallback(() => {
    const chart = chartRef.current;
    const name = live.current.subIndicator;
    const params = INDICATOR_PARAMS[name];
    const count = barsRef.current.length;
    const index = count === 0 ? -1 : Math.max(0, Math.min(crosshairIndex.current ?? count - 1, count - 1));
    const values = index >= 0 && chart ? chart.subValues(index) : [];
    setLegend({
      params: paramText(params),
      values: legendLabels(name, params).map((label, i) => ({ label, value: legendValueText(values[i], name === "VOL") })),
    });
  }, []);

  const drawSimilarity = useCallback(() => {
    if (simFrame.current !== null) return;
    simFrame.current = requestAnimationFrame(() => {
      simFrame.current = null;
      const match = live.current.match;
      const chart = chartRef.current;
      setSimPath(match && chart ? similarityPath(chart.toPixels(match.overlayPoints)) : "");
    });
  }, []);

  // The live last bar during the A-share session: the last bar closes at the stock's price.
  const liveBar = useCallback(() => {
    const chart = chartRef.current;
    const bars = barsRef.current;
    const { price, high, low } = live.current.stock;
    if (!chart || bars.length === 0 || !(typeof price === "number" && Number.isFinite(price) && price > 0)) return;
    if (!depsRef.current.inSession()) return;
    const intraday = live.current.period === "minute";
    const orPrice = (v: number | undefined) => (typeof v === "number" && Number.isFinite(v) ? v : price);
    const last = bars[bars.length - 1];
    const next: KlineBar = {
      ...last,
      close: price,
      high: Math.max(last.high, price, intraday ? price : orPrice(high)),
      low: Math.min(last.low, price, intraday ? price : orPrice(low)),
    };
    bars[bars.length - 1] = next;
    chart.setLastBar(toChartBar(next));
    if (intraday) fitIntraday();
    frame(refreshLegend);
  }, [fitIntraday, frame, refreshLegend]);

  // The bar loader: the chart asks it for the initial bars of a period.
  const requestBars = useCallback(
    (chartPeriod: KlinePeriod, answer: (bars: ChartBar[]) => void) => {
      const id = ++loadCounter.current;
      const force = forceRef.current;
      forceRef.current = false;
      setChartState("loading");
      setChartError("");
      const { stock: s, chartMarket: m } = live.current;
      depsRef.current
        .loadKline(asset, chartPeriod, { force, market: marketOverride })
        .then(
          (bars) => {
            if (id !== loadCounter.current) return;
            barsRef.current = bars;
            answer(bars.map(toChartBar));
            // The price may have moved while the bars were asked for (a changePercent change reloads them).
            liveBar();
            setChartState("ready");
            trackEvent("kline_view", { code: s.code, market: m, period: chartPeriod });
            if (chartPeriod === "minute") frame(fitIntraday);
            if (!loadedOnce.current) {
              loadedOnce.current = true;
              if (prefersReducedMotion()) setSkeletonShown(false);
              else {
                setSkeletonLeaving(true);
                later(() => setSkeletonShown(false), SKELETON_EXIT_MS);
              }
            }
          },
          (error: unknown) => {
            if (id !== loadCounter.current) return;
            barsRef.current = [];
            answer([]);
            setChartError(errorText(error, "K线加载失败"));
            setChartState("error");
          },
        )
        .finally(() => {
          if (id === loadCounter.current) frame(() => setSwitching(false));
        });
    },
    [asset, marketOverride, frame, later, fitIntraday, liveBar],
  );
  const requestBarsRef = useRef(requestBars);
  requestBarsRef.current = requestBars;

  // Chart creation, again when the asset or the override changes.
  useEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    let gone = false;
    let chart: DetailChart | null = null;
    const failed = () => {
      if (gone) return;
      setChartState("error");
      setChartError("图表初始化失败");
    };
    const colors = readColors(el);
    depsRef.current.loadChartModule().then((mod) => {
      if (gone) return;
      try {
        chart = mod.createDetailChart(el, {
          colors,
          fontFamily: CHART_FONT,
          requestBars: (p, answer) => requestBarsRef.current(p, answer),
          crosshair: (index) => {
            crosshairIndex.current = index;
            refreshLegend();
          },
          viewChanged: drawSimilarity,
        });
      } catch {
        chart = null;
      }
      if (!chart) return failed();
      chartRef.current = chart;
      initialBarWidth.current = chart.getBarWidth();
      chart.setZoomScroll(true);
      chart.setSymbol(symbolId);
      setChartCreated(true);
    }, failed);
    return () => {
      gone = true;
      loadCounter.current += 1;
      chart?.dispose();
      chartRef.current = null;
      setChartCreated(false);
    };
  }, [assetId, symbolId, createAttempt, refreshLegend, drawSimilarity]);

  // Period setting: on creation, on a period change and on every change of changePercent.
  const changePercent = stock.changePercent;
  useEffect(() => {
    const chart = chartRef.current;
    if (!chartCreated || !chart || !containerRef.current) return;
    barsRef.current = [];
    const colors = readColors(containerRef.current);
    chart.setLook(period, changePercent >= 0 ? colors.up : colors.down);
    if (period === "minute") chart.setZoomScroll(false);
    else {
      chart.setZoomScroll(true);
      chart.setBarWidth(initialBarWidth.current);
      chart.setRightOffset(0);
    }
    chart.setPeriod(period);
  }, [chartCreated, period, changePercent]);

  // The live last bar follows the price, high and low.
  const { price, high, low } = stock;
  useEffect(() => liveBar(), [price, high, low, liveBar]);

  // Main-pane indicator.
  const match = history.match;
  useEffect(() => {
    const chart = chartRef.current;
    if (!chartCreated || !chart) return;
    const shown = period !== "minute" && !match && !compact;
    chart.setMainIndicator(shown ? { name: mainIndicator, params: INDICATOR_PARAMS[mainIndicator] } : null);
  }, [chartCreated, mainIndicator, period, match, compact]);

  // Sub-pane indicator.
  useEffect(() => {
    const chart = chartRef.current;
    if (!chartCreated || !chart) return;
    chart.setSubIndicator(compact ? null : { name: subIndicator, params: INDICATOR_PARAMS[subIndicator] });
    // A new pane comes with the library's own height, which can leave the candle pane no room.
    if (!compact) chart.setSubPaneHeight(paneSizes(chart).sub);
    frame(() => {
      chartRef.current?.fitAxisGaps();
      refreshLegend();
    });
  }, [chartCreated, subIndicator, compact, frame, refreshLegend]);

  useEffect(() => {
    refreshLegend();
  }, [chartState, refreshLegend]);

  useEffect(() => {
    drawSimilarity();
  }, [match, drawSimilarity]);

  // Layout: the compact flag, the chart's size and the pane heights.
  useEffect(() => {
    const el = containerRef.current;
    const root = rootRef.current;
    if (!el || !root || typeof ResizeObserver === "undefined") return;
    let lastKey = "";
    const apply = () => {
      const box = el.getBoundingClientRect();
      const view = root.getBoundingClientRect();
      const key = `${Math.round(box.width)}x${Math.round(box.height)}:${Math.round(view.width)}x${Math.round(view.height)}`;
      if (key === lastKey) return;
      lastKey = key;
      const isCompact = nextCompact(compactRef.current, view.width, view.height);
      compactRef.current = isCompact;
      setCompact(isCompact);
      const chart = chartRef.current;
      if (!chart) return;
      // The pane heights follow from the container, set before the chart lays out at its new size: a sub pane
      // kept at its old height would leave the candle pane nothing when the container shrinks.
      if (!isCompact) {
        const { main, sub } = paneSizes(chart);
        if (Math.round(chart.paneHeights().sub) !== sub) chart.setSubPaneHeight(sub);
        el.parentElement?.style.setProperty("--stock-detail-sub-top", `${main + 1}px`);
      }
      chart.resize();
      frame(() => {
        chartRef.current?.fitAxisGaps();
        fitIntraday();
        drawSimilarity();
      });
    };
    const observer = new ResizeObserver(apply);
    observer.observe(el);
    observer.observe(root);
    apply();
    return () => observer.disconnect();
  }, [chartCreated, frame, fitIntraday, drawSimilarity]);

  // ETF fundamentals.
  const loadEtf = useCallback(
    (force: boolean) => {
      const id = ++etfCounter.current;
      setEtf({ state: "loading", error: "", value: null });
      depsRef.current.getEtfFundamentals(asset, { force }).then(
        (value) => id === etfCounter.current && setEtf({ state: "ready", error: "", value }),
        (error: unknown) => id === etfCounter.current && setEtf({ state: "error", error: errorText(error, ETF_LOAD_FAILED), value: null }),
      );
    },
    [asset],
  );
  useEffect(() => {
    if (!isEtf) return;
    const timer = setTimeout(() => loadEtf(false), 0);
    return () => {
      clearTimeout(timer);
      etfCounter.current += 1;
    };
  }, [isEtf, loadEtf]);

  // The history panel.
  const closeHistory = useCallback(() => {
    historyCounter.current += 1;
    setHistory(CLOSED_HISTORY);
  }, []);
  const openHistory = useCallback(() => {
    const id = ++historyCounter.current;
    const p = live.current.period;
    if (p === "minute") return;
    const found = findSimilarPattern(barsRef.current, SIMILARITY_WINDOW[p as HistoryPeriod]);
    if (!found) {
      setHistory({ open: true, state: "error", error: "历史K线不足，暂时无法比较", match: null, news: [] });
      return;
    }
    setHistory({ open: true, state: "loading", error: "", match: found, news: [] });
    // An index keeps its code, which a company may share: its announcements are not asked for.
    if (INDEX_SYMBOL_IDS.has(`${live.current.chartMarket}.${live.current.stock.symbol}`)) {
      setHistory({ open: true, state: "ready", error: "", match: found, news: [] });
      return;
    }
    depsRef.current.loadHistoryNews(live.current.stock.code, found.sourceStartTs).then(
      (news) => id === historyCounter.current && setHistory({ open: true, state: "ready", error: "", match: found, news }),
      (error: unknown) =>
        id === historyCounter.current &&
        setHistory({ open: true, state: "error", error: errorText(error, "同期公开消息加载失败"), match: found, news: [] }),
    );
  }, []);

  // Escape, before other handlers: the history panel first, then the view.
  const escape = useRef({ open: history.open, closeHistory, onClose });
  escape.current = { open: history.open, closeHistory, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (escape.current.open) escape.current.closeHistory();
      else escape.current.onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // Choices: the stage dims for 120 ms, then the choice applies.
  const choose = (apply: () => void, brightenNow: boolean) => {
    if (prefersReducedMotion()) {
      apply();
      return;
    }
    setSwitching(true);
    later(() => {
      apply();
      if (brightenNow) frame(() => setSwitching(false));
    }, SWITCH_MS);
  };
  const choosePeriod = (next: KlinePeriod) => {
    if (next === period) return;
    trackEvent("kline_period_change", { code: stock.code, market: chartMarket, from: period, period: next });
    closeHistory();
    choose(() => setPeriod(next), false);
  };
  const chooseIndicator = (slot: "main" | "sub", name: MainIndicator | SubIndicator) => {
    trackEvent("detail_indicator_toggle", { indicator: name.toLowerCase(), slot, code: stock.code });
    choose(() => (slot === "main" ? setMainIndicator(name as MainIndicator) : setSubIndicator(name as SubIndicator)), true);
  };

  const retry = () => {
    const chart = chartRef.current;
    if (!chart) {
      setChartState("loading");
      setChartError("");
      setCreateAttempt((n) => n + 1);
      return;
    }
    forceRef.current = true;
    setChartState("loading");
    setChartError("");
    chart.reload();
  };

  const etfValue = etf.value && `${etf.value.asset.market}:${etf.value.asset.symbol}` === assetId ? etf.value : null;
  const etfState: EtfPanelState = etfValue ? "ready" : etf.state === "error" ? "error" : "loading";
  const intraday = period === "minute";
  const sign = stock.changePercent > 0 ? "up" : stock.changePercent < 0 ? "down" : "flat";
  const priceShown = Number.isFinite(stock.price) ? stock.price.toFixed(2) : "--";

  return (
    <div ref={rootRef} className={`stock-detail${compact ? " compact" : ""}`} role="dialog" aria-label={`${stock.name} 详情`}>
      <header className="stock-detail-header" data-tidewell-drag-region="">
        <button type="button" className="stock-detail-back" aria-label="返回自选列表" onClick={onClose}>
          ‹
        </button>
        <div className="stock-detail-title">
          <span className="stock-detail-name">{stock.name}</span>
          <span className="stock-detail-code mono">{stock.code}</span>
        </div>
        <div className={`stock-detail-quote mono ${sign}`}>
          <span className="stock-detail-price">{priceShown}</span>
          <span className="stock-detail-change">{Number.isFinite(stock.changePercent) ? signedPercentText(stock.changePercent, 2) : "--"}</span>
        </div>
      </header>
      <div className="stock-detail-toolbar">
        <div className="period-tabs" role="tablist" aria-label="K线周期">
          {tabs.map((t) => (
            <button
              key={t.value}
              type="button"
              role="tab"
              aria-selected={t.value === period}
              title={PERIOD_LONG_LABEL[t.value]}
              className={t.value === period ? "period-tab active" : "period-tab"}
              onClick={() => choosePeriod(t.value)}
            >
              {t.tab}
            </button>
          ))}
        </div>
        {!intraday && !compact && (
          <IndicatorWheel label="主图指标" names={MAIN_INDICATORS} value={mainIndicator} onChange={(n) => chooseIndicator("main", n)} />
        )}
        {!compact && (
          <button
            type="button"
            className="history-button"
            disabled={intraday}
            title={intraday ? "历史相似适用于日K、周K和月K" : "回顾历史相似形态"}
            aria-pressed={history.open}
            onClick={() => (history.open ? closeHistory() : openHistory())}
          >
            <span className="long">历史相似</span>
            <span className="short">相似</span>
          </button>
        )}
      </div>
      <div className={`stock-detail-stage${switching ? " switching" : ""}`} data-tidewell-no-drag="">
        <div ref={containerRef} className="stock-detail-chart" />
        {!compact && simPath && (
          <svg className="similarity-line" aria-hidden="true">
            <path d={simPath} />
          </svg>
        )}
        {!compact && (
          <div className="stock-detail-sub-row">
            <IndicatorWheel label="副图指标" names={SUB_INDICATORS} value={subIndicator} onChange={(n) => chooseIndicator("sub", n)} />
            <div className="sub-legend mono" aria-label="副图图例">
              <span className="sub-legend-name">{subIndicator}</span>
              <span className="sub-legend-params">{legend.params}</span>
              {legend.values.map((v) => (
                <span key={v.label} className="sub-legend-value">
                  {v.label} {v.value}
                </span>
              ))}
            </div>
          </div>
        )}
        {skeletonShown && chartState !== "error" && (
          <div className={`chart-skeleton${skeletonLeaving ? " leaving" : ""}`} role="status" aria-label="图表加载中" />
        )}
        {chartState === "error" && (
          <div className="chart-error" role="alert">
            <span>{chartError}</span>
            <button type="button" className="detail-retry" onClick={retry}>
              重试
            </button>
          </div>
        )}
      </div>
      {history.open && !compact && (
        <SimilarityPanel
          stock={stock}
          period={period}
          match={history.match}
          news={history.news}
          state={history.state}
          error={history.error}
          onClose={closeHistory}
          onRetry={openHistory}
          onAskAi={onAskAi}
        />
      )}
      {!compact &&
        (isEtf ? (
          <EtfPanel value={etfValue} state={etfState} error={etf.error} onRetry={() => loadEtf(true)} />
        ) : (
          <QuoteMetricsPanel stock={stock} />
        ))}
    </div>
  );
}
