// The interface's two clocks. Wall time (epoch milliseconds) says which trading session it is and stamps what is
// stored; it may be set back or forward at any moment. Monotonic time (milliseconds from an arbitrary origin, never
// set back) measures every duration within a run: pacing, breakers, debounces, freshness, retries and polling.
export interface Clock {
  now(): number;
  monotonic(): number;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  monotonic: () => performance.now(),
};

// The age of a stored wall-clock stamp; a stamp in the future of the wall clock (set back since) counts as ancient.
export const stampAge = (stamp: number, now: number): number => (stamp > now ? Infinity : now - stamp);
