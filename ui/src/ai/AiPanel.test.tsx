import { act, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EventBusProvider } from "../core/EventBusProvider";
import { createEventBus, type EventBus } from "../core/eventBus";
import { ServicesProvider } from "../core/servicesContext";
import { click, render } from "../testing/render";
import { localDay, type AiCompletion, type AiStreamCallbacks } from "./aiClient";
import { AiPanel, type AiPanelProps } from "./AiPanel";
import { disclaimerKey } from "./AiDisclaimerGate";
import type { AnomalyFeed, BriefingFeed } from "./feedPorts";
import type { AiChatApi } from "./chatStore";

import { recordingAnalytics } from "../testing/analytics";
import { AiApiError, type AiApi } from "./aiClient";

function chatApi() {
  const calls: { cb: AiStreamCallbacks; resolve: (c: AiCompletion) => void; reject: (e: unknown) => void }[] = [];
  const api: AiChatApi = {
    fetchHistory: vi.fn(async () => ({ messages: [], has_more: false })),
    stream: vi.fn(
      (_t, _b, _d, _s, cb, signal) =>
        new Promise<AiCompletion>((resolve, reject) => {
          calls.push({ cb, resolve, reject });
          signal.addEventListener("abort", () => reject(new DOMException("a", "AbortError")));
        }),
    ),
    collect: vi.fn(async () => []),
    now: () => Date.now(),
    monotonic: () => performance.now(),
  };
  return { api, calls };
}

const baseProps = (api: AiChatApi, extra: Partial<AiPanelProps> = {}): AiPanelProps => ({
  userId: "u 1",
  authenticated: true,
  hasWatchlist: true,
  stockReferences: [],
  prefill: null,
  anomaliesActive: true,
  onPrefillConsumed: vi.fn(),
  onRequireLogin: vi.fn(),
  chatApi: api,
  ...extra,
});

// A feed holding a state that the test sets.
function feed<S extends object>(state: S) {
  const listeners = new Set<() => void>();
  return {
    subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)),
    getState: () => state,
    set(next: Partial<S>) {
      state = { ...state, ...next };
      for (const l of [...listeners]) l();
    },
    markRead: vi.fn(async () => undefined),
    loadMore: vi.fn(async () => undefined),
  };
}
// The two feeds, the disclaimer's route and analytics.
const feeds = () => ({
  briefings: feed<ReturnType<BriefingFeed["getState"]>>({ briefings: [], loading: false }),
  anomalies: feed<ReturnType<AnomalyFeed["getState"]>>({
    alerts: [],
    loading: false,
    loadingMore: false,
    hasMore: false,
  }),
  ai: { ackDisclaimer: vi.fn(async () => ({})) } as unknown as AiApi & { ackDisclaimer: ReturnType<typeof vi.fn> },
  analytics: recordingAnalytics(),
});

// The panel under a bus and the two feeds (empty unless given).
function Host({
  bus,
  services = feeds(),
  children,
}: {
  bus: EventBus;
  services?: ReturnType<typeof feeds>;
  children?: ReactNode;
}) {
  return (
    <ServicesProvider services={services}>
      <EventBusProvider bus={bus}>{children}</EventBusProvider>
    </ServicesProvider>
  );
}

const byText = (root: Element, text: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;

async function typeInto(el: HTMLTextAreaElement, v: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(el, v);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const enter = (el: Element) =>
  act(async () => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("AiPanel", () => {
  it("asks for the disclaimer once per user and remembers the acknowledgement", async () => {
    const { api } = chatApi();
    const services = feeds();
    const r = await render(
      <Host bus={createEventBus()} services={services}>
        <AiPanel {...baseProps(api)} />
      </Host>,
    );
    expect(r.container.querySelector('[role="dialog"]')?.textContent).toContain("使用前请知悉");
    await click(byText(r.container, "我知道了")!);
    expect(services.ai.ackDisclaimer).toHaveBeenCalledTimes(1);
    expect(window.localStorage.getItem(disclaimerKey("u 1"))).toBe("1");
    expect(disclaimerKey("u 1")).toBe("tidewell_ai_disclaimer_ack_v1:u%201");
    expect(r.container.querySelector('[role="dialog"]')).toBeNull();
  });

  it("streams an answer with a cursor, completes it, publishes the completion and offers the toolbar", async () => {
    window.localStorage.setItem(disclaimerKey("u 1"), "1");
    const { api, calls } = chatApi();
    const bus = createEventBus();
    const completed = vi.fn();
    bus.subscribe("ai.query-completed", completed);
    const services = feeds();
    const r = await render(
      <Host bus={bus} services={services}>
        <AiPanel {...baseProps(api)} />
      </Host>,
    );
    await act(async () => {});
    expect(r.container.querySelector(".ai-welcome h2")?.textContent).toBe("我是Tidemark AI");
    const box = r.container.querySelector("textarea")!;
    expect(box.placeholder).toBe("尽管问…");
    expect(box.maxLength).toBe(200);
    await typeInto(box, " 茅台如何 ");
    await enter(box);
    expect(services.analytics.tracked).toContainEqual(["ai_query", { source: "free_input" }]);
    expect(box.value).toBe("");
    expect(r.container.textContent).toContain("正在为您准备精确的信息…");
    expect(byText(r.container, "停止生成")).toBeDefined();
    await act(async () => calls[0].cb.onDelta?.("一半"));
    expect(r.container.querySelector(".ai-cursor")).not.toBeNull();
    await act(async () => {
      calls[0].cb.onComplete?.({
        done: true,
        id: 12,
        status: "done",
        content: "全部答案\n来源\n- https://a.example/x",
      });
      calls[0].resolve({ done: true, id: 12, status: "done", content: "" });
    });
    expect(r.container.querySelector(".ai-cursor")).toBeNull();
    expect(r.container.textContent).toContain("全部答案");
    expect(byText(r.container, "来源(1)")).toBeDefined();
    expect(r.container.textContent).toContain(
      "内容由 AI 生成,仅为公开市场信息的整理与展示,不构成任何投资建议。市场有风险,投资需谨慎。",
    );
    expect(completed).toHaveBeenCalledWith({ queryId: "12", latencyMs: expect.any(Number) });
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    await click(byText(r.container, "复制回答")!);
    expect(writeText).toHaveBeenCalledWith("全部答案\n\n来源\n- a.example: https://a.example/x");
    expect(byText(r.container, "已复制")).toBeDefined();
    await act(async () => vi.advanceTimersByTime(1200));
    expect(byText(r.container, "复制回答")).toBeDefined();
  });

  it("stop shows 已停止; an error offers a retry that resends", async () => {
    window.localStorage.setItem(disclaimerKey("u 1"), "1");
    const { api, calls } = chatApi();
    const r = await render(
      <Host bus={createEventBus()}>
        <AiPanel {...baseProps(api)} />
      </Host>,
    );
    await act(async () => {});
    await click(byText(r.container, "↳ 早盘速览")!);
    await act(async () => calls[0].cb.onDelta?.("部分"));
    await click(byText(r.container, "停止生成")!);
    expect(r.container.textContent).toContain("已停止");
    expect(r.container.textContent).toContain("部分");
    await click(byText(r.container, "↳ 早盘速览") ?? byText(r.container, "发送")!);
    const box = r.container.querySelector("textarea")!;
    await typeInto(box, "再问");
    await enter(box);
    await act(async () => calls.at(-1)!.reject(new Error("boom")));
    await click(byText(r.container, "生成失败 · 点击重试")!);
    expect(vi.mocked(api.stream).mock.calls.at(-1)![0]).toBe("再问");
  });

  it("a failure whose reply carries the backend's message shows it beside the retry; others only the retry", async () => {
    window.localStorage.setItem(disclaimerKey("u 1"), "1");
    const { api, calls } = chatApi();
    const r = await render(
      <Host bus={createEventBus()}>
        <AiPanel {...baseProps(api)} />
      </Host>,
    );
    await act(async () => {});
    const box = r.container.querySelector("textarea")!;
    await typeInto(box, "第一问");
    await enter(box);
    await act(async () =>
      calls[0].reject(new AiApiError("AI_NOT_CONFIGURED", "AI 服务未配置", 200, null, "AI 服务未配置")),
    );
    const failure = () =>
      Array.from(r.container.querySelectorAll(".ai-failure"), (e) => [
        e.querySelector(".ai-failure-reason")?.textContent ?? null,
        e.querySelector(".ai-retry")?.textContent,
      ]);
    expect(failure()).toEqual([["AI 服务未配置", "生成失败 · 点击重试"]]);
    await typeInto(box, "第二问");
    await enter(box);
    await act(async () => calls[1].reject(new AiApiError("AI_INCOMPLETE_STREAM", "生成意外中断，请重试", 200)));
    expect(failure()).toEqual([
      ["AI 服务未配置", "生成失败 · 点击重试"],
      [null, "生成失败 · 点击重试"],
    ]);
  });

  it("shows what its feeds hold as they change, and marks read through them", async () => {
    window.localStorage.setItem(disclaimerKey("u 1"), "1");
    const { api } = chatApi();
    const services = feeds();
    const r = await render(
      <Host bus={createEventBus()} services={services}>
        <AiPanel {...baseProps(api)} />
      </Host>,
    );
    await act(async () => {});
    expect([r.container.querySelector(".ai-briefing-card"), r.container.querySelector(".ai-anomaly-panel")]).toEqual([
      null,
      null,
    ]);

    const day = localDay(Date.now());
    await act(async () =>
      services.briefings.set({ briefings: [{ day, slot: "am", title: "早盘标题", unread: true }] }),
    );
    expect(r.container.querySelector(".ai-briefing-card h3")?.textContent).toBe("早盘标题");
    expect(services.briefings.markRead).toHaveBeenCalledWith(day, "am");
    await act(async () => services.briefings.set({ loading: true }));
    expect(r.container.querySelector(".ai-briefing-card")).toBeNull();

    const notice = {
      id: 7,
      code: "600519",
      type: "limit_up",
      summary: "涨停了",
      unread: true,
      read_at: null,
      created_at: "2026-12-16T01:05:00Z",
    };
    await act(async () => services.anomalies.set({ alerts: [notice], hasMore: true }));
    expect(r.container.querySelector(".ai-anomaly-head")?.textContent).toContain("涨停了");
    await click(r.container.querySelector(".ai-anomaly-head"));
    expect(services.anomalies.markRead).toHaveBeenCalledWith([7]);
    await click(byText(r.container, "加载更多历史")!);
    expect(services.anomalies.loadMore).toHaveBeenCalledTimes(1);
  });

  it("signed out: the composer gate and quick questions ask to sign in", async () => {
    const { api } = chatApi();
    const p = baseProps(api, { userId: null, authenticated: false });
    const r = await render(
      <Host bus={createEventBus()}>
        <AiPanel {...p} />
      </Host>,
    );
    const box = r.container.querySelector("textarea")!;
    expect([box.disabled, box.placeholder]).toEqual([true, "登录后可使用 AI 助手"]);
    await click(byText(r.container, "登录后使用 AI 助手")!);
    await click(byText(r.container, "↳ 名词解释")!);
    expect(p.onRequireLogin).toHaveBeenCalledTimes(2);
    expect(api.fetchHistory).not.toHaveBeenCalled();
  });

  it("takes a prefill on the next tick and focuses on the one after", async () => {
    window.localStorage.setItem(disclaimerKey("u 1"), "1");
    vi.useFakeTimers();
    const { api } = chatApi();
    const p = baseProps(api);
    const r = await render(
      <Host bus={createEventBus()}>
        <AiPanel {...p} />
      </Host>,
    );
    const bus = createEventBus();
    const consumed = vi.fn(
      () =>
        void r.rerender(
          <Host bus={bus}>
            <AiPanel {...p} prefill={null} />
          </Host>,
        ),
    );
    await r.rerender(
      <Host bus={bus}>
        <AiPanel {...p} onPrefillConsumed={consumed} prefill={{ id: 1, text: "贵州茅台(600519) 最近表现如何?" }} />
      </Host>,
    );
    const box = r.container.querySelector("textarea")!;
    expect(box.value).toBe("");
    await act(async () => void vi.runOnlyPendingTimers());
    expect(box.value).toBe("贵州茅台(600519) 最近表现如何?");
    expect(consumed).toHaveBeenCalledTimes(1);
    expect(document.activeElement).not.toBe(box);
    await act(async () => void vi.runOnlyPendingTimers());
    expect(document.activeElement).toBe(box);
    expect(box.selectionStart).toBe(box.value.length);
  });
});
