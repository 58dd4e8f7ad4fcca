// Elements marked data-tidewell-drag-region move the window when pressed, except on interactive elements inside
// them, on anything marked data-tidewell-no-drag and on reorderable watchlist rows (they drag themselves).
import { invoke, isInHost } from "../shell";

const INTERACTIVE =
  "button, a, input, textarea, select, [role=switch], [role=radio], [role=radiogroup], " +
  "[contenteditable=''], [contenteditable=true], [data-tidewell-no-drag], [data-stock-reorder-row]";

export function installDragRegions(doc: Document): () => void {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || !isInHost()) return;
    const target = e.target as Element | null;
    if (!target?.closest?.("[data-tidewell-drag-region]") || target.closest(INTERACTIVE)) return;
    e.preventDefault();
    invoke("plugin:window|start_dragging").catch(() => undefined);
  };
  doc.addEventListener("mousedown", onDown);
  return () => doc.removeEventListener("mousedown", onDown);
}
