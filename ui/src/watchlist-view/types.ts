// What the list, the skins and the menu read of a watchlist row.
import type { MouseEvent } from "react";

export interface StockRowItem {
  assetId: string;
  market: string;
  code: string;
  name: string;
  price: number;
  changeAmount: number;
  changePercent: number;
  quoteLoading?: boolean;
  pinned: boolean;
}

// Every skin of the market view takes the same props.
export interface SkinProps<T extends StockRowItem = StockRowItem> {
  stocks: readonly T[];
  onReorder(assetId: string, targetIndex: number): void;
  onStockClick(row: T): void;
  onContextMenu(e: MouseEvent, row: T): void;
}
