import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { renderHook } from "../testing/render";
import { createPoller, pageVisibility, usePoller, valueSignal, type PollerPolicy } from "./poller";
import { createTimerSet } from "./timers";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

// Runs the poller for `until` ms of fake time, applying the signal changes at their times; returns the run times.
function trace(
  policy: PollerPolicy,
  changes: [at: number, change: "hide" | "show" | "signOut" | "signIn"][] = [],
  { until = 10_000, hidden = false, signedOut = false } = {},
): number[] {
  const visible = valueSignal(!hidden);
  const signedIn = valueSignal(!signedOut);
  const start = Date.now();
  const runs: number[] = [];
  const poller = createPoller(policy, () => void runs.push(Date.now() - start), { visible, signedIn });
  let now = 0;
  for (const [at, change] of changes) {
    vi.advanceTimersByTime(at - now);
    now = at;
    if (change === "hide" || change === "show") visible.set(change === "show");
    else signedIn.set(change === "signIn");
  }
  vi.advanceTimersByTime(until - now);
  poller.dispose();
  return runs;
}

describe("poller", () => {
  it.each<[string, PollerPolicy, Parameters<typeof trace>[1], Parameters<typeof trace>[2], number[]]>([
    ["an interval, first run one delay away", { every: 3000, whileHidden: "pause" }, [], {}, [3000, 6000, 9000]],
    ["first run at once", { every: 4000, first: "now", whileHidden: "run" }, [], {}, [0, 4000, 8000]],
    ["first run after given ms", { every: 4000, first: 0, whileHidden: "run" }, [], {}, [0, 4000, 8000]],
    [
      "hidden pauses, shown runs once and restarts the interval",
      { every: 3000, whileHidden: "pause", onShown: "runOnce" },
      [
        [4000, "hide"],
        [7500, "show"],
      ],
      {},
      [3000, 7500],
    ],
    [
      "shown again waits one delay",
      { every: 3000, whileHidden: "pause", onShown: "wait" },
      [
        [4000, "hide"],
        [5000, "show"],
      ],
      {},
      [3000, 8000],
    ],
    [
      "hidden is ignored when it may run hidden",
      { every: 3000, whileHidden: "run" },
      [[1000, "hide"]],
      {},
      [3000, 6000, 9000],
    ],
    [
      "made while hidden: nothing until shown",
      { every: 3000, first: "now", whileHidden: "pause" },
      [[5000, "show"]],
      { hidden: true },
      [5000, 8000],
    ],
    [
      "signed out pauses, signed in runs once",
      { every: 3000, whileHidden: "run", whileSignedOut: "pause" },
      [
        [4000, "signOut"],
        [7000, "signIn"],
      ],
      {},
      [3000, 7000, 10000],
    ],
    [
      "signed in again waits one delay",
      { every: 3000, whileHidden: "run", whileSignedOut: "pause", onSignedIn: "wait" },
      [
        [1000, "signOut"],
        [2000, "signIn"],
      ],
      {},
      [5000, 8000],
    ],
    [
      "shown while signed out stays paused",
      { every: 3000, whileHidden: "pause", whileSignedOut: "pause" },
      [
        [1000, "hide"],
        [1500, "signOut"],
        [2000, "show"],
        [6000, "signIn"],
      ],
      {},
      [6000, 9000],
    ],
    [
      "signed out is ignored when it may run signed out",
      { every: 3000, whileHidden: "pause" },
      [[1000, "signOut"]],
      {},
      [3000, 6000, 9000],
    ],
  ])("%s", (_name, policy, changes, options, runs) => {
    expect(trace(policy, changes, options)).toEqual(runs);
  });

  it("asks a schedule function for each next delay", () => {
    const delays = [1000, 2500, 500];
    expect(trace({ every: () => delays.shift() ?? 5000, first: "now", whileHidden: "run" })).toEqual([
      0, 1000, 3500, 4000, 9000,
    ]);
  });

  it("counts from a run's end when told, and a run that settles after a pause schedules nothing", async () => {
    const visible = valueSignal(true);
    const runs: number[] = [];
    const ends: (() => void)[] = [];
    const poller = createPoller(
      { every: 1000, first: "now", from: "settled", whileHidden: "pause", onShown: "wait" },
      () => {
        runs.push(Date.now());
        return new Promise<void>((resolve) => ends.push(resolve));
      },
      { visible },
    );
    const t0 = runs[0];
    await vi.advanceTimersByTimeAsync(5000);
    expect(runs.map((t) => t - t0)).toEqual([0]);
    ends.shift()!();
    await vi.advanceTimersByTimeAsync(999);
    expect(runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs.map((t) => t - t0)).toEqual([0, 6000]);
    visible.set(false);
    ends.shift()!();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(runs).toHaveLength(2);
    poller.dispose();
  });

  it("keeps its schedule when a run throws or rejects, and says so", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    let n = 0;
    const poller = createPoller({ every: 1000, whileHidden: "run" }, () => {
      n += 1;
      if (n === 1) throw new Error("sync");
      if (n === 2) return Promise.reject(new Error("async"));
    });
    await vi.advanceTimersByTimeAsync(3000);
    poller.dispose();
    expect(n).toBe(3);
    expect(warn.mock.calls).toEqual([
      ["[poller] run failed:", new Error("sync")],
      ["[poller] run failed:", new Error("async")],
    ]);
  });

  it("restarts a full delay; disposed by itself or its owner it stops and lets go of its signals", () => {
    const inner = valueSignal(true);
    let listeners = 0;
    const visible = {
      ...inner,
      subscribe(onChange: () => void) {
        listeners += 1;
        const off = inner.subscribe(onChange);
        return () => {
          listeners -= 1;
          off();
        };
      },
    };
    const owner = createTimerSet();
    const run = vi.fn();
    const poller = createPoller({ every: 1000, whileHidden: "pause" }, run, { visible, owner });
    expect(listeners).toBe(1);
    vi.advanceTimersByTime(800);
    poller.restart();
    vi.advanceTimersByTime(800);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(200);
    expect(run).toHaveBeenCalledTimes(1);
    owner.dispose();
    expect([listeners, vi.getTimerCount()]).toEqual([0, 0]);
    visible.set(false);
    visible.set(true);
    poller.restart();
    poller.dispose();
    vi.advanceTimersByTime(5000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("pausing while signed out needs a signed-in signal", () => {
    expect(() => createPoller({ every: 1000, whileHidden: "run", whileSignedOut: "pause" }, () => undefined)).toThrow(
      /signedIn/,
    );
  });

  it("by default follows the document's visibility", () => {
    let hidden = false;
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
    const run = vi.fn();
    const poller = createPoller({ every: 1000, whileHidden: "pause" }, run);
    hidden = true;
    document.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(3000);
    expect(run).not.toHaveBeenCalled();
    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(run).toHaveBeenCalledTimes(1);
    poller.dispose();
    expect(pageVisibility(() => undefined).current()).toBe(true);
  });
});

describe("usePoller", () => {
  it("runs the latest callback while enabled and mounted, and follows a signed-in value", async () => {
    const runs: string[] = [];
    const hook = await renderHook(
      ({ enabled, signedIn, label }: { enabled: boolean; signedIn: boolean; label: string }) =>
        usePoller(enabled, { every: 1000, whileHidden: "run", whileSignedOut: "pause" }, () => void runs.push(label), {
          signedIn,
        }),
      { enabled: true, signedIn: true, label: "a" },
    );
    const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
    await wait(1000);
    await hook.rerender({ enabled: true, signedIn: true, label: "b" });
    await wait(1000);
    await hook.rerender({ enabled: true, signedIn: false, label: "b" });
    await wait(3000);
    await hook.rerender({ enabled: true, signedIn: true, label: "c" });
    await hook.rerender({ enabled: false, signedIn: true, label: "c" });
    await wait(3000);
    await hook.rerender({ enabled: true, signedIn: true, label: "d" });
    await wait(1000);
    await hook.unmount();
    await wait(3000);
    expect(runs).toEqual(["a", "b", "c", "d"]);
  });
});
