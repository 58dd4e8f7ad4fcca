// On macOS inside the host, empty areas of drag regions move the window: background drag follows the pointer,
// off over interactive elements (charts and other areas marked data-tidewell-no-drag too), during a row reorder
// and near the window's edges.
import { useEffect, useRef } from "react";
import { defaultDesktopEnv, type DesktopEnv } from "./env";

export const DRAG_EDGE_PX = 10;

const INTERACTIVE =
  "input, textarea, select, button, a, [role=switch], [role=radio], [role=radiogroup], " +
  "[data-stock-reorder-row], [data-tidewell-no-drag]";

const EDITABLE = '[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]';

export function wantsBackgroundDrag(
  target: Element | null,
  x: number,
  y: number,
  doc: Document,
  width: number,
  height: number,
): boolean {
  if (!target?.closest?.("[data-tidewell-drag-region]")) return false;
  if (target.closest(INTERACTIVE)) return false;
  if ((target as HTMLElement).isContentEditable === true || target.closest(EDITABLE)) return false;
  if (doc.documentElement.dataset.stockReordering === "true") return false;
  return x >= DRAG_EDGE_PX && y >= DRAG_EDGE_PX && x <= width - DRAG_EDGE_PX && y <= height - DRAG_EDGE_PX;
}

export type BackgroundDragEnv = Pick<DesktopEnv, "inHost" | "flags" | "setBackgroundDrag"> & {
  doc?: Document;
  win?: Window;
};

export function useBackgroundDrag(env: BackgroundDragEnv = defaultDesktopEnv): void {
  const envRef = useRef(env);
  useEffect(() => {
    const e = envRef.current;
    if (!e.inHost() || !e.flags().isMac) return;
    const doc = e.doc ?? document;
    const win = e.win ?? window;
    const send = (enabled: boolean) => {
      Promise.resolve()
        .then(() => e.setBackgroundDrag({ enabled }))
        .catch(() => undefined);
    };
    let current = false;
    send(false);
    const onMove = (ev: MouseEvent) => {
      const wanted = wantsBackgroundDrag(
        ev.target as Element | null,
        ev.clientX,
        ev.clientY,
        doc,
        win.innerWidth,
        win.innerHeight,
      );
      if (wanted === current) return;
      current = wanted;
      send(wanted);
    };
    doc.addEventListener("mousemove", onMove, true);
    return () => {
      doc.removeEventListener("mousemove", onMove, true);
      send(true);
    };
  }, []);
}
