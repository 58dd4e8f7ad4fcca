// The look back at history in the detail view: the stretch most like the latest bars, then the announcements around
// its start (none asked for an index). Closing the panel or a newer look voids the announcements under way.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../core/latest";
import type { KlineBar, KlinePeriod } from "../market/kline";
import { MARKET_INDICES } from "../market/indices";
import { errorText } from "./model";
import {
  SIMILARITY_WINDOW,
  findSimilarPattern,
  type HistoryNewsItem,
  type HistoryPeriod,
  type SimilarityMatch,
} from "./similarity";
import type { HistoryState } from "./SimilarityPanel";

export interface HistoryPanel {
  open: boolean;
  state: HistoryState;
  error: string;
  match: SimilarityMatch | null;
  news: HistoryNewsItem[];
}

export const CLOSED_HISTORY: HistoryPanel = { open: false, state: "idle", error: "", match: null, news: [] };
export const TOO_FEW_BARS = "历史K线不足，暂时无法比较";
export const HISTORY_NEWS_FAILED = "同期公开消息加载失败";

const INDEX_SYMBOL_IDS = new Set(MARKET_INDICES.map((i) => i.id));

// What a look reads of the view when it starts.
export interface HistorySource {
  period: KlinePeriod;
  bars: readonly KlineBar[];
  code: string;
  symbol: string;
  chartMarket: string;
  loadHistoryNews(code: string, t: number): Promise<HistoryNewsItem[]>;
}

export function useHistoryMatch(source: () => HistorySource): { history: HistoryPanel; open(): void; close(): void } {
  const [history, setHistory] = useState<HistoryPanel>(CLOSED_HISTORY);
  const latest = useLatest();
  const sourceRef = useRef(source);
  sourceRef.current = source;

  useEffect(() => () => latest.cancel(), [latest]);

  const close = useCallback(() => {
    latest.cancel();
    setHistory(CLOSED_HISTORY);
  }, [latest]);

  const open = useCallback(() => {
    const isLatest = latest.begin();
    const s = sourceRef.current();
    if (s.period === "minute") return;
    const found = findSimilarPattern(s.bars, SIMILARITY_WINDOW[s.period as HistoryPeriod]);
    if (!found) {
      setHistory({ open: true, state: "error", error: TOO_FEW_BARS, match: null, news: [] });
      return;
    }
    setHistory({ open: true, state: "loading", error: "", match: found, news: [] });
    // An index keeps its code, which a company may share: its announcements are not asked for.
    if (INDEX_SYMBOL_IDS.has(`${s.chartMarket}.${s.symbol}`)) {
      setHistory({ open: true, state: "ready", error: "", match: found, news: [] });
      return;
    }
    s.loadHistoryNews(s.code, found.sourceStartTs).then(
      (news) => isLatest() && setHistory({ open: true, state: "ready", error: "", match: found, news }),
      (error: unknown) =>
        isLatest() &&
        setHistory({
          open: true,
          state: "error",
          error: errorText(error, HISTORY_NEWS_FAILED),
          match: found,
          news: [],
        }),
    );
  }, [latest]);

  return { history, open, close };
}
