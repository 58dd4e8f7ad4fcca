// The spreadsheet skin: the watchlist as sheet rows under a header row.
import { fixed2, signedAmount } from "../watchlist-view/format";
import { QuotePlaceholder } from "../watchlist-view/QuotePlaceholder";
import type { SkinProps, StockRowItem } from "../watchlist-view/types";
import { useStockReorder } from "../watchlist-view/useStockReorder";
import { SkinRow } from "./SkinRow";
import "./skins.css";

const COLUMNS = ["A", "B", "C", "D", "E"];
const HEADERS = ["名称", "代码", "最新价", "涨跌价", "涨跌幅"];

export function ExcelSkin<T extends StockRowItem>({ stocks, onReorder, onStockClick, onContextMenu }: SkinProps<T>) {
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((s) => s.assetId), onReorder });
  return (
    <div className="skin-excel-sheet disguise-skin" data-tidewell-drag-region="">
      <div className="xl-formula">
        <span className="xl-cell-name">A1</span>
        <span className="xl-fx">fx</span>
        <span className="xl-formula-text">自选股监控表</span>
      </div>
      <div className="xl-row xl-columns">
        <span className="xl-num" />
        {COLUMNS.map((c) => (
          <span key={c} className="xl-cell">
            {c}
          </span>
        ))}
      </div>
      <div className="xl-row xl-head">
        <span className="xl-num">1</span>
        {HEADERS.map((h) => (
          <span key={h} className="xl-cell">
            {h}
          </span>
        ))}
      </div>
      <div className="xl-body" ref={containerRef}>
        {stocks.length === 0 ? (
          <div className="xl-row xl-hint">
            <span className="xl-num">2</span>
            <span className="xl-cell xl-hint-text">表头文字可改最多5字，添加关注股后该行自动消失</span>
          </div>
        ) : (
          stocks.map((s, i) => {
            const plus = s.changePercent > 0 ? "+" : "";
            return (
              <SkinRow
                key={s.assetId}
                className="xl-row xl-stock"
                stock={s}
                binding={rowBindings[i]}
                onClick={onStockClick}
                onContextMenu={onContextMenu}
              >
                <span className="xl-num">{i + 2}</span>
                <span className="xl-cell">{s.name}</span>
                <span className="xl-cell xl-mono">{s.code}</span>
                <span className="xl-cell xl-mono">{s.quoteLoading ? <QuotePlaceholder /> : fixed2(s.price)}</span>
                <span className="xl-cell xl-mono">{signedAmount(s.changeAmount, s.changePercent)}</span>
                <span className="xl-cell xl-mono">{`${plus}${fixed2(s.changePercent)}%`}</span>
              </SkinRow>
            );
          })
        )}
      </div>
    </div>
  );
}
