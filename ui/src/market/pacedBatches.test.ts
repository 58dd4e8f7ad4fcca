import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PacedBatches } from "./pacedBatches";
import { RequestPacer } from "./requestPacer";

const T0 = Date.parse("2026-03-04T02:00:00Z");
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

// Batches whose work records when it ran and answers with its run number; each caller records when it got it.
function setup() {
  const batches = new PacedBatches<number>(new RequestPacer({ now: () => Date.now(), sleep }), () => Date.now(), sleep);
  const runs: number[] = [];
  const answers: { caller: string; run: number; waited: number }[] = [];
  const ask = (caller: string, key: string, intervalMs: number, { fail = false, takesMs = 0 } = {}) => {
    const askedAt = Date.now();
    const p = batches.run(key, intervalMs, async () => {
      runs.push(Date.now() - T0);
      if (takesMs > 0) await sleep(takesMs);
      if (fail) throw new Error("down");
      return runs.length;
    });
    return p.then(
      (run) => void answers.push({ caller, run, waited: Date.now() - askedAt }),
      () => void answers.push({ caller, run: -1, waited: Date.now() - askedAt }),
    );
  };
  const answered = () => answers.map((a) => `${a.caller}:${a.run}:${a.waited}`).sort();
  return { runs, answers, ask, answered };
}

describe("paced batches", () => {
  it("a 30 s caller waiting after a 5 s grant is handed to the next 5 s batch instead of running 30 s later", async () => {
    const { runs, ask, answered } = setup();
    await ask("watchlist", "sz:300750", 5000);
    await vi.advanceTimersByTimeAsync(1000);
    void ask("search", "sz:300750", 30_000);
    await vi.advanceTimersByTimeAsync(2000);
    void ask("watchlist", "sz:300750", 5000);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(runs).toEqual([0, 5000]);
    expect(answered()).toEqual(["search:2:4000", "watchlist:1:0", "watchlist:2:2000"]);
  });

  it("a 30 s caller joins a waiting 5 s batch, and a 5 s caller one that has started", async () => {
    const { runs, ask, answered } = setup();
    await ask("first", "k", 5000);
    await vi.advanceTimersByTimeAsync(1000);
    void ask("watchlist", "k", 5000, { takesMs: 800 });
    void ask("search", "k", 30_000);
    await vi.advanceTimersByTimeAsync(4500);
    // The batch started at 5 s and answers at 5.8 s.
    void ask("late", "k", 5000);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(runs).toEqual([0, 5000]);
    expect(answered()).toEqual(["first:1:0", "late:2:300", "search:2:4800", "watchlist:2:4800"]);
  });

  it("keeps each key's grants its interval apart, and keys apart from each other", async () => {
    const { runs, answers, ask } = setup();
    // The index batch polled every 3 s with 30 s pacing, another key every 1 s with 5 s.
    for (let t = 0; t < 61_000; t += 1000) {
      if (t % 3000 === 0) void ask("index", "index", 30_000);
      void ask("list", "list", 5000);
      await vi.advanceTimersByTimeAsync(1000);
    }
    await vi.advanceTimersByTimeAsync(30_000);
    const grants = (caller: string) =>
      [...new Set(answers.filter((a) => a.caller === caller).map((a) => a.run))].map((r) => runs[r - 1]);
    // The asks at 60 s come just after that instant's grants, so they wait a whole interval.
    expect(grants("index")).toEqual([0, 30_000, 60_000, 90_000]);
    expect(grants("list")).toEqual(Array.from({ length: 14 }, (_, i) => i * 5000));
    expect(Math.max(...answers.filter((a) => a.caller === "list").map((a) => a.waited))).toBeLessThanOrEqual(5000);
  });

  it("a failed batch fails every caller it was handed, and frees the key", async () => {
    const { runs, ask, answered } = setup();
    await ask("first", "k", 5000);
    void ask("search", "k", 30_000);
    void ask("watchlist", "k", 5000, { fail: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(answered()).toEqual(["first:1:0", "search:-1:5000", "watchlist:-1:5000"]);
    await vi.advanceTimersByTimeAsync(5000);
    await ask("again", "k", 5000);
    expect(runs).toEqual([0, 5000, 10_000]);
  });
});
