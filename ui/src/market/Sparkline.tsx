// A small price line: 64 by 24, red when up, teal otherwise, flat in the middle when all points are equal.
export const SPARKLINE_UP = "#FF5261";
export const SPARKLINE_DOWN = "#36B7B5";

export function sparklinePolyline(points: readonly number[]): string {
  const min = Math.min(...points);
  const max = Math.max(...points);
  const n = points.length;
  return points
    .map((value, i) => {
      const x = (i / (n - 1)) * 64;
      const y = max === min ? 12 : 24 - ((value - min) / (max - min)) * 24;
      return `${x},${y}`;
    })
    .join(" ");
}

export function Sparkline({ points, up }: { points: readonly number[] | null | undefined; up: boolean }) {
  if (!points || points.length < 2) return null;
  return (
    <svg
      className="search-result-sparkline-svg"
      width={64}
      height={24}
      viewBox="0 0 64 24"
      preserveAspectRatio="none"
      aria-hidden="true"
    >
      <polyline
        points={sparklinePolyline(points)}
        fill="none"
        stroke={up ? SPARKLINE_UP : SPARKLINE_DOWN}
        strokeWidth={1.5}
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}
