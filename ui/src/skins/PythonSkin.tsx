// The source-code skin: each watchlist row as four lines of code.
import { fixed2, signedAbsPercent, signedAmount } from "../watchlist-view/format";
import { QuotePlaceholder } from "../watchlist-view/QuotePlaceholder";
import type { SkinProps, StockRowItem } from "../watchlist-view/types";
import { useStockReorder } from "../watchlist-view/useStockReorder";
import { SkinRow } from "./SkinRow";
import "./skins.css";

const signClass = (cp: number) => (cp > 0 ? "py-up" : cp < 0 ? "py-down" : "py-flat");

export function PythonSkin<T extends StockRowItem>({ stocks, onReorder, onStockClick, onContextMenu }: SkinProps<T>) {
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((s) => s.assetId), onReorder });
  return (
    <div className="skin-python-code disguise-skin" data-tidewell-drag-region="">
      <div className="py-body" ref={containerRef}>
        {stocks.map((s, i) => (
          <SkinRow
            key={s.assetId}
            className="py-block"
            stock={s}
            binding={rowBindings[i]}
            onClick={onStockClick}
            onContextMenu={onContextMenu}
          >
            <div className="py-line py-comment">{`# ${String(i + 1).padStart(2, "0")}. ${s.name}`}</div>
            <div className="py-line">
              <span className="py-key">code</span> <span className="py-op">=</span>{" "}
              <span className="py-str">{`"${s.code}"`}</span>
            </div>
            {/* Narrow, the line wraps after the comma, never inside a value. */}
            <div className="py-line py-wrap">
              <span className="py-seg">
                <span className="py-key">price</span> <span className="py-op">= (</span>
                {s.quoteLoading ? <QuotePlaceholder /> : <span className="py-num">{fixed2(s.price)}</span>}
                <span className="py-op">)，</span>
              </span>
              <span className="py-seg">
                <span className="py-key">Current Price</span> <span className="py-op">= (</span>
                <span className="py-num">{signedAmount(s.changeAmount, s.changePercent)}</span>
                <span className="py-op">)</span>
              </span>
            </div>
            <div className="py-line">
              <span className="py-key">volatility</span> <span className="py-op">= (</span>
              <span className={signClass(s.changePercent)}>{signedAbsPercent(s.changePercent)}</span>
              <span className="py-op">)</span>
            </div>
          </SkinRow>
        ))}
      </div>
    </div>
  );
}
