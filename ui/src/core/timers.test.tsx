import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StrictMode } from "react";
import { render, renderHook } from "../testing/render";
import { createTimerSet, debounce, useDebounced, useTimers, type TimerSet } from "./timers";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("timer set", () => {
  it("runs timeouts and intervals until cancelled; disposing cancels the rest and starts nothing later", async () => {
    const timers = createTimerSet();
    const seen: string[] = [];
    const cancelA = timers.timeout(() => seen.push("a"), 100);
    timers.timeout(() => seen.push("b"), 200);
    timers.timeout(() => seen.push("gone"), 150)();
    let ticks = 0;
    const stopTick = timers.interval(() => seen.push(`tick${++ticks}`), 120);
    let slept = false;
    void timers.sleep(500).then(() => (slept = true));
    void timers.sleep(50).then(() => seen.push("slept"));
    const disposed = vi.fn();
    timers.onDispose(disposed);
    timers.onDispose(() => seen.push("forgotten"))();
    await vi.advanceTimersByTimeAsync(250);
    cancelA();
    stopTick();
    stopTick();
    await vi.advanceTimersByTimeAsync(100);
    expect(seen).toEqual(["slept", "a", "tick1", "b", "tick2"]);
    timers.interval(() => seen.push("again"), 10);
    timers.dispose();
    timers.dispose();
    expect([timers.disposed, disposed.mock.calls.length, vi.getTimerCount()]).toEqual([true, 1, 0]);
    timers.timeout(() => seen.push("late"), 1);
    timers.interval(() => seen.push("late"), 1);
    const afterwards = vi.fn();
    timers.onDispose(afterwards);
    await vi.advanceTimersByTimeAsync(1000);
    expect([seen.length, slept, vi.getTimerCount(), afterwards.mock.calls.length]).toEqual([5, false, 0, 1]);
  });

  it("useTimers disposes on unmount, and a strict-mode remount gets a live set", async () => {
    let timers!: TimerSet;
    const fired = vi.fn();
    function Probe() {
      timers = useTimers();
      return null;
    }
    const r = await render(
      <StrictMode>
        <Probe />
      </StrictMode>,
    );
    timers.timeout(fired, 100);
    vi.advanceTimersByTime(100);
    expect([fired.mock.calls.length, timers.disposed]).toEqual([1, false]);
    timers.timeout(fired, 100);
    await r.unmount();
    vi.advanceTimersByTime(100);
    expect([fired.mock.calls.length, timers.disposed, vi.getTimerCount()]).toEqual([1, true, 0]);
  });
});

describe("debounce", () => {
  it("calls once with the latest arguments after a quiet spell; flush runs it now, cancel drops it", () => {
    const fn = vi.fn();
    const d = debounce(fn, 100);
    d(1);
    vi.advanceTimersByTime(60);
    d(2);
    vi.advanceTimersByTime(99);
    expect([fn.mock.calls, d.pending]).toEqual([[], true]);
    vi.advanceTimersByTime(1);
    expect([fn.mock.calls, d.pending]).toEqual([[[2]], false]);

    d(3);
    d.flush();
    d.flush();
    vi.advanceTimersByTime(200);
    expect(fn.mock.calls).toEqual([[2], [3]]);

    d(4);
    d.cancel();
    d.flush();
    vi.advanceTimersByTime(200);
    expect([fn.mock.calls, d.pending]).toEqual([[[2], [3]], false]);
  });

  it("useDebounced calls the latest callback and drops a pending call on unmount", async () => {
    const seen: string[] = [];
    const hook = await renderHook(({ label }: { label: string }) => useDebounced(() => void seen.push(label), 100), {
      label: "a",
    });
    const first = hook.result.current;
    first();
    await hook.rerender({ label: "b" });
    expect(hook.result.current).toBe(first);
    vi.advanceTimersByTime(100);
    hook.result.current();
    await hook.unmount();
    vi.advanceTimersByTime(100);
    expect(seen).toEqual(["b"]);
  });
});
