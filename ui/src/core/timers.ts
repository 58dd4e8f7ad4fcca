// Timers with an owner: a set that cancels every timer it started when it is disposed, a hook that disposes its set
// on unmount, and one debounce with flush and cancel. Features start timers only through these (and core/poller).
import { useEffect, useRef, useState } from "react";

export type Cancel = () => void;

export interface TimerSet {
  // Runs `fn` once after `ms`; the returned function cancels it (doing nothing once it ran).
  timeout(fn: () => void, ms: number): Cancel;
  // Runs `fn` every `ms` until cancelled or the set is disposed.
  interval(fn: () => void, ms: number): Cancel;
  // Resolves after `ms`; never settles once the set is disposed first.
  sleep(ms: number): Promise<void>;
  // Runs `fn` when the set is disposed (at once when it already is); the returned function forgets it.
  onDispose(fn: () => void): Cancel;
  // Cancels every pending timer and runs the dispose callbacks; later timers are not started.
  dispose(): void;
  readonly disposed: boolean;
}

type Handle = ReturnType<typeof setTimeout>;

export function createTimerSet(): TimerSet {
  const timeouts = new Set<Handle>();
  const intervals = new Set<Handle>();
  const disposers = new Set<() => void>();
  let disposed = false;

  const set: TimerSet = {
    timeout(fn, ms) {
      if (disposed) return () => undefined;
      const id = setTimeout(() => {
        timeouts.delete(id);
        fn();
      }, ms);
      timeouts.add(id);
      return () => {
        if (timeouts.delete(id)) clearTimeout(id);
      };
    },
    interval(fn, ms) {
      if (disposed) return () => undefined;
      const id = setInterval(fn, ms);
      intervals.add(id);
      return () => {
        if (intervals.delete(id)) clearInterval(id);
      };
    },
    sleep(ms) {
      return new Promise<void>((resolve) => void set.timeout(resolve, ms));
    },
    onDispose(fn) {
      if (disposed) {
        fn();
        return () => undefined;
      }
      disposers.add(fn);
      return () => void disposers.delete(fn);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      for (const id of timeouts) clearTimeout(id);
      for (const id of intervals) clearInterval(id);
      timeouts.clear();
      intervals.clear();
      const callbacks = [...disposers];
      disposers.clear();
      for (const fn of callbacks) fn();
    },
    get disposed() {
      return disposed;
    },
  };
  return set;
}

// Resolves after `ms` on the global clock; for waits that belong to no component (fake timers drive it in tests).
export const sleep = (ms: number): Promise<void> => new Promise<void>((resolve) => void setTimeout(resolve, ms));

// A timer set owned by the calling component: disposed on unmount, a fresh one after a remount.
export function useTimers(): TimerSet {
  const [holder] = useState(() => ({ set: createTimerSet() }));
  useEffect(() => {
    if (holder.set.disposed) holder.set = createTimerSet();
    const own = holder.set;
    return () => own.dispose();
  }, [holder]);
  // Reads through the holder, so a remounted component (React's strict mode) reaches the live set.
  return useState<TimerSet>(() => ({
    timeout: (fn, ms) => holder.set.timeout(fn, ms),
    interval: (fn, ms) => holder.set.interval(fn, ms),
    sleep: (ms) => holder.set.sleep(ms),
    onDispose: (fn) => holder.set.onDispose(fn),
    dispose: () => holder.set.dispose(),
    get disposed() {
      return holder.set.disposed;
    },
  }))[0];
}

export interface Debounced<A extends unknown[]> {
  (...args: A): void;
  // Runs a pending call at once with its latest arguments; nothing when none is pending.
  flush(): void;
  // Drops a pending call.
  cancel(): void;
  readonly pending: boolean;
}

// Calls `fn` with the latest arguments once `ms` passed without another call.
export function debounce<A extends unknown[]>(fn: (...args: A) => void, ms: number): Debounced<A> {
  let timer: Handle | undefined;
  let last: A | undefined;
  const run = () => {
    timer = undefined;
    const args = last!;
    last = undefined;
    fn(...args);
  };
  const debounced = ((...args: A) => {
    last = args;
    clearTimeout(timer);
    timer = setTimeout(run, ms);
  }) as Debounced<A>;
  debounced.flush = () => {
    if (timer === undefined) return;
    clearTimeout(timer);
    run();
  };
  debounced.cancel = () => {
    clearTimeout(timer);
    timer = undefined;
    last = undefined;
  };
  Object.defineProperty(debounced, "pending", { get: () => timer !== undefined });
  return debounced;
}

// A debounce owned by the calling component: it calls the latest `fn` and is cancelled on unmount.
export function useDebounced<A extends unknown[]>(fn: (...args: A) => void, ms: number): Debounced<A> {
  const latest = useRef(fn);
  latest.current = fn;
  const [debounced] = useState(() => debounce((...args: A) => latest.current(...args), ms));
  useEffect(() => () => debounced.cancel(), [debounced]);
  return debounced;
}
