import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { createEventBus } from "../core/eventBus";
import { renderHook } from "../testing/render";
import { AiApiError, type AiCompletion, type AiStreamCallbacks } from "./aiClient";
import { AiChatStore, type AiChatApi, type AiChatOptions } from "./chatStore";
import { useAiChat } from "./useAiChat";

const backend = (id: number, role = "assistant", content = `m${id}`) => ({
  id,
  role,
  content,
  status: "done",
  created_at: "2026-12-16T01:00:00Z",
});

function setup(opts: { history?: unknown[]; hasMore?: boolean; historyError?: unknown } = {}) {
  let callbacks: AiStreamCallbacks = {};
  const allCallbacks: AiStreamCallbacks[] = [];
  let settle: { resolve: (c: AiCompletion) => void; reject: (e: unknown) => void } | undefined;
  const signals: AbortSignal[] = [];
  const clock = { wall: 1_000, mono: 0 };
  const api: AiChatApi = {
    fetchHistory: vi.fn(async () => {
      if (opts.historyError) throw opts.historyError;
      return { messages: opts.history ?? [], has_more: opts.hasMore ?? false };
    }),
    stream: vi.fn((_t, _b, _d, _s, cb: AiStreamCallbacks, signal: AbortSignal) => {
      callbacks = cb;
      allCallbacks.push(cb);
      signals.push(signal);
      return new Promise<AiCompletion>((resolve, reject) => {
        settle = { resolve, reject };
        signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    }),
    collect: vi.fn(async () => []),
    now: () => clock.wall,
    monotonic: () => clock.mono,
  };
  const onRequireLogin = vi.fn();
  const onCompleted = vi.fn();
  const bus = createEventBus();
  const props: AiChatOptions = { enabled: true, userId: "u1", stockReferences: [], onRequireLogin, onCompleted };
  const store = new AiChatStore({ api, bus }, props);
  return {
    api,
    bus,
    props,
    clock,
    use: (options: AiChatOptions) => useAiChat(store, options),
    onRequireLogin,
    onCompleted,
    signals,
    allCallbacks,
    delta: (d: string) => act(async () => callbacks.onDelta?.(d)),
    complete: (c: AiCompletion) =>
      act(async () => {
        callbacks.onComplete?.(c);
        settle!.resolve(c);
      }),
    fail: (e: unknown) => act(async () => settle!.reject(e)),
  };
}

const flush = () => act(async () => {});

describe("useAiChat", () => {
  it("merges history pages and live messages by server id", async () => {
    const s = setup({ history: [backend(1, "user"), backend(2)], hasMore: true });
    const h = await renderHook(s.use, s.props);
    await flush();
    expect(h.result.current.messages.map((m) => m.id)).toEqual(["server-1", "server-2"]);
    expect(h.result.current.historyLoading).toBe(false);
    await act(async () => {
      s.bus.publish("ai.message-created", { userId: "u1", message: backend(2) });
      s.bus.publish("ai.message-created", { userId: "other", message: backend(3) });
      s.bus.publish("ai.message-created", { userId: "u1", message: backend(4) });
    });
    expect(h.result.current.messages.map((m) => m.id)).toEqual(["server-1", "server-2", "server-4"]);
    vi.mocked(s.api.fetchHistory).mockResolvedValueOnce({
      messages: [backend(0, "user"), backend(1, "user")],
      has_more: false,
    });
    await act(async () => h.result.current.loadEarlier());
    expect(vi.mocked(s.api.fetchHistory).mock.calls.at(-1)).toEqual([1, 20]);
    expect(h.result.current.messages.map((m) => m.id)).toEqual(["server-0", "server-1", "server-2", "server-4"]);
    expect(h.result.current.hasMore).toBe(false);
  });

  it("streams on non-empty deltas and replaces the text with the completion", async () => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    await flush();
    await act(async () => void h.result.current.send("  茅台怎么样  "));
    const last = () => h.result.current.messages.at(-1)!;
    expect(h.result.current.messages.map((m) => [m.role, m.status])).toEqual([
      ["user", "done"],
      ["assistant", "pending"],
    ]);
    expect(h.result.current.messages[0].content).toBe("茅台怎么样");
    expect(h.result.current.requestState).toBe("sending");
    await s.delta("");
    expect(h.result.current.requestState).toBe("sending");
    await s.delta("半");
    await s.delta("截");
    expect(h.result.current.requestState).toBe("streaming");
    expect(last()).toMatchObject({ content: "半截", status: "streaming" });
    await s.complete({ done: true, id: 9, status: "done", content: "完整" });
    expect(last()).toMatchObject({ content: "完整", status: "done", serverId: 9 });
    expect(h.result.current.requestState).toBe("idle");
    expect(s.onCompleted).toHaveBeenCalledWith("9", 0);
  });

  it("measures the answer's duration on monotonic time while the wall clock is set back", async () => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    await flush();
    await act(async () => void h.result.current.send("茅台怎么样"));
    s.clock.wall -= 3_600_000;
    s.clock.mono += 2_500;
    await s.complete({ done: true, id: 9, status: "done", content: "完整" });
    expect(s.onCompleted).toHaveBeenCalledWith("9", 2_500);
  });

  it("a blocked completion gets no card even when it parses", async () => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    await act(async () => void h.result.current.send("q"));
    const card = JSON.stringify({
      kind: "price_alert_fact",
      version: 1,
      eventKey: "a".repeat(64),
      occurredAt: "2026-12-16T01:00:00Z",
      items: [
        {
          ruleId: "r",
          code: "600519",
          name: "茅台",
          market: "sh",
          condition: "above",
          targetPrice: 1,
          actualPrice: 2,
          changePercent: null,
          createdAt: "2026-12-15T01:00:00Z",
          triggeredAt: "2026-12-16T01:00:00Z",
        },
      ],
    });
    await s.complete({ done: true, id: 3, status: "blocked", content: card });
    expect(h.result.current.messages.at(-1)).toMatchObject({ status: "blocked" });
    expect(h.result.current.messages.at(-1)!.structured).toBeUndefined();
  });

  it("a failure is an error that retries prompt, stock and briefing; a 401 asks to sign in", async () => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    const stock = { code: "600519", name: "贵州茅台", market: "sh" as const, instrumentType: "stock" as const };
    const briefing = { day: "2026-12-16", slot: "am" };
    await act(async () => void h.result.current.send("问问", briefing, stock));
    await s.delta("部分");
    await s.fail(new AiApiError("AI_X", "x", 401));
    const failed = h.result.current.messages.at(-1)!;
    expect(failed).toMatchObject({ status: "error", content: "", retryPrompt: "问问", retryStock: stock, briefing });
    expect(s.onRequireLogin).toHaveBeenCalledTimes(1);
    expect(h.result.current.requestState).toBe("idle");
    await act(async () => h.result.current.retry(failed));
    expect(vi.mocked(s.api.stream).mock.calls.at(-1)!.slice(0, 4)).toEqual(["问问", briefing, [], stock]);
    expect(h.result.current.messages).toHaveLength(4);
  });

  it.each([
    [
      "a reply that carries the backend's message keeps it",
      new AiApiError("AI_RATE_LIMITED", "提问太频繁，请稍后再试", 429, null, "提问太频繁，请稍后再试"),
      "提问太频繁，请稍后再试",
    ],
    [
      "a failure the client names has none",
      new AiApiError("AI_INCOMPLETE_STREAM", "生成意外中断，请重试", 200),
      undefined,
    ],
    ["a thrown error has none", new Error("boom"), undefined],
  ])("the failed answer: %s", async (_name, error, said) => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    await act(async () => void h.result.current.send("问问"));
    await s.fail(error);
    const failed = h.result.current.messages.at(-1)!;
    expect(failed).toMatchObject({ status: "error", content: "" });
    expect(failed.failure).toBe(said);
    // A retry that fails without a message shows none.
    if (said) {
      await act(async () => h.result.current.retry(failed));
      await s.fail(new Error("boom"));
      expect(h.result.current.messages.at(-1)!.failure).toBeUndefined();
    }
  });

  it("stop keeps the text, and a stale completion leaves the newer answer alone", async () => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    await act(async () => void h.result.current.send("第一"));
    await s.delta("一半");
    await act(async () => h.result.current.stop());
    expect(h.result.current.messages.at(-1)).toMatchObject({ content: "一半", status: "stopped" });
    expect(h.result.current.requestState).toBe("idle");
    expect(s.signals[0].aborted).toBe(true);
    await act(async () => void h.result.current.send("第二"));
    await act(async () => s.allCallbacks[0].onComplete?.({ done: true, id: 1, status: "done", content: "旧的" }));
    await act(async () => s.allCallbacks[0].onDelta?.("旧"));
    expect(h.result.current.messages.at(-1)).toMatchObject({ status: "pending", content: "" });
    expect(h.result.current.requestState).toBe("sending");
    expect(h.result.current.messages.at(-3)).toMatchObject({ status: "stopped" });
  });

  it("ignores blank, 201-character and concurrent questions; signed out asks to sign in", async () => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    await act(async () => {
      void h.result.current.send("   ");
      void h.result.current.send("字".repeat(201));
    });
    expect(h.result.current.messages).toEqual([]);
    await act(async () => {
      void h.result.current.send("一");
      void h.result.current.send("二");
    });
    expect(s.api.stream).toHaveBeenCalledTimes(1);
    await h.rerender({ ...s.props, enabled: false });
    await act(async () => void h.result.current.send("三"));
    expect(s.onRequireLogin).toHaveBeenCalledTimes(1);
  });

  it("unmount aborts the answer in flight", async () => {
    const s = setup();
    const h = await renderHook(s.use, s.props);
    await act(async () => void h.result.current.send("q"));
    await h.unmount();
    expect(s.signals[0].aborted).toBe(true);
  });

  it("loadEarlier with only local messages ends the history; a 401 on history asks to sign in", async () => {
    const s = setup({ hasMore: true });
    const h = await renderHook(s.use, s.props);
    await flush();
    await act(async () => void h.result.current.send("q"));
    await act(async () => h.result.current.loadEarlier());
    expect(h.result.current.hasMore).toBe(false);
    expect(s.api.fetchHistory).toHaveBeenCalledTimes(1);
    const t = setup({ historyError: new AiApiError("AUTH", "x", 401) });
    await renderHook(t.use, t.props);
    await flush();
    expect(t.onRequireLogin).toHaveBeenCalledTimes(1);
  });
});
