// The notepad skin: a free-text editor, and the watchlist as plain text lines below it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { fixed2, signedAbsPercent } from "../watchlist-view/format";
import { QuotePlaceholder } from "../watchlist-view/QuotePlaceholder";
import type { SkinProps, StockRowItem } from "../watchlist-view/types";
import { useStockReorder } from "../watchlist-view/useStockReorder";
import { editNotebookText, readNotebookText } from "./notebookText";
import { SkinRow } from "./SkinRow";
import "./skins.css";

const signClass = (cp: number) => (cp > 0 ? "nb-up" : cp < 0 ? "nb-down" : "nb-flat");

// The editor as tall as its text; the page keeps its scroll position while the height is measured.
function fitEditor(el: HTMLTextAreaElement): void {
  const page = el.parentElement;
  const top = page?.scrollTop ?? 0;
  el.style.height = "auto";
  el.style.height = `${el.scrollHeight}px`;
  if (page && page.scrollTop !== top) page.scrollTop = top;
}

export function NotebookSkin<T extends StockRowItem>({ stocks, onReorder, onStockClick, onContextMenu }: SkinProps<T>) {
  const [text, setText] = useState(readNotebookText);
  const editorRef = useRef<HTMLTextAreaElement>(null);
  const { containerRef, rowBindings } = useStockReorder({ codes: stocks.map((s) => s.assetId), onReorder });

  useLayoutEffect(() => {
    if (editorRef.current) fitEditor(editorRef.current);
  }, [text]);

  // A narrower or wider editor wraps its text anew.
  useEffect(() => {
    const el = editorRef.current;
    if (!el) return;
    let width = el.clientWidth;
    const onSize = () => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fitEditor(el);
    };
    if (typeof ResizeObserver === "function") {
      const observer = new ResizeObserver(onSize);
      observer.observe(el);
      return () => observer.disconnect();
    }
    window.addEventListener("resize", onSize);
    return () => window.removeEventListener("resize", onSize);
  }, []);

  return (
    <div className="skin-notebook-page disguise-skin" data-tidewell-drag-region="">
      <textarea
        ref={editorRef}
        className="notebook-editor"
        spellCheck={false}
        value={text}
        onChange={(e) => setText(editNotebookText(e.target.value))}
      />
      <div className="nb-title"># 关注列表</div>
      <div className="nb-hint">右键股票可置顶或删除：</div>
      <div className="nb-list" ref={containerRef}>
        {stocks.map((s, i) => (
          <SkinRow
            key={s.assetId}
            className="nb-row"
            stock={s}
            binding={rowBindings[i]}
            onClick={onStockClick}
            onContextMenu={onContextMenu}
          >
            <span className="nb-name">{s.name}</span> <span className="nb-code">{s.code}</span>{" "}
            {s.quoteLoading ? <QuotePlaceholder /> : <span className="nb-price">{fixed2(s.price)}</span>}{" "}
            <span className={signClass(s.changePercent)}>{signedAbsPercent(s.changePercent)}</span>
          </SkinRow>
        ))}
      </div>
    </div>
  );
}
