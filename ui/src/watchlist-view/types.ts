// What the list, the skins and the menu read of a watchlist row.
import type { MouseEvent } from "react";
import type { WatchlistItem } from "../watchlist/useStocks";

export type StockRowItem = Pick<
  WatchlistItem,
  "assetId" | "market" | "code" | "name" | "price" | "changeAmount" | "changePercent" | "quoteLoading" | "pinned"
>;

// Every skin of the market view takes the same props.
export interface SkinProps<T extends StockRowItem = StockRowItem> {
  stocks: readonly T[];
  onReorder(assetId: string, targetIndex: number): void;
  onStockClick(row: T): void;
  onContextMenu(e: MouseEvent, row: T): void;
}
