// The detail view of one security: header, K-line chart with four periods and two indicator panes, the look back
// at similar history, and the ETF fundamentals or the quote figures below.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useAnalytics } from "../core/analytics";
import type { DayFigures } from "../market/dayFigures";
import type { AssetKey } from "../market/identity";
import { loadKline as defaultLoadKline, type KlineBar, type KlinePeriod, type LoadKlineOptions } from "../market/kline";
import { isRegularSession } from "../market/sessions";
import { loadChartModule, type ChartModule, type MainIndicator, type SubIndicator } from "./chart";
import { ChartTooltip } from "./ChartTooltip";
import { getEtfFundamentals as defaultGetEtf, type EtfFundamentals } from "./etf";
import { EtfPanel } from "./EtfPanel";
import { signedPercentText } from "./format";
import { IndicatorWheel } from "./IndicatorWheel";
import { MAIN_INDICATORS, SUB_INDICATORS, periodTabsOf } from "./model";
import { QuoteMetricsPanel } from "./QuoteMetricsPanel";
import { PERIOD_LONG_LABEL, loadHistoryNews as defaultLoadHistoryNews, type HistoryNewsItem } from "./similarity";
import { SimilarityPanel } from "./SimilarityPanel";
import { SubLegend } from "./SubLegend";
import { useDetailChart } from "./useDetailChart";
import { useEtfFundamentals } from "./useEtfFundamentals";
import { useHistoryMatch } from "./useHistoryMatch";
import "./detail.css";

export {
  INDICATOR_PARAMS,
  INTRADAY_SLOTS,
  MAIN_INDICATORS,
  PERIOD_TABS,
  SKELETON_EXIT_MS,
  SUB_INDICATORS,
  SWITCH_MS,
  legendLabels,
  nextCompact,
  paneSizes,
  paramText,
  similarityPath,
} from "./model";

export interface DetailStock extends AssetKey, DayFigures {
  code: string;
  name: string;
  price: number;
  changePercent: number;
  prevClose?: number;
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
  const { trackEvent } = useAnalytics();

  const { market, symbol, instrumentType, venue, currency, providerIds } = stock;
  const providerKey = JSON.stringify(providerIds);
  const asset = useMemo<AssetKey>(
    () => ({
      market,
      symbol,
      instrumentType,
      ...(venue ? { venue } : {}),
      currency,
      providerIds: JSON.parse(providerKey),
    }),
    [market, symbol, instrumentType, venue, currency, providerKey],
  );
  const assetId = `${market}:${symbol}`;
  const chartMarket = marketOverride ?? market;
  const symbolId = `${chartMarket}.${symbol}`;
  const isEtf = instrumentType === "etf";
  const tabs = useMemo(() => periodTabsOf(market), [market]);

  const [period, setPeriod] = useState<KlinePeriod>("day");
  const [mainIndicator, setMainIndicator] = useState<MainIndicator>("MA");
  const [subIndicator, setSubIndicator] = useState<SubIndicator>("VOL");
  const rootRef = useRef<HTMLDivElement>(null);
  const containerRef = useRef<HTMLDivElement>(null);

  const {
    history,
    open: openHistory,
    close: closeHistory,
  } = useHistoryMatch(() => ({
    period,
    bars: chart.currentBars(),
    code: stock.code,
    symbol: stock.symbol,
    chartMarket,
    loadHistoryNews: deps.loadHistoryNews,
  }));
  const { chart, state } = useDetailChart(
    {
      stock,
      chartMarket,
      period,
      subIndicator,
      match: history.match,
      loadBars: (p, force) => deps.loadKline(asset, p, { force, market: marketOverride }),
      loadChartModule: () => deps.loadChartModule(),
      inSession: () => deps.inSession(),
    },
    { container: containerRef, root: rootRef, assetId, symbolId, mainIndicator, changePercent: stock.changePercent },
  );
  const etf = useEtfFundamentals(asset, isEtf, deps.getEtfFundamentals);
  const { compact, switching, legend, simPath, skeleton, status, error: chartError, tooltip } = state;
  const stageRef = useRef<HTMLDivElement>(null);
  const pointerRef = useRef({ x: 0, y: 0 });
  const onStagePointer = (e: ReactPointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    pointerRef.current = { x: e.clientX - r.left, y: e.clientY - r.top };
  };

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

  const choosePeriod = (next: KlinePeriod) => {
    if (next === period) return;
    trackEvent("kline_period_change", { code: stock.code, market: chartMarket, from: period, period: next });
    closeHistory();
    chart.dim(() => setPeriod(next), false);
  };
  const chooseIndicator = (slot: "main" | "sub", name: MainIndicator | SubIndicator) => {
    trackEvent("detail_indicator_toggle", { indicator: name.toLowerCase(), slot, code: stock.code });
    chart.dim(
      () => (slot === "main" ? setMainIndicator(name as MainIndicator) : setSubIndicator(name as SubIndicator)),
      true,
    );
  };

  const intraday = period === "minute";
  const sign = stock.changePercent > 0 ? "up" : stock.changePercent < 0 ? "down" : "flat";
  const priceShown = Number.isFinite(stock.price) ? stock.price.toFixed(2) : "--";

  return (
    <div
      ref={rootRef}
      className={`stock-detail${compact ? " compact" : ""}`}
      role="dialog"
      aria-label={`${stock.name} 详情`}
    >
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
          <span className="stock-detail-change">
            {Number.isFinite(stock.changePercent) ? signedPercentText(stock.changePercent, 2) : "--"}
          </span>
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
          <IndicatorWheel
            label="主图指标"
            names={MAIN_INDICATORS}
            value={mainIndicator}
            onChange={(n) => chooseIndicator("main", n)}
          />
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
      <div
        ref={stageRef}
        className={`stock-detail-stage${switching ? " switching" : ""}`}
        data-tidewell-no-drag=""
        onPointerMove={onStagePointer}
        onPointerDown={onStagePointer}
      >
        <div ref={containerRef} className="stock-detail-chart" />
        {tooltip && <ChartTooltip rows={tooltip} stage={stageRef} pointer={pointerRef} />}
        {!compact && simPath && (
          <svg className="similarity-line" aria-hidden="true">
            <path d={simPath} />
          </svg>
        )}
        {!compact && (
          <div className="stock-detail-sub-row">
            <IndicatorWheel
              label="副图指标"
              names={SUB_INDICATORS}
              value={subIndicator}
              onChange={(n) => chooseIndicator("sub", n)}
            />
            <SubLegend name={subIndicator} legend={legend} />
          </div>
        )}
        {skeleton !== "gone" && status !== "error" && (
          <div
            className={`chart-skeleton${skeleton === "leaving" ? " leaving" : ""}`}
            role="status"
            aria-label="图表加载中"
          />
        )}
        {status === "error" && (
          <div className="chart-error" role="alert">
            <span>{chartError}</span>
            <button type="button" className="detail-retry" onClick={() => chart.retry()}>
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
          <EtfPanel value={etf.value} state={etf.state} error={etf.error} onRetry={etf.retry} />
        ) : (
          <QuoteMetricsPanel stock={stock} />
        ))}
    </div>
  );
}
