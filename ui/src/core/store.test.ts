import { describe, expect, it } from "vitest";
import { Store } from "./store";

class Counter extends Store<{ n: number; label: string }> {
  constructor() {
    super({ n: 0, label: "a" });
  }
  bump = () => this.patch({ n: this.state.n + 1 });
  reset = () => this.put({ n: 0, label: "reset" });
}

describe("Store", () => {
  it("tells each listener of every change with the new state; an unsubscribed one, and one removed during a change, no more", () => {
    const s = new Counter();
    const seen: string[] = [];
    const offA = s.subscribe(() => seen.push(`a${s.getState().n}`));
    // A listener that unsubscribes another while being told still lets that one hear the change under way.
    const offB = s.subscribe(() => {
      seen.push(`b${s.getState().n}`);
      offA();
    });
    const before = s.getState();
    s.bump();
    expect(seen).toEqual(["a1", "b1"]);
    expect(before).toEqual({ n: 0, label: "a" });
    expect(s.getState()).toEqual({ n: 1, label: "a" });
    s.reset();
    expect(seen).toEqual(["a1", "b1", "b0"]);
    offB();
    s.bump();
    expect(seen).toHaveLength(3);
  });

  it("hands out the same functions every time, for the hook's subscription", () => {
    const s = new Counter();
    const { getState, subscribe } = s;
    s.bump();
    expect([getState, subscribe]).toEqual([s.getState, s.subscribe]);
    expect(getState()).toBe(s.getState());
  });
});
