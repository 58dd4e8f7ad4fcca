// Benchmark: validateKlineBars over 500 bars (target under 1 ms), and replay of 100 mutations onto 200 entries plus
// the snapshot text of the result (target under 2 ms). Each against a reference in the same run: a JSON round trip
// of the same input. Runs interleaved and prints medians and their ratio. Run by hand:
//   npx vitest bench --run bench/watchlist.bench.ts
import { bench, describe } from "vitest";
import { parseAShareCode, type AssetKey } from "../src/market/identity";
import { validateKlineBars } from "../src/market/kline";
import {
  applyWatchlistMutations,
  toWatchlistEntry,
  watchlistSnapshotText,
  type WatchlistMutation,
} from "../src/watchlist/cloudProtocol";

const DAY = 86_400_000;
const bars = Array.from({ length: 500 }, (_, i) => {
  const close = 10 + Math.sin(i / 7) * 2;
  return {
    ts: 1_700_000_000_000 + i * DAY,
    open: close - 0.1,
    high: close + 0.3,
    low: close - 0.4,
    close,
    volume: 1e6 + i,
    amount: 1e7 + i,
  };
});
// A reply as the command sends it: a few bars out of order.
[bars[10], bars[11]] = [bars[11], bars[10]];

const code = (i: number) => String(600000 + i);
const entries = Array.from({ length: 200 }, (_, i) =>
  toWatchlistEntry(parseAShareCode(code(i)) as AssetKey, i < 10, i < 10 ? i : i - 10),
);
const mutations: WatchlistMutation[] = Array.from({ length: 100 }, (_, i): WatchlistMutation => {
  const id = `sh:${code((i * 37) % 200)}`;
  switch (i % 4) {
    case 0:
      return { type: "add", asset: parseAShareCode(code(300 + i)) as AssetKey };
    case 1:
      return { type: "set-pin", assetId: id, pinned: i % 8 === 1 };
    case 2:
      return { type: "reorder", assetId: id, targetIndex: (i * 13) % 220, pinned: false };
    default:
      return { type: "remove", assetId: id };
  }
});

const validate = () => validateKlineBars(bars);
const validateReference = () => JSON.parse(JSON.stringify(bars)) as unknown;
const replay = () => watchlistSnapshotText(applyWatchlistMutations(entries, mutations));
const replayReference = () => JSON.parse(JSON.stringify(entries)) as unknown;

function timeOnce(fn: () => unknown): number {
  const t = performance.now();
  fn();
  return performance.now() - t;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

function compare(label: string, target: string, fn: () => unknown, reference: () => unknown, refLabel: string) {
  for (let i = 0; i < 200; i++) {
    fn();
    reference();
  }
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < 2000; i++) {
    a.push(timeOnce(fn));
    b.push(timeOnce(reference));
  }
  const am = median(a);
  const bm = median(b);
  console.log(
    `${label}: median ${am.toFixed(3)} ms (target ${target}); ` +
      `${refLabel}: median ${bm.toFixed(3)} ms; ratio ${(am / bm).toFixed(2)}`,
  );
}

compare(
  "validateKlineBars, 500 bars",
  "under 1 ms",
  validate,
  validateReference,
  "reference JSON round trip of the bars",
);
compare(
  "replay of 100 mutations onto 200 entries + snapshot text",
  "under 2 ms",
  replay,
  replayReference,
  "reference JSON round trip of the entries",
);

describe("watchlist", () => {
  bench("validateKlineBars, 500 bars", () => {
    validate();
  });
  bench("reference: JSON round trip of the 500 bars", () => {
    validateReference();
  });
  bench("replay 100 mutations onto 200 entries + snapshot text", () => {
    replay();
  });
  bench("reference: JSON round trip of the 200 entries", () => {
    replayReference();
  });
});
