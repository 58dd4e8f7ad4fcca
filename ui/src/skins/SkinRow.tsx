// A row element of a disguise skin: carries its reorder binding, opens on click (or Enter / Space) and reports
// right clicks.
import type { KeyboardEvent, MouseEvent, ReactNode } from "react";
import type { StockRowItem } from "../watchlist-view/types";
import type { RowBinding } from "../watchlist-view/useStockReorder";

export function SkinRow<T extends StockRowItem>({
  stock,
  binding,
  className,
  onClick,
  onContextMenu,
  children,
}: {
  stock: T;
  binding: RowBinding;
  className: string;
  onClick(row: T): void;
  onContextMenu(e: MouseEvent, row: T): void;
  children: ReactNode;
}) {
  const { className: dragClass, ...drag } = binding;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    onClick(stock);
  };
  return (
    <div
      {...drag}
      className={dragClass ? `${className} ${dragClass}` : className}
      role="button"
      tabIndex={0}
      onClick={() => onClick(stock)}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        onContextMenu(e, stock);
      }}
    >
      {children}
    </div>
  );
}
