// The AI view's section: the AI panel with the briefings, the anomaly feed and the watchlist's A shares.
import { useMemo } from "react";
import { AiPanel } from "../ai/AiPanel";
import type { AiStockReference } from "../ai/marketData";
import type { useAnomalyAlerts } from "../feeds/anomalies";
import type { useBriefings } from "../feeds/briefings";
import type { WatchlistItem } from "../watchlist/useStocks";
import { ViewBoundary } from "./ViewBoundary";

export interface AiPrefill {
  id: number;
  at: number;
  text: string;
}

export interface AiViewProps {
  userId: string | null;
  rows: readonly WatchlistItem[];
  briefings: ReturnType<typeof useBriefings>;
  anomalies: ReturnType<typeof useAnomalyAlerts>;
  prefill: AiPrefill | null;
  onPrefillConsumed(): void;
  onRequireLogin(): void;
}

export function AiView({ userId, rows, briefings, anomalies, prefill, onPrefillConsumed, onRequireLogin }: AiViewProps) {
  const stockReferences = useMemo(
    (): AiStockReference[] =>
      rows
        .filter((r) => r.market === "sh" || r.market === "sz" || r.market === "bj")
        .map((r) => ({ code: r.code, name: r.name, market: r.market as AiStockReference["market"], instrumentType: r.instrumentType })),
    [rows],
  );
  return (
    <section className="ai-view">
      <ViewBoundary view="ai" key={userId ?? "anonymous"}>
        <AiPanel
          userId={userId}
          authenticated={userId !== null}
          briefings={briefings.briefings}
          briefingsLoading={briefings.loading}
          hasWatchlist={rows.length > 0}
          stockReferences={stockReferences}
          prefill={prefill}
          anomaly={{
            active: anomalies.active,
            alerts: anomalies.alerts,
            loading: anomalies.loading,
            loadingMore: anomalies.loadingMore,
            hasMore: anomalies.hasMore,
            onLoadMore: () => void anomalies.loadMore(),
            onMarkRead: (ids) => void anomalies.markRead(ids),
          }}
          onPrefillConsumed={onPrefillConsumed}
          onMarkBriefingRead={(day, slot) => void briefings.markRead(day, slot)}
          onRequireLogin={onRequireLogin}
        />
      </ViewBoundary>
    </section>
  );
}
