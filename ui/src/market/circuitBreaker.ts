// A per-source circuit breaker: after too many failures within a sliding window the source is skipped for a
// while, then let back in through a few trial calls.
import { systemClock } from "../core/clock";
import type { EventBus } from "../core/eventBus";

export type CircuitState = "CLOSED" | "OPEN" | "HALF_OPEN";

export interface CircuitBreakerOptions {
  minimumCalls: number;
  failureRateThreshold: number;
  windowMs: number;
  openDurationMs: number;
  halfOpenMaxCalls: number;
}

export const DEFAULT_BREAKER_OPTIONS: Readonly<CircuitBreakerOptions> = Object.freeze({
  minimumCalls: 10,
  failureRateThreshold: 0.5,
  windowMs: 60_000,
  openDurationMs: 30_000,
  halfOpenMaxCalls: 3,
});

export type StateListener = (from: CircuitState, to: CircuitState) => void;

interface WindowEntry {
  result: "success" | "failure";
  ts: number;
}

export interface CircuitBreakerInit {
  source: string;
  bus: EventBus;
  options?: Partial<CircuitBreakerOptions>;
  // Monotonic milliseconds; the system's monotonic clock by default.
  now?: () => number;
}

export class CircuitBreaker {
  readonly source: string;
  private readonly bus: EventBus;
  private readonly options: CircuitBreakerOptions;
  private readonly now: () => number;
  private state: CircuitState = "CLOSED";
  private openedAt = 0;
  private halfOpenSuccesses = 0;
  private halfOpenAdmitted = 0;
  private window: WindowEntry[] = [];
  private readonly listeners = new Set<StateListener>();

  constructor({ source, bus, options, now }: CircuitBreakerInit) {
    this.source = source;
    this.bus = bus;
    this.options = { ...DEFAULT_BREAKER_OPTIONS };
    for (const [key, value] of Object.entries(options ?? {})) {
      if (value !== undefined) (this.options as unknown as Record<string, unknown>)[key] = value;
    }
    this.now = now ?? systemClock.monotonic;
  }

  getState(): CircuitState {
    return this.state;
  }

  canExecute(): boolean {
    switch (this.state) {
      case "CLOSED":
        return true;
      case "OPEN":
        if (this.now() - this.openedAt < this.options.openDurationMs) return false;
        this.transition("HALF_OPEN");
        this.halfOpenSuccesses = 0;
        this.halfOpenAdmitted = 1;
        return true;
      case "HALF_OPEN":
        if (this.halfOpenAdmitted >= this.options.halfOpenMaxCalls) return false;
        this.halfOpenAdmitted += 1;
        return true;
    }
  }

  recordSuccess(): void {
    if (this.state === "CLOSED") {
      this.push("success");
    } else if (this.state === "HALF_OPEN") {
      this.halfOpenSuccesses += 1;
      if (this.halfOpenSuccesses >= this.options.halfOpenMaxCalls) {
        this.transition("CLOSED");
        this.window = [];
        this.halfOpenSuccesses = 0;
        this.halfOpenAdmitted = 0;
        this.bus.publish("circuit-breaker.closed", { source: this.source });
      }
    }
  }

  // The failure code is accepted for callers' convenience; the breaker does not use it.
  recordFailure(_code?: string): void {
    if (this.state === "CLOSED") {
      this.push("failure");
      const rate = this.failureRate();
      if (this.window.length >= this.options.minimumCalls && rate >= this.options.failureRateThreshold) {
        this.transition("OPEN");
        this.openedAt = this.now();
        this.bus.publish("circuit-breaker.opened", { source: this.source, failureRate: rate });
      }
    } else if (this.state === "HALF_OPEN") {
      this.transition("OPEN");
      this.openedAt = this.now();
      this.halfOpenSuccesses = 0;
    }
  }

  onStateChange(listener: StateListener): () => void {
    this.listeners.add(listener);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      this.listeners.delete(listener);
    };
  }

  reset(): void {
    this.transition("CLOSED");
    this.window = [];
    this.openedAt = 0;
    this.halfOpenSuccesses = 0;
    this.halfOpenAdmitted = 0;
  }

  private failureRate(): number {
    if (this.window.length === 0) return 0;
    return this.window.filter((e) => e.result === "failure").length / this.window.length;
  }

  private push(result: WindowEntry["result"]): void {
    const now = this.now();
    this.window.push({ result, ts: now });
    const oldest = now - this.options.windowMs;
    let drop = 0;
    while (drop < this.window.length && this.window[drop].ts < oldest) drop += 1;
    if (drop > 0) this.window.splice(0, drop);
  }

  private transition(to: CircuitState): void {
    const from = this.state;
    if (from === to) return;
    this.state = to;
    for (const listener of [...this.listeners]) {
      try {
        listener(from, to);
      } catch (error) {
        console.warn(`[circuit-breaker] onStateChange listener threw (source=${this.source}):`, error);
      }
    }
  }
}
