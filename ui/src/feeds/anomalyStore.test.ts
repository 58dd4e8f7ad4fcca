import { afterEach, describe, expect, it, vi } from "vitest";
import type { AnomalyAlert, AnomalyApi, AnomalyPage } from "./anomalies";
import { AnomalyStore } from "./anomalyStore";

const alert = (id: number, unread = true): AnomalyAlert => ({
  id,
  code: "sz000001",
  summary: `异动${id}`,
  unread,
  read_at: null,
});
const page = (alerts: AnomalyAlert[], more = false): AnomalyPage => ({
  alerts,
  has_more: more,
  next_before: more ? "c" : null,
  since_day: null,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

function setup() {
  const replies: ((p: AnomalyPage) => void)[] = [];
  const notes: string[] = [];
  const api: AnomalyApi = {
    fetch: () => new Promise((resolve) => replies.push(resolve)),
    markRead: async () => undefined,
    notify: async (p, isCurrent) => void (isCurrent() && notes.push(p.body)),
    now: () => 0,
  };
  const store = new AnomalyStore(api);
  const options = { enabled: true, identityKey: "u1" as string | null, historyDays: 30, notificationsEnabled: true };
  store.configure(options);
  return { store, replies, notes, options };
}

afterEach(() => vi.useRealTimers());

describe("anomaly store", () => {
  it.each([
    ["a changed identity", (s: ReturnType<typeof setup>) => s.store.configure({ ...s.options, identityKey: "u2" })],
    ["a read mark", (s: ReturnType<typeof setup>) => void s.store.markRead([1])],
    ["a newer reload", (s: ReturnType<typeof setup>) => void s.store.reload()],
  ])("drops a reload's page after %s", async (_name, act) => {
    const s = setup();
    void s.store.reload();
    act(s);
    s.replies[0](page([alert(7)]));
    await settle();
    expect(s.store.getState().alerts.map((a) => a.id)).not.toContain(7);
  });

  it("the first page of an identity notifies nothing; later unread notices once; a paged list keeps its older pages", async () => {
    const s = setup();
    s.store.loadFirst(true);
    s.replies[0](page([alert(2), alert(1)], true));
    await settle();
    void s.store.loadMore();
    s.replies[1](page([alert(0, false)]));
    await settle();
    void s.store.reload();
    s.replies[2](page([alert(3), alert(2)]));
    await settle();
    expect(s.store.getState().alerts.map((a) => a.id)).toEqual([3, 2, 1, 0]);
    expect(s.notes).toEqual(["异动3\n内容由 AI 生成，仅为公开市场信息的整理与展示，不构成投资建议。"]);
  });

  it("disabled, a reload empties the feed without asking", async () => {
    const s = setup();
    s.store.configure({ ...s.options, enabled: false });
    await s.store.reload();
    expect([s.store.getState().alerts, s.replies.length]).toEqual([[], 0]);
  });

  it("polls only while started and enabled; started again, the same identity's first load starts from an empty list", async () => {
    vi.useFakeTimers();
    const s = setup();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.replies).toHaveLength(0);
    s.store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.replies).toHaveLength(1);
    s.replies[0](page([alert(1)]));
    await vi.advanceTimersByTimeAsync(60_000);
    expect([s.replies.length, s.store.getState().alerts.length]).toEqual([2, 1]);
    s.replies[1](page([alert(1)]));

    s.store.stop();
    s.store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.replies).toHaveLength(3);
    expect(s.store.getState()).toMatchObject({ alerts: [], loading: true });
    s.store.configure({ ...s.options, enabled: false });
    expect(s.store.getState()).toMatchObject({ alerts: [], loading: false });
    await vi.advanceTimersByTimeAsync(180_000);
    expect(s.replies).toHaveLength(3);
    s.store.configure(s.options);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.replies).toHaveLength(4);
    s.store.stop();
    await vi.advanceTimersByTimeAsync(180_000);
    expect(s.replies).toHaveLength(4);
  });
});
