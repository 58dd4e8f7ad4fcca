// One poller: runs a job on a fixed interval or on delays a schedule function gives, pauses while the page is hidden
// or the user is signed out (as its policy says), and catches up once when it may run again. Its policy is stated in
// one line where it is made, e.g.
//   createPoller({ every: 30_000, whileHidden: "pause", whileSignedOut: "pause", onShown: "runOnce" }, run)
import { useEffect, useRef, useState } from "react";
import type { TimerSet } from "./timers";

// A boolean that changes over time: the page's visibility, whether someone is signed in.
export interface Signal {
  current(): boolean;
  subscribe(onChange: () => void): () => void;
}

export interface PollerPolicy {
  // A fixed delay between runs, or a function asked for the next delay each time one is scheduled.
  every: number | (() => number);
  // The first run: at once, one delay away, or after the given milliseconds. Default "later".
  first?: "now" | "later" | number;
  // The next delay counts from a run's start (like an interval) or from when its promise settled. Default "start".
  from?: "start" | "settled";
  whileHidden: "pause" | "run";
  // Default "run"; "pause" needs a signed-in signal.
  whileSignedOut?: "pause" | "run";
  // Shown again after a pause: run at once, or wait one delay. Default "runOnce".
  onShown?: "runOnce" | "wait";
  // Signed in again after a pause: run at once, or wait one delay. Default "runOnce".
  onSignedIn?: "runOnce" | "wait";
}

export interface PollerSignals {
  // Default: the document's visibility.
  visible?: Signal;
  signedIn?: Signal;
  // The poller is disposed with this set.
  owner?: TimerSet;
}

export interface Poller {
  // Cancels the pending wait and starts a full delay from now (when the poller may run).
  restart(): void;
  dispose(): void;
}

export function pageVisibility(doc: () => Document | undefined = () => globalThis.document): Signal {
  return {
    current: () => doc()?.visibilityState !== "hidden",
    subscribe(onChange) {
      const d = doc();
      if (!d) return () => undefined;
      d.addEventListener("visibilitychange", onChange);
      return () => d.removeEventListener("visibilitychange", onChange);
    },
  };
}

// A signal holding a value that its owner sets.
export interface ValueSignal extends Signal {
  set(value: boolean): void;
}

export function valueSignal(initial: boolean): ValueSignal {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    current: () => value,
    subscribe(onChange) {
      listeners.add(onChange);
      return () => void listeners.delete(onChange);
    },
    set(next) {
      if (next === value) return;
      value = next;
      for (const l of [...listeners]) l();
    },
  };
}

const isPromiseLike = (v: unknown): v is PromiseLike<unknown> =>
  typeof v === "object" && v !== null && typeof (v as { then?: unknown }).then === "function";

export function createPoller(policy: PollerPolicy, run: () => unknown, signals: PollerSignals = {}): Poller {
  const visible = policy.whileHidden === "pause" ? (signals.visible ?? pageVisibility()) : null;
  const signedIn = policy.whileSignedOut === "pause" ? signals.signedIn : null;
  if (signedIn === undefined) throw new Error('[poller] whileSignedOut: "pause" needs a signedIn signal');

  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;
  // Bumped by every pause, restart and dispose: a run that settles later schedules only if nothing came between.
  let generation = 0;
  let wasVisible = visible?.current() ?? true;
  let wasSignedIn = signedIn?.current() ?? true;

  const mayRun = () => !disposed && wasVisible && wasSignedIn;
  const delay = () => (typeof policy.every === "function" ? policy.every() : policy.every);

  const cancel = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  const wait = (ms: number) => {
    cancel();
    const g = generation;
    timer = setTimeout(() => {
      timer = undefined;
      if (g === generation && mayRun()) tick();
    }, ms);
  };
  const tick = () => {
    const g = generation;
    let result: unknown;
    try {
      result = run();
    } catch (error) {
      console.warn("[poller] run failed:", error);
    }
    if (policy.from === "settled" && isPromiseLike(result)) {
      cancel();
      Promise.resolve(result)
        .catch((error: unknown) => console.warn("[poller] run failed:", error))
        .finally(() => {
          if (g === generation && mayRun()) wait(delay());
        });
      return;
    }
    if (isPromiseLike(result))
      Promise.resolve(result).catch((error: unknown) => console.warn("[poller] run failed:", error));
    if (g === generation && mayRun()) wait(delay());
  };

  const resume = (how: "runOnce" | "wait" | undefined) => {
    generation += 1;
    if (how === "wait") wait(delay());
    else tick();
  };
  const onChange = () => {
    const nowVisible = visible?.current() ?? true;
    const nowSignedIn = signedIn?.current() ?? true;
    const could = mayRun();
    const shown = nowVisible && !wasVisible;
    wasVisible = nowVisible;
    wasSignedIn = nowSignedIn;
    if (disposed) return;
    if (could && !mayRun()) {
      generation += 1;
      cancel();
    } else if (!could && mayRun()) {
      resume(shown ? policy.onShown : policy.onSignedIn);
    }
  };

  const offs = [visible?.subscribe(onChange), signedIn?.subscribe(onChange)];
  const poller: Poller = {
    restart() {
      if (!mayRun()) return;
      generation += 1;
      wait(delay());
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      generation += 1;
      cancel();
      for (const off of offs) off?.();
      offOwner?.();
    },
  };
  const offOwner = signals.owner?.onDispose(() => poller.dispose());

  if (mayRun()) {
    const first = policy.first ?? "later";
    if (first === "now") tick();
    else wait(first === "later" ? delay() : first);
  }
  return poller;
}

// Keeps a poller running while `enabled` and mounted. The run and a schedule function are read at each use, so they
// may change between renders; `signedIn` may be the current value instead of a signal.
export function usePoller(
  enabled: boolean,
  policy: PollerPolicy,
  run: () => unknown,
  signals: { visible?: Signal; signedIn?: Signal | boolean } = {},
): void {
  const latest = useRef({ run, every: policy.every });
  latest.current = { run, every: policy.every };
  const [signedInValue] = useState(() => valueSignal(signals.signedIn === true));
  const signedIn = typeof signals.signedIn === "boolean" ? signedInValue : signals.signedIn;
  useEffect(() => {
    if (typeof signals.signedIn === "boolean") signedInValue.set(signals.signedIn);
  }, [signals.signedIn, signedInValue]);

  const fixed = typeof policy.every === "number" ? policy.every : null;
  const { first, from, whileHidden, whileSignedOut, onShown, onSignedIn } = policy;
  const { visible } = signals;
  useEffect(() => {
    if (!enabled) return;
    const every = fixed ?? (() => (latest.current.every as () => number)());
    const poller = createPoller(
      { every, first, from, whileHidden, whileSignedOut, onShown, onSignedIn },
      () => latest.current.run(),
      { visible, signedIn },
    );
    return () => poller.dispose();
  }, [enabled, fixed, first, from, whileHidden, whileSignedOut, onShown, onSignedIn, visible, signedIn]);
}
