// The chart controller in the detail view: built once, given the view's inputs at every render, and told of the
// view's choices by effects (creation, period, live bar, indicators, legend, similarity line, layout).
import { useEffect, useState, useSyncExternalStore, type RefObject } from "react";
import { useAnalytics } from "../core/analytics";
import { useTimers } from "../core/timers";
import type { MainIndicator } from "./chart";
import {
  DetailChartController,
  prefersReducedMotion,
  readColors,
  type ChartInputs,
  type ChartViewState,
} from "./chartController";

export interface DetailChartView {
  container: RefObject<HTMLDivElement | null>;
  root: RefObject<HTMLDivElement | null>;
  // The chart is created again when either changes.
  assetId: string;
  symbolId: string;
  mainIndicator: MainIndicator;
  changePercent: number;
}

export function useDetailChart(
  inputs: ChartInputs,
  view: DetailChartView,
): { chart: DetailChartController; state: ChartViewState } {
  const timers = useTimers();
  const { trackEvent } = useAnalytics();
  const [chart] = useState(
    () => new DetailChartController({ trackEvent, reducedMotion: prefersReducedMotion, colors: readColors, timers }),
  );
  chart.follow(inputs);
  const state = useSyncExternalStore(chart.subscribe, chart.getState);
  const { created, attempt, status, compact } = state;
  const { period, subIndicator, match } = inputs;
  const { price, high, low } = inputs.stock;
  const { container, root, assetId, symbolId, mainIndicator, changePercent } = view;

  useEffect(() => () => chart.dispose(), [chart]);

  // Creation, again when the asset or the override changes.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    return chart.create(el, symbolId);
  }, [chart, container, assetId, symbolId, attempt]);

  // Period setting: on creation, on a period change and on every change of changePercent.
  useEffect(() => {
    if (created) chart.showPeriod(period, changePercent);
  }, [chart, created, period, changePercent]);

  // The live last bar follows the price, high and low.
  useEffect(() => chart.liveBar(), [chart, price, high, low]);

  useEffect(() => {
    if (created) chart.showMainIndicator(period !== "minute" && !match && !compact ? mainIndicator : null);
  }, [chart, created, mainIndicator, period, match, compact]);

  useEffect(() => {
    if (created) chart.showSubIndicator(compact ? null : subIndicator);
  }, [chart, created, subIndicator, compact]);

  useEffect(() => chart.refreshLegend(), [chart, status]);

  useEffect(() => chart.drawSimilarity(), [chart, match]);

  // Layout: the compact flag, the chart's size and the pane heights.
  useEffect(() => {
    const el = container.current;
    const view = root.current;
    if (!el || !view) return;
    return chart.observe(el, view);
  }, [chart, container, root, created]);

  return { chart, state };
}
