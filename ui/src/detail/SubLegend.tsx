// The sub pane's legend on one line: what does not fit goes first, in this order: the parameters, the indicator's
// name (its wheel shows it beside), the labels, then the values from the last.
import { useLayoutEffect, useRef } from "react";
import type { SubLegend as Legend } from "./model";

const CUTS = ["params", "name", "labels", "third", "second"] as const;

function fit(el: HTMLElement): void {
  for (const cut of CUTS) el.removeAttribute(`data-cut-${cut}`);
  for (const cut of CUTS) {
    if (el.scrollWidth <= el.clientWidth) return;
    el.setAttribute(`data-cut-${cut}`, "");
  }
}

export function SubLegend({ name, legend }: { name: string; legend: Legend }) {
  const ref = useRef<HTMLDivElement>(null);
  const text = `${name}${legend.params}${legend.values.map((v) => v.label + v.value).join()}`;
  useLayoutEffect(() => {
    if (ref.current) fit(ref.current);
  }, [text]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit(el);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={ref} className="sub-legend mono" aria-label="副图图例">
      <span className="sub-legend-name">{name}</span>
      <span className="sub-legend-params">{legend.params}</span>
      {legend.values.map((v) => (
        <span key={v.label} className="sub-legend-value">
          <span className="sub-legend-label">{v.label}</span> {v.value}
        </span>
      ))}
    </div>
  );
}
