// The bar's tooltip over the chart stage: beside the pointer, inside the stage's box (both panes and the time axis).
import { useLayoutEffect, useRef, type RefObject } from "react";
import { tooltipPlace, type TooltipRow } from "./model";

export function ChartTooltip({
  rows,
  stage,
  pointer,
}: {
  rows: TooltipRow[];
  stage: RefObject<HTMLElement | null>;
  pointer: RefObject<{ x: number; y: number }>;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // Every crosshair move renders the rows anew, so the box follows the pointer from here.
  useLayoutEffect(() => {
    const el = ref.current;
    const area = stage.current;
    if (!el || !area) return;
    const { left, top } = tooltipPlace(
      pointer.current,
      { width: el.offsetWidth, height: el.offsetHeight },
      { width: area.clientWidth, height: area.clientHeight },
    );
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  });
  return (
    <div ref={ref} className="chart-tooltip mono" role="tooltip">
      {rows.map((r) => (
        <div key={r.label} className="chart-tooltip-row">
          <span className="chart-tooltip-label">{r.label}</span>
          <span className="chart-tooltip-value">{r.value}</span>
        </div>
      ))}
    </div>
  );
}
