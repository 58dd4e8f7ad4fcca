// Keeps a minimum interval between two grants of the same key; requests of one key are granted in request order.
// Different keys never wait for each other. A grant is never withdrawn: the interval runs from the grant.
import { systemClock } from "../core/clock";
import { sleep as timerSleep } from "../core/timers";

interface Slot {
  lastGrantAt: number;
  granted: boolean;
  tail: Promise<void>;
}

export interface RequestPacerInit {
  // Monotonic milliseconds; the system's monotonic clock by default.
  now?: () => number;
  // Waits the given milliseconds; the global clock by default (fake timers drive it in tests).
  sleep?: (ms: number) => Promise<void>;
}

export class RequestPacer {
  private readonly slots = new Map<string, Slot>();
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor({ now, sleep }: RequestPacerInit = {}) {
    this.now = now ?? systemClock.monotonic;
    this.sleep = sleep ?? timerSleep;
  }

  // Fulfils when a request of `key` may start; never rejects.
  acquire(key: string, intervalMs: number): Promise<void> {
    let slot = this.slots.get(key);
    if (!slot) {
      slot = { lastGrantAt: 0, granted: false, tail: Promise.resolve() };
      this.slots.set(key, slot);
    }
    const owner = slot;
    const step = owner.tail.then(async () => {
      const wait = owner.lastGrantAt + intervalMs - this.now();
      if (owner.granted && wait > 0) await this.sleep(wait);
      owner.lastGrantAt = this.now();
      owner.granted = true;
    });
    const settled = step.catch(() => undefined);
    owner.tail = settled;
    return settled;
  }

  // When a request of `key` made now would be granted, were no other request of the key waiting.
  nextGrantAt(key: string, intervalMs: number): number {
    const slot = this.slots.get(key);
    const now = this.now();
    return slot?.granted ? Math.max(now, slot.lastGrantAt + intervalMs) : now;
  }

  release(key: string): void {
    this.slots.delete(key);
  }

  reset(): void {
    this.slots.clear();
  }
}
