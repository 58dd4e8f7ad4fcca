import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AiApiError } from "../ai/aiClient";
import type { TriggeredAlertBatch } from "../alerts/types";
import { createEventBus } from "../core/eventBus";
import { MemoryStorage } from "../testing/memoryStorage";
import { renderHook } from "../testing/render";
import type { AnomalyAlert, AnomalyApi } from "./anomalies";
import { AnomalyStore, anomalyNotification } from "./anomalyStore";
import { BriefingsStore } from "./briefingsStore";
import { useAnomalyAlerts } from "./useAnomalyAlerts";
import { useBriefings } from "./useBriefings";
import { AlertFactOutbox, outboxKey, type OutboxDeps } from "./outbox";
import { snapshotCodesText, useWatchlistSnapshot } from "./snapshot";

const batch = (key: string, userId = "u1"): TriggeredAlertBatch => ({
  userId,
  eventKey: key,
  items: [
    {
      ruleId: key,
      code: "600519",
      name: "n",
      market: "sh",
      condition: "above",
      targetPrice: 1,
      actualPrice: 2,
      createdAt: "c",
      triggeredAt: "t",
    },
  ],
});
const step = async (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("alert-fact outbox", () => {
  function outbox(post: OutboxDeps["post"], token = { current: "tok" as string | null }) {
    const storage = new MemoryStorage();
    const deps: OutboxDeps = {
      storage: () => storage,
      session: () => (token.current ? { userId: "u1", token: token.current } : null),
      currentToken: () => token.current,
      post,
    };
    return { box: new AlertFactOutbox(deps), storage, token, bus: createEventBus() };
  }

  it("queues a batch once, sends oldest first, publishes each reply and empties the stored list", async () => {
    const sent: string[] = [];
    const o = outbox(async (b) => (sent.push(b.eventKey), { message: { id: b.eventKey } }));
    const messages: unknown[] = [];
    o.bus.subscribe("ai.message-created", (p) => void messages.push(p));
    o.storage.setItem(
      outboxKey("u1"),
      JSON.stringify([batch("a"), batch("x", "u2"), { userId: "u1", eventKey: "", items: [1] }, batch("b")]),
    );
    await o.box.enqueue(batch("a"), o.bus);
    expect(sent).toEqual(["a", "b"]);
    expect(messages).toEqual([
      { userId: "u1", message: { id: "a" } },
      { userId: "u1", message: { id: "b" } },
    ]);
    expect(o.storage.getItem(outboxKey("u1"))).toBeNull();
  });

  it("drops refusals 400 and 409, keeps the rest first on other failures, and stops when the token changes", async () => {
    const answers: Record<string, () => Promise<{ message?: unknown }>> = {
      a: async () => Promise.reject(new AiApiError("BAD", "x", 400)),
      b: async () => Promise.reject(new AiApiError("DUP", "x", 409)),
      c: async () => Promise.reject(new AiApiError("DOWN", "x", 503)),
    };
    const o = outbox((bt) => answers[bt.eventKey]());
    o.storage.setItem(outboxKey("u1"), JSON.stringify([batch("a"), batch("b"), batch("c"), batch("d")]));
    await o.box.flush("u1", o.bus);
    expect(o.box.read("u1").map((b) => b.eventKey)).toEqual(["c", "d"]);
    expect(console.warn).toHaveBeenCalledWith("[ai] 丢弃无法核验的价格提醒事实", "a");
    expect(console.warn).toHaveBeenCalledWith("[ai] 价格提醒事实待网络恢复后重试", "c");

    let release!: () => void;
    answers.c = () => new Promise((r) => (release = () => r({ message: "m" })));
    const flushing = o.box.flush("u1", o.bus);
    expect(o.box.flush("u1", o.bus)).toBe(flushing);
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    o.token.current = "tok-2";
    release();
    await flushing;
    expect(o.box.read("u1").map((b) => b.eventKey)).toEqual(["c", "d"]);
  });

  it("keeps at most 500 batches, and a memory copy while storage cannot be written", async () => {
    const o = outbox(async () => Promise.reject(new AiApiError("DOWN", "x", 0)));
    o.token.current = null;
    o.box.write(
      "u1",
      Array.from({ length: 501 }, (_, i) => batch(`k${i}`)),
    );
    const kept = o.box.read("u1");
    expect([kept.length, kept[0].eventKey]).toEqual([500, "k1"]);
    o.storage.failing = true;
    await o.box.enqueue(batch("new"), o.bus);
    expect(o.box.read("u1").at(-1)!.eventKey).toBe("new");
    o.storage.failing = false;
    expect(JSON.parse(o.storage.getItem(outboxKey("u1"))!).at(-1).eventKey).toBe("k500");
    o.token.current = "tok";
    await o.box.flush("u1", o.bus);
    // The flush stopped at the first failure and wrote the memory copy out on its way.
    expect(o.box.read("u1").at(-1)!.eventKey).toBe("new");
  });
});

describe("anomaly feed", () => {
  const alert = (id: number, unread = true): AnomalyAlert => ({
    id,
    code: "sz000001",
    summary: `异动${id}`,
    unread,
    read_at: null,
  });
  it("the first load notifies nothing; a later poll sends one notification for the new unread ones", async () => {
    vi.useFakeTimers();
    let page = [alert(1), alert(2)];
    const notes: { title: string; body: string }[] = [];
    const api: AnomalyApi = {
      fetch: vi.fn(async () => ({ alerts: page, has_more: false, next_before: null, since_day: "2026-02-02" })),
      markRead: vi.fn(async () => undefined),
      notify: async (p, isCurrent) => void (isCurrent() && notes.push(p)),
      now: () => 0,
    };
    const opts = { enabled: true, active: false, identityKey: "u1", historyDays: 30, notificationsEnabled: true };
    const store = new AnomalyStore(api);
    const hook = await renderHook((o: typeof opts) => useAnomalyAlerts(o, store), opts);
    await step(0);
    expect([hook.result.current.alerts.length, notes.length, hook.result.current.hasUnread]).toEqual([2, 0, true]);
    page = [alert(5), alert(4), alert(3), alert(2, false), alert(1)];
    await step(60_000);
    expect(notes).toEqual([anomalyNotification([alert(5), alert(4), alert(3)])]);
    expect(notes[0]).toEqual({
      title: "Tidemark · SZ000001 异动",
      body: "异动5（另有 2 条）\n内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。",
      focusOnClick: false,
    });
    await act(async () => void (await hook.result.current.markRead([5, 5, -1, 2.5, "3"])));
    expect(api.markRead).toHaveBeenCalledWith([5]);
    expect(hook.result.current.alerts.find((a) => a.id === 5)!.unread).toBe(false);
    // With notifications off new notices are listed silently and count as seen.
    await hook.rerender({ ...opts, notificationsEnabled: false });
    page = [alert(6), ...page];
    await step(60_000);
    await hook.rerender({ ...opts, notificationsEnabled: true });
    await step(60_000);
    expect([notes.length, hook.result.current.alerts[0].id]).toEqual([1, 6]);
  });
});

describe("briefings", () => {
  it("fall back to yesterday's list when today has none", async () => {
    vi.useFakeTimers();
    const now = new Date(2026, 2, 4, 10, 0).getTime();
    const days: string[] = [];
    const api = {
      fetch: async (day: string) => (
        days.push(day),
        { briefings: day === "2026-03-03" ? [{ day, slot: "close", unread: true }] : [] }
      ),
      markRead: vi.fn(async () => undefined),
      now: () => now,
    };
    const store = new BriefingsStore(api);
    const hook = await renderHook((p: { active: boolean }) => useBriefings(p.active, "u1", store), { active: true });
    await step(0);
    expect(days).toEqual(["2026-03-04", "2026-03-03"]);
    expect([hook.result.current.briefings.length, hook.result.current.hasUnread]).toEqual([1, true]);
    await act(async () => hook.result.current.markRead("2026-03-03", "close"));
    expect(hook.result.current.hasUnread).toBe(false);
    await step(60_000);
    expect(days).toHaveLength(4);
    await hook.rerender({ active: false });
    await step(120_000);
    expect(days).toHaveLength(4);
  });
});

describe("watchlist snapshot", () => {
  it("codes: A shares only, with their market, the first 50", () => {
    expect(
      snapshotCodesText([
        { code: "600519" },
        { code: "00700" },
        { code: "AAPL" },
        { code: "000001" },
        { code: "430047" },
        { code: "920001" },
      ]),
    ).toBe("sh600519,sz000001,bj430047,bj920001");
    expect(
      snapshotCodesText(Array.from({ length: 60 }, (_, i) => ({ code: String(600000 + i) }))).split(","),
    ).toHaveLength(50);
  });

  it("pushes at once, later changes after 5 s, a failure again after 15 s, and the added flag on the next push only", async () => {
    vi.useFakeTimers();
    const puts: [string[], boolean, number][] = [];
    let fail = false;
    const put = async (codes: string[], added: boolean) => {
      puts.push([codes, added, Date.now()]);
      if (fail) throw new Error("down");
    };
    type P = { list: { code: string }[]; ready: boolean };
    const hook = await renderHook((p: P) => useWatchlistSnapshot(p.list, true, p.ready, "u1", put), {
      list: [{ code: "00700" }],
      ready: true,
    });
    const t0 = Date.now();
    expect(puts).toEqual([[[], false, t0]]);
    hook.result.current("600519");
    await hook.rerender({ list: [{ code: "600519" }, { code: "00700" }], ready: true });
    await step(4999);
    expect(puts).toHaveLength(1);
    fail = true;
    await step(1);
    expect(puts[1]).toEqual([["sh600519"], true, t0 + 5000]);
    fail = false;
    await step(15_000);
    expect(puts[2]).toEqual([["sh600519"], true, t0 + 20_000]);
    await hook.rerender({ list: [{ code: "000001" }], ready: true });
    await step(5000);
    expect(puts[3]).toEqual([["sz000001"], false, t0 + 25_000]);
  });
});
