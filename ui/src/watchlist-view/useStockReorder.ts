// Pointer-drag reordering of watchlist rows. A press becomes a drag after 4 px of travel; the window's listeners
// (capture phase) follow the pointer, scroll the list near its edges and work out the drop index; a release inside
// the list's scroll area commits, everything else (Escape, cancel, a changed list, unmount) ends the drag without a
// change.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { sleep } from "../core/timers";

export const DRAG_THRESHOLD_PX = 4;
export const EDGE_ZONE_MAX_PX = 28;
export const AUTO_SCROLL_STEP_PX = 8;

export interface RowBinding {
  "data-stock-reorder-row": string;
  className?: string;
  style?: CSSProperties;
  onPointerDown(e: ReactPointerEvent<HTMLElement>): void;
}

interface Press {
  id: string;
  index: number;
  pointerId: number;
  startX: number;
  startY: number;
  offsetY: number;
  height: number;
  span: number;
  centres: number[];
  scroller: HTMLElement;
  startScroll: number;
  // The scroll range the rows give, before the dragged row's transform can enlarge it.
  maxScroll: number;
}

interface Drag {
  press: Press;
  y: number;
  scrolled: number;
  target: number;
}

interface DrawState {
  id: string;
  start: number;
  target: number;
  dy: number;
  span: number;
}

function scrollContainerOf(list: HTMLElement): HTMLElement {
  const view = list.ownerDocument.defaultView;
  for (let el: HTMLElement | null = list; el; el = el.parentElement) {
    const overflow = view?.getComputedStyle(el).overflowY;
    if (overflow === "auto" || overflow === "scroll") return el;
  }
  return list;
}

const inside = (r: { left: number; right: number; top: number; bottom: number }, x: number, y: number) =>
  x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;

// The drop position among the rows without the dragged one: how many other rows' press-time centres, moved by the
// scroll since the press, lie above the dragged row's centre.
export function reorderTarget(
  press: Pick<Press, "index" | "offsetY" | "height" | "centres">,
  y: number,
  scrolled: number,
): number {
  const centre = y - press.offsetY + press.height / 2;
  let above = 0;
  press.centres.forEach((c, i) => {
    if (i !== press.index && c - scrolled < centre) above += 1;
  });
  return Math.max(0, Math.min(press.centres.length - 1, above));
}

export function useStockReorder({
  codes,
  onReorder,
}: {
  codes: readonly string[];
  onReorder(assetId: string, targetIndex: number): void;
}) {
  const listRef = useRef<HTMLElement | null>(null);
  const containerRef = useCallback((el: HTMLElement | null) => {
    listRef.current = el;
  }, []);
  const pressRef = useRef<Press | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const detachRef = useRef<(() => void) | null>(null);
  const onReorderRef = useRef(onReorder);
  onReorderRef.current = onReorder;
  const [draw, setDraw] = useState<DrawState | null>(null);

  const end = useCallback((commit: boolean, x = 0, y = 0) => {
    const drag = dragRef.current;
    detachRef.current?.();
    detachRef.current = null;
    pressRef.current = null;
    dragRef.current = null;
    const doc = listRef.current?.ownerDocument ?? document;
    doc.documentElement.removeAttribute("data-stock-reordering");
    doc.body?.classList.remove("stock-reordering");
    setDraw(null);
    if (!commit || !drag) return;
    const list = listRef.current;
    const view = doc.defaultView;
    if (!list || !view) return;
    // Anywhere in the list's scroll area counts, its padding around the rows too: the target is already the nearest
    // position there.
    const inWindow = x >= 0 && y >= 0 && x <= view.innerWidth && y <= view.innerHeight;
    if (!inWindow || !inside(drag.press.scroller.getBoundingClientRect(), x, y)) return;
    if (drag.target !== drag.press.index) onReorderRef.current(drag.press.id, drag.target);
  }, []);

  const attach = useCallback(
    (view: Window) => {
      const onMove = (e: PointerEvent) => {
        const press = pressRef.current;
        if (!press || e.pointerId !== press.pointerId) return;
        if (!dragRef.current && Math.hypot(e.clientX - press.startX, e.clientY - press.startY) <= DRAG_THRESHOLD_PX)
          return;
        e.preventDefault();
        if (!dragRef.current) {
          dragRef.current = { press, y: e.clientY, scrolled: 0, target: press.index };
          view.document.documentElement.setAttribute("data-stock-reordering", "true");
          view.document.body?.classList.add("stock-reordering");
        }
        const drag = dragRef.current;
        const sc = press.scroller;
        if (press.maxScroll > 0) {
          const r = sc.getBoundingClientRect();
          const zone = Math.min(EDGE_ZONE_MAX_PX, r.height / 4);
          const step =
            e.clientY <= r.top + zone ? -AUTO_SCROLL_STEP_PX : e.clientY >= r.bottom - zone ? AUTO_SCROLL_STEP_PX : 0;
          const next = Math.min(press.maxScroll, Math.max(0, sc.scrollTop + step));
          if (step !== 0 && next !== sc.scrollTop) sc.scrollTop = next;
        }
        drag.y = e.clientY;
        drag.scrolled = sc.scrollTop - press.startScroll;
        drag.target = reorderTarget(press, drag.y, drag.scrolled);
        setDraw({
          id: press.id,
          start: press.index,
          target: drag.target,
          dy: drag.y - press.startY + drag.scrolled,
          span: press.span,
        });
      };
      const onUp = (e: PointerEvent) => {
        const press = pressRef.current;
        if (!press || e.pointerId !== press.pointerId) return;
        if (!dragRef.current) {
          end(false);
          return;
        }
        e.preventDefault();
        e.stopPropagation();
        // The click that follows the release must not open the row.
        const block = (c: MouseEvent) => {
          c.preventDefault();
          c.stopPropagation();
          view.removeEventListener("click", block, true);
        };
        view.addEventListener("click", block, true);
        void sleep(0).then(() => view.removeEventListener("click", block, true));
        end(true, e.clientX, e.clientY);
      };
      const onCancel = (e: PointerEvent) => {
        if (pressRef.current && e.pointerId === pressRef.current.pointerId) end(false);
      };
      const onKey = (e: KeyboardEvent) => {
        if (e.key === "Escape" && dragRef.current) end(false);
      };
      view.addEventListener("pointermove", onMove, true);
      view.addEventListener("pointerup", onUp, true);
      view.addEventListener("pointercancel", onCancel, true);
      view.addEventListener("keydown", onKey, true);
      detachRef.current = () => {
        view.removeEventListener("pointermove", onMove, true);
        view.removeEventListener("pointerup", onUp, true);
        view.removeEventListener("pointercancel", onCancel, true);
        view.removeEventListener("keydown", onKey, true);
      };
    },
    [end],
  );

  const codesKey = codes.join("\n");
  const codesRef = useRef(codes);
  codesRef.current = codes;
  useEffect(() => () => end(false), [codesKey, end]);

  const onPointerDown = useCallback(
    (id: string, e: ReactPointerEvent<HTMLElement>) => {
      if (e.button !== 0 || !e.isPrimary) return;
      // A press whose release never arrived (the pointer went up elsewhere) is over once a new one starts.
      if (pressRef.current) end(false);
      const list = listRef.current;
      const view = list?.ownerDocument.defaultView;
      const index = codesRef.current.indexOf(id);
      if (!list || !view || index < 0) return;
      const rows = Array.from(list.querySelectorAll<HTMLElement>("[data-stock-reorder-row]"));
      const rects = codesRef.current.map((code) =>
        rows.find((r) => r.dataset.stockReorderRow === code)?.getBoundingClientRect(),
      );
      const own = e.currentTarget.getBoundingClientRect();
      const next = rects[index + 1];
      const prev = rects[index - 1];
      const span = next ? next.top - own.top : prev ? own.top - prev.top : own.height;
      const scroller = scrollContainerOf(list);
      pressRef.current = {
        id,
        index,
        pointerId: e.pointerId,
        startX: e.clientX,
        startY: e.clientY,
        offsetY: e.clientY - own.top,
        height: own.height,
        span: Math.max(own.height, span),
        centres: rects.map((r) => (r ? r.top + r.height / 2 : Number.POSITIVE_INFINITY)),
        scroller,
        startScroll: scroller.scrollTop,
        maxScroll: Math.max(0, scroller.scrollHeight - scroller.clientHeight),
      };
      attach(view);
    },
    [attach, end],
  );

  const rowBindings: RowBinding[] = codes.map((id, i) => {
    const binding: RowBinding = { "data-stock-reorder-row": id, onPointerDown: (e) => onPointerDown(id, e) };
    if (!draw) return binding;
    if (id === draw.id) {
      binding.className = "stock-reorder-dragging";
      binding.style = { transform: `translateY(${draw.dy}px) scale(1.02)`, zIndex: 2, position: "relative" };
      return binding;
    }
    binding.className = "stock-reorder-shifting";
    if (draw.target > draw.start && i > draw.start && i <= draw.target)
      binding.style = { transform: `translateY(${-draw.span}px)` };
    else if (draw.target < draw.start && i >= draw.target && i < draw.start)
      binding.style = { transform: `translateY(${draw.span}px)` };
    return binding;
  });

  return { containerRef, rowBindings };
}
