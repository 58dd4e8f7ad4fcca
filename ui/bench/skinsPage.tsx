// Bench page: one quote refresh of 50 rows applied to each skin, timed from the render call to the end of layout.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ExcelSkin } from "../src/skins/ExcelSkin";
import { NotebookSkin } from "../src/skins/NotebookSkin";
import { PythonSkin } from "../src/skins/PythonSkin";
import { StockList } from "../src/watchlist-view/StockList";
import type { SkinProps, StockRowItem } from "../src/watchlist-view/types";
import "../src/app/theme.css";

const SKINS: Record<string, (p: SkinProps) => React.ReactNode> = {
  default: (p) => <StockList {...p} />,
  notebook: (p) => <NotebookSkin {...p} />,
  excel: (p) => <ExcelSkin {...p} />,
  python: (p) => <PythonSkin {...p} />,
};

const rows = (tick: number): StockRowItem[] =>
  Array.from({ length: 50 }, (_, i) => {
    const changePercent = Math.sin(tick * 7 + i) * 5;
    return {
      assetId: `sh:${600000 + i}`,
      market: "sh",
      code: String(600000 + i),
      name: `股票${i}`,
      price: 10 + i + changePercent / 10,
      changeAmount: changePercent / 10,
      changePercent,
      quoteLoading: false,
      pinned: i < 2,
    };
  });

const noop = () => {};
const root = createRoot(document.getElementById("root")!);
const el = document.getElementById("root")!;

// Renders `skin` with the rows of `tick`; gives the milliseconds until the new layout is known, and records the
// share of the render itself.
const renderShare: Record<string, number[]> = {};
function apply(skin: string, tick: number, record = false): number {
  const t0 = performance.now();
  flushSync(() =>
    root.render(SKINS[skin]({ stocks: rows(tick), onReorder: noop, onStockClick: noop, onContextMenu: noop })),
  );
  const t1 = performance.now();
  void el.getBoundingClientRect().height;
  void document.body.offsetHeight;
  const t2 = performance.now();
  if (record) (renderShare[skin] ??= []).push(t1 - t0);
  return t2 - t0;
}

declare global {
  interface Window {
    runBench(rounds: number): Record<string, number[]>;
    renderShare: Record<string, number[]>;
  }
}

window.renderShare = renderShare;
window.runBench = (rounds) => {
  for (const k of Object.keys(renderShare)) delete renderShare[k];
  const names = Object.keys(SKINS);
  const out: Record<string, number[]> = Object.fromEntries(
    names.flatMap((n) => [
      [n, []],
      [`${n}:same`, []],
    ]),
  );
  for (let r = 0; r < rounds; r++) {
    for (const name of names) {
      apply(name, 0);
      apply(name, 1);
      // The reference: the same rows rendered again (no quote changed).
      out[`${name}:same`].push(apply(name, 1));
      out[name].push(apply(name, 2 + r, true));
    }
  }
  return out;
};
