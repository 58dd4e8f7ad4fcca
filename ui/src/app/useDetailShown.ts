// What the detail layer shows for the frame's detail: a row read live from the watchlist (a notification's security
// too, when listed), else the record it was opened with. While the layer exits it keeps showing the last one.
import { useEffect, useRef } from "react";
import type { DetailStock, MarketOverride } from "../detail/StockDetail";
import type { WatchlistItem } from "../watchlist/useStocks";
import type { Detail } from "./frameState";

export interface ShownDetail {
  stock: DetailStock;
  override: MarketOverride | undefined;
}

export function resolveDetail(detail: Detail, rows: readonly WatchlistItem[]): ShownDetail | null {
  if (detail.from === "none") return null;
  if (detail.from === "index") return { stock: detail.record, override: detail.override };
  const key = detail.from === "row" ? detail.rowId : detail.record.code;
  const row = rows.find((r) => r.assetId === key || r.code === key);
  const override = detail.from === "notification" ? detail.override : undefined;
  if (row) return { stock: row as DetailStock, override };
  return detail.from === "notification" ? { stock: detail.record as DetailStock, override } : null;
}

// A row that leaves the watchlist while its detail is open (a cloud sync, a conflict's rebuild) keeps showing the
// record it had; an open detail with nothing to show is closed rather than left as an empty layer over the window.
export function useDetailShown(detail: Detail, rows: readonly WatchlistItem[], close: () => void): ShownDetail | null {
  const open = detail.from !== "none";
  const now = resolveDetail(detail, rows);
  const last = useRef<ShownDetail | null>(null);
  if (open && now) last.current = now;
  const shown = (open && now) || last.current;
  const nothingToShow = open && !shown;
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (nothingToShow) closeRef.current();
  }, [nothingToShow]);
  return shown;
}
