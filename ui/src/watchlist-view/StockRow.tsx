// One row of the plain list: name and code, the price and a tinted change badge.
import { memo, type KeyboardEvent, type MouseEvent } from "react";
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
      <RowValues
        name={stock.name}
        code={stock.code}
        price={stock.price}
        changePercent={stock.changePercent}
        loading={stock.quoteLoading}
      />
    </div>
  );
}

// What the row shows; a refresh that leaves these equal renders nothing of it again.
const RowValues = memo(function RowValues({
  name,
  code,
  price,
  changePercent,
  loading,
}: {
  name: string;
  code: string;
  price: number;
  changePercent: number;
  loading?: boolean;
}) {
  const dir = direction(changePercent);
  return (
    <>
      <div className="stock-row-id">
        <span className="stock-name">{name}</span>
        <span className="stock-code">{code}</span>
      </div>
      {loading ? (
        <QuotePlaceholder className="stock-price-loading" />
      ) : (
        <span className={`stock-price ${dir}`}>{fixed2(price)}</span>
      )}
      <span className={`stock-badge ${dir}`}>{badgePercent(changePercent)}</span>
    </>
  );
});
