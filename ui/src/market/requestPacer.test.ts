import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RequestPacer } from "./requestPacer";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-04T02:00:00Z"));
});
afterEach(() => vi.useRealTimers());

function track(pacer: RequestPacer, start: number) {
  const grants: [string, number][] = [];
  return {
    grants,
    ask(key: string, intervalMs: number) {
      const p = pacer.acquire(key, intervalMs);
      void p.then(() => grants.push([key, Date.now() - start]));
      return p;
    },
  };
}

describe("request pacer", () => {
  it("grants one key in request order, the interval apart; another key at once", async () => {
    const start = Date.now();
    const t = track(new RequestPacer(), start);
    t.ask("sh:600519", 5000);
    t.ask("sh:600519", 5000);
    t.ask("sh:600519", 5000);
    await vi.advanceTimersByTimeAsync(1000);
    t.ask("sz:000001", 5000);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.grants).toEqual([
      ["sh:600519", 0],
      ["sz:000001", 1000],
      ["sh:600519", 5000],
      ["sh:600519", 10_000],
    ]);
  });

  it.each([
    ["after the interval has passed", 7000, 7000],
    ["before the interval has passed", 2000, 5000],
  ])("measures from grant to grant: a request %s", async (_name, laterMs, grantedAt) => {
    const start = Date.now();
    const t = track(new RequestPacer(), start);
    await t.ask("k", 5000);
    await vi.advanceTimersByTimeAsync(laterMs);
    t.ask("k", 5000);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.grants).toEqual([
      ["k", 0],
      ["k", grantedAt],
    ]);
  });

  it("grants the first request of a key at once even with a clock at zero", async () => {
    let now = 0;
    const pacer = new RequestPacer({ now: () => now, sleep: async (ms) => void (now += ms) });
    const seen: number[] = [];
    await Promise.all([0, 1, 2].map(() => pacer.acquire("k", 30_000).then(() => void seen.push(now))));
    expect(seen).toEqual([0, 30_000, 60_000]);
  });

  it("never rejects and keeps the chain going when a wait fails", async () => {
    let calls = 0;
    const pacer = new RequestPacer({
      sleep: () => (++calls === 1 ? Promise.reject(new Error("timer gone")) : Promise.resolve()),
    });
    await pacer.acquire("k", 5000);
    const outcomes = await Promise.allSettled([pacer.acquire("k", 5000), pacer.acquire("k", 5000)]);
    expect(outcomes.map((o) => o.status)).toEqual(["fulfilled", "fulfilled"]);
  });

  it("release and reset forget the slots: the next request is granted at once", async () => {
    const start = Date.now();
    const pacer = new RequestPacer();
    const t = track(pacer, start);
    await t.ask("a", 30_000);
    await t.ask("b", 30_000);
    pacer.release("a");
    await t.ask("a", 30_000);
    pacer.reset();
    await t.ask("b", 30_000);
    expect(t.grants).toEqual([
      ["a", 0],
      ["b", 0],
      ["a", 0],
      ["b", 0],
    ]);
  });
});

describe("request pacer and the wall clock", () => {
  it("keeps its pace on monotonic time while the wall clock is set back and forward", async () => {
    const pacer = new RequestPacer();
    const start = performance.now();
    const elapsed = () => performance.now() - start;
    // Wall-clock jumps at monotonic times between the grants: a sync setting a fast clock right, a machine that
    // keeps local time in its hardware clock, and the clock set forward again past where it was.
    const jumps = new Map([
      [1000, -20 * 60_000],
      [6000, -6 * 3_600_000],
      [11_000, 7 * 3_600_000],
    ]);
    const grants: number[] = [];
    // A poll that asks again 3 s after each grant, as the watchlist does.
    const ask = () =>
      void pacer.acquire("k", 5000).then(() => {
        grants.push(elapsed());
        askAt = elapsed() + 3000;
      });
    let askAt = -1;
    ask();
    for (let t = 0; t < 21_000; t += 500) {
      await vi.advanceTimersByTimeAsync(500);
      const jump = jumps.get(elapsed());
      if (jump !== undefined) vi.setSystemTime(Date.now() + jump);
      if (elapsed() === askAt) ask();
    }
    expect(grants).toEqual([0, 5000, 10_000, 15_000, 20_000]);
  });
});
