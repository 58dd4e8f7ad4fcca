import { afterEach, describe, expect, it, vi } from "vitest";
import { createEventBus, createSilentEventBus } from "./eventBus";

afterEach(() => vi.restoreAllMocks());

// The mechanics with any event name; the app's own map is checked in events.test.ts.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- handlers of these tests take payloads of their own types
type AnyEvents = Record<string, any>;

describe("event bus", () => {
  it("calls handlers in subscription order and keeps one entry per handler", () => {
    const bus = createEventBus<AnyEvents>();
    const seen: string[] = [];
    const a = (p: unknown) => void seen.push(`a${p}`);
    bus.subscribe("x.y", a);
    bus.subscribe("x.y", a);
    bus.subscribe("x.y", (p) => void seen.push(`b${p}`));
    bus.publish("x.y", 1);
    expect(seen).toEqual(["a1", "b1"]);
    expect(bus.subscriberCount("x.y")).toBe(2);
  });

  it("never lets a failing handler reach the publisher or stop the others", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const bus = createEventBus<AnyEvents>();
    const seen: number[] = [];
    bus.subscribe("e", () => {
      throw new Error("boom");
    });
    bus.subscribe("e", () => Promise.reject("late"));
    bus.subscribe("e", (p: number) => void seen.push(p));
    expect(() => bus.publish("e", 7)).not.toThrow();
    expect(seen).toEqual([7]);
    await Promise.resolve();
    await Promise.resolve();
    expect(warn.mock.calls).toEqual([
      ['[event-bus] sync handler for "e" threw:', new Error("boom")],
      ['[event-bus] async handler for "e" rejected:', "late"],
    ]);
  });

  it("takes a snapshot of the handlers at publish time", () => {
    const bus = createEventBus<AnyEvents>();
    const seen: string[] = [];
    let offB = () => {};
    bus.subscribe("e", () => {
      seen.push("a");
      offB();
      bus.subscribe("e", () => void seen.push("late"));
    });
    offB = bus.subscribe("e", () => void seen.push("b"));
    bus.publish("e", null);
    expect(seen).toEqual(["a", "b"]);
    seen.length = 0;
    bus.publish("e", null);
    expect(seen).toEqual(["a", "late"]);
  });

  it("forgets an event whose last handler left; unsubscribing twice or after clear does nothing", () => {
    const bus = createEventBus<AnyEvents>();
    const off = bus.subscribe("e", () => undefined);
    off();
    off();
    expect(bus.subscriberCount("e")).toBe(0);
    const keep = vi.fn();
    const stale = bus.subscribe("e", () => undefined);
    bus.clear();
    bus.subscribe("e", keep);
    stale();
    bus.publish("e", 1);
    expect(keep).toHaveBeenCalledTimes(1);
    expect(bus.subscriberCount("e")).toBe(1);
  });

  it("once runs for the next event only, reports its failure as rejected, and can be cancelled", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const bus = createEventBus<AnyEvents>();
    const handler = vi.fn(() => {
      throw new Error("once failed");
    });
    bus.once("e", handler);
    bus.publish("e", 1);
    bus.publish("e", 2);
    await new Promise((r) => setTimeout(r, 0));
    expect(handler).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[event-bus] async handler for "e" rejected:', new Error("once failed"));
    const cancelled = vi.fn();
    bus.once("e", cancelled)();
    bus.publish("e", 3);
    expect(cancelled).not.toHaveBeenCalled();
    expect(bus.subscriberCount("e")).toBe(0);
  });

  it("the silent bus does nothing", () => {
    const bus = createSilentEventBus<AnyEvents>();
    const h = vi.fn();
    bus.subscribe("e", h)();
    bus.publish("e", 1);
    expect(h).not.toHaveBeenCalled();
    expect(bus.subscriberCount("e")).toBe(0);
  });
});
