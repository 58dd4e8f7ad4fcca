// One row of the plain list: name and code, the price and a tinted change badge.
import type { KeyboardEvent, MouseEvent } from "react";
import { badgePercent, direction, fixed2 } from "./format";
import { QuotePlaceholder } from "./QuotePlaceholder";
import type { StockRowItem } from "./types";
import type { RowBinding } from "./useStockReorder";

export interface StockRowProps<T extends StockRowItem> {
  stock: T;
  dragProps?: RowBinding;
  onClick?(row: T): void;
  onContextMenu?(e: MouseEvent, row: T): void;
}

export function StockRow<T extends StockRowItem>({ stock, dragProps, onClick, onContextMenu }: StockRowProps<T>) {
  const dir = direction(stock.changePercent);
  const { className: dragClass, ...drag } = dragProps ?? {};
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    onClick?.(stock);
  };
  return (
    <div
      {...drag}
      className={dragClass ? `stock-row ${dragClass}` : "stock-row"}
      role={onClick ? "button" : undefined}
      tabIndex={onClick ? 0 : undefined}
      onClick={onClick ? () => onClick(stock) : undefined}
      onKeyDown={onClick ? onKeyDown : undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        onContextMenu?.(e, stock);
      }}
    >
      <div className="stock-row-id">
        <span className="stock-name">{stock.name}</span>
        <span className="stock-code">{stock.code}</span>
      </div>
      {stock.quoteLoading ? (
        <QuotePlaceholder className="stock-price-loading" />
      ) : (
        <span className={`stock-price ${dir}`}>{fixed2(stock.price)}</span>
      )}
      <span className={`stock-badge ${dir}`}>{badgePercent(stock.changePercent)}</span>
    </div>
  );
}
