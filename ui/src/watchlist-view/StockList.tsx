// The default skin: the watchlist as a plain list, reorderable by dragging.
import { StockRow } from "./StockRow";
import type { SkinProps, StockRowItem } from "./types";
import { useStockReorder } from "./useStockReorder";
import "./watchlist-view.css";

export function StockList<T extends StockRowItem>({ stocks, onReorder, onStockClick, onContextMenu }: SkinProps<T>) {
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((s) => s.assetId), onReorder });
  return (
    <div className="stock-list" ref={containerRef} data-tidewell-drag-region="">
      {stocks.map((stock, i) => (
        <StockRow
          key={stock.assetId}
          stock={stock}
          dragProps={rowBindings[i]}
          onClick={onStockClick}
          onContextMenu={onContextMenu}
        />
      ))}
    </div>
  );
}
