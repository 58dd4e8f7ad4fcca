// The AI view's section: the AI panel (which reads the briefings and the anomaly feed itself) with the watchlist's
// A shares.
import { useMemo } from "react";
import { AiPanel } from "../ai/AiPanel";
import type { AiStockReference } from "../ai/marketData";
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
  // The AI view is the active one.
  active: boolean;
  prefill: AiPrefill | null;
  onPrefillConsumed(): void;
  onRequireLogin(): void;
}

export function AiView({ userId, rows, active, prefill, onPrefillConsumed, onRequireLogin }: AiViewProps) {
  const stockReferences = useMemo(
    (): AiStockReference[] =>
      rows
        .filter((r) => r.market === "sh" || r.market === "sz" || r.market === "bj")
        .map((r) => ({
          code: r.code,
          name: r.name,
          market: r.market as AiStockReference["market"],
          instrumentType: r.instrumentType,
        })),
    [rows],
  );
  return (
    <section className="ai-view">
      <ViewBoundary view="ai" key={userId ?? "anonymous"}>
        <AiPanel
          userId={userId}
          authenticated={userId !== null}
          hasWatchlist={rows.length > 0}
          stockReferences={stockReferences}
          prefill={prefill}
          anomaliesActive={active}
          onPrefillConsumed={onPrefillConsumed}
          onRequireLogin={onRequireLogin}
        />
      </ViewBoundary>
    </section>
  );
}
