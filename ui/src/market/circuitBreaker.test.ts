import { afterEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../core/eventBus";
import { CircuitBreaker } from "./circuitBreaker";

afterEach(() => vi.restoreAllMocks());

function setup(options = {}) {
  let t = 1_000_000;
  const bus = createEventBus();
  const events: [string, unknown][] = [];
  bus.subscribe("circuit-breaker.opened", (p) => void events.push(["opened", p]));
  bus.subscribe("circuit-breaker.closed", (p) => void events.push(["closed", p]));
  const breaker = new CircuitBreaker({ source: "kiln-eastmoney:sz:quote", bus, options, now: () => t });
  return {
    breaker,
    events,
    advance: (ms: number) => (t += ms),
    // Records a sequence such as "sssff" ('s' success, 'f' failure), each after `gapMs`.
    play(outcomes: string, gapMs = 0) {
      for (const o of outcomes) {
        t += gapMs;
        if (o === "s") breaker.recordSuccess();
        else breaker.recordFailure("SOURCE_TIMEOUT");
      }
    },
  };
}

function openBreaker() {
  const s = setup();
  s.play("ffffffffff");
  expect(s.breaker.getState()).toBe("OPEN");
  s.events.length = 0;
  return s;
}

describe("circuit breaker: opening", () => {
  it.each([
    ["nine failures", "fffffffff", "CLOSED", undefined],
    ["ten failures", "ffffffffff", "OPEN", 1],
    ["five successes then five failures", "sssssfffff", "OPEN", 0.5],
    ["five successes then four failures", "sssssffff", "CLOSED", undefined],
    ["failures first, successes after", "fffffsssss", "CLOSED", undefined],
  ])("%s within the window", (_name, outcomes, state, rate) => {
    const s = setup();
    s.play(outcomes, 1000);
    expect(s.breaker.getState()).toBe(state);
    expect(s.events).toEqual(
      rate === undefined ? [] : [["opened", { source: "kiln-eastmoney:sz:quote", failureRate: rate }]],
    );
  });

  it("forgets results older than the window: ten failures over two minutes never open it", () => {
    const s = setup();
    // One failure every 13 s: at most five inside any 60 s.
    s.play("ffffffffff", 13_000);
    expect(s.breaker.getState()).toBe("CLOSED");
    expect(s.events).toEqual([]);
  });

  it("honours options merged over the defaults", () => {
    const s = setup({ minimumCalls: 4, failureRateThreshold: 0.75 });
    s.play("sfff");
    expect(s.breaker.getState()).toBe("OPEN");
    expect(s.events).toEqual([["opened", { source: "kiln-eastmoney:sz:quote", failureRate: 0.75 }]]);
  });
});

describe("circuit breaker: open and half open", () => {
  it("refuses calls and ignores results while open and before the open duration", () => {
    const s = openBreaker();
    s.advance(29_999);
    expect(s.breaker.canExecute()).toBe(false);
    s.play("sssss");
    s.play("f");
    expect(s.breaker.getState()).toBe("OPEN");
    expect(s.events).toEqual([]);
  });

  it("admits exactly three trials after the open duration; three successes close it with one event", () => {
    const s = openBreaker();
    s.advance(30_000);
    expect([s.breaker.canExecute(), s.breaker.getState()]).toEqual([true, "HALF_OPEN"]);
    expect(s.breaker.canExecute()).toBe(true);
    expect(s.breaker.canExecute()).toBe(true);
    expect(s.breaker.canExecute()).toBe(false);
    s.play("ss");
    // Admitted calls are never handed back: still refused after two results.
    expect(s.breaker.canExecute()).toBe(false);
    s.play("s");
    expect(s.breaker.getState()).toBe("CLOSED");
    expect(s.events).toEqual([["closed", { source: "kiln-eastmoney:sz:quote" }]]);
    // The window starts empty after closing: nine new failures do not open it.
    s.play("fffffffff");
    expect(s.breaker.getState()).toBe("CLOSED");
  });

  it("re-opens on a failure while half open, without an event, for another full open duration", () => {
    const s = openBreaker();
    s.advance(30_000);
    s.breaker.canExecute();
    s.play("sf");
    expect(s.breaker.getState()).toBe("OPEN");
    expect(s.events).toEqual([]);
    s.advance(29_999);
    expect(s.breaker.canExecute()).toBe(false);
    s.advance(1);
    expect(s.breaker.canExecute()).toBe(true);
    // The success before the failure does not count towards closing.
    s.play("ss");
    expect(s.breaker.getState()).toBe("HALF_OPEN");
    s.play("s");
    expect(s.breaker.getState()).toBe("CLOSED");
  });
});

describe("circuit breaker: listeners and reset", () => {
  it("tells listeners every real transition and survives a throwing one", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const s = setup();
    const seen: string[] = [];
    s.breaker.onStateChange(() => {
      throw new Error("listener boom");
    });
    const off = s.breaker.onStateChange((from, to) => void seen.push(`${from}>${to}`));
    s.play("ffffffffff");
    s.advance(30_000);
    s.breaker.canExecute();
    s.play("f");
    s.breaker.reset();
    s.breaker.reset();
    expect(seen).toEqual(["CLOSED>OPEN", "OPEN>HALF_OPEN", "HALF_OPEN>OPEN", "OPEN>CLOSED"]);
    expect(warn).toHaveBeenCalledWith(
      "[circuit-breaker] onStateChange listener threw (source=kiln-eastmoney:sz:quote):",
      expect.objectContaining({ message: "listener boom" }),
    );
    off();
    off();
    s.play("ffffffffff");
    expect(seen).toHaveLength(4);
  });

  it("reset closes without an event and empties the window and counters", () => {
    const s = openBreaker();
    s.breaker.reset();
    expect(s.breaker.getState()).toBe("CLOSED");
    expect(s.breaker.canExecute()).toBe(true);
    s.play("fffffffff");
    expect(s.breaker.getState()).toBe("CLOSED");
    expect(s.events).toEqual([]);
  });
});

describe("circuit breaker: the wall clock", () => {
  it.each([
    ["set back 20 minutes", -20 * 60_000, 30_000, true],
    ["set back 6 hours", -6 * 3_600_000, 30_000, true],
    ["set forward 7 hours", 7 * 3_600_000, 0, false],
    ["set forward 7 hours, just before the pause ends", 7 * 3_600_000, 29_999, false],
  ])("measures its pause on monotonic time with the wall clock %s", (_name, jumpMs, afterMs, admitted) => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(new Date("2026-03-04T02:00:00Z"));
      const breaker = new CircuitBreaker({ source: "kiln-eastmoney:sh:quote", bus: createEventBus() });
      for (let i = 0; i < 10; i++) breaker.recordFailure();
      expect(breaker.getState()).toBe("OPEN");
      vi.setSystemTime(Date.now() + jumpMs);
      vi.advanceTimersByTime(afterMs);
      expect(breaker.canExecute()).toBe(admitted);
    } finally {
      vi.useRealTimers();
    }
  });
});
