// Benchmark: findSimilarPattern over 2,500 day bars (target under 5 ms), against a reference in the same run: one
// pass over the same bars that a chart load makes anyway (the bars sorted by time and mapped to the chart's
// records). Runs interleaved and prints medians and their ratio. Run by hand:
//   npx vitest bench --run bench/detail.bench.ts
import { bench, describe } from "vitest";
import { findSimilarPattern } from "../src/detail/similarity";

const DAY = 86_400_000;
let seed = 7;
const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
let close = 20;
const BARS = Array.from({ length: 2500 }, (_, i) => {
  close = Math.max(1, close * (1 + (rnd() - 0.5) * 0.04));
  return {
    ts: Date.UTC(2016, 0, 1, 7) + i * DAY,
    open: close,
    high: close * 1.01,
    low: close * 0.99,
    close,
    volume: 1e6,
    amount: 2e7,
  };
});

const lookup = () => findSimilarPattern(BARS, 20);
const reference = () =>
  [...BARS]
    .sort((a, b) => a.ts - b.ts)
    .map((b) => ({
      timestamp: b.ts,
      open: b.open,
      high: b.high,
      low: b.low,
      close: b.close,
      volume: b.volume,
      turnover: b.amount,
    }));

function timeOnce(fn: () => unknown): number {
  const t = performance.now();
  fn();
  return performance.now() - t;
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (let i = 0; i < 50; i++) {
  lookup();
  reference();
}
const l: number[] = [];
const r: number[] = [];
for (let i = 0; i < 300; i++) {
  l.push(timeOnce(lookup));
  r.push(timeOnce(reference));
}
const lm = median(l);
const rm = median(r);
console.log(
  `findSimilarPattern, 2,500 day bars: median ${lm.toFixed(3)} ms (target under 5 ms); ` +
    `reference sort and map of the bars: median ${rm.toFixed(3)} ms; ratio ${(lm / rm).toFixed(2)}`,
);

describe("similar-period lookup", () => {
  bench("findSimilarPattern, 2,500 day bars, window 20", () => {
    lookup();
  });
  bench("reference: sort and map of the 2,500 bars", () => {
    reference();
  });
});
