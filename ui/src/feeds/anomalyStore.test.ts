import { describe, expect, it } from "vitest";
import type { AnomalyAlert, AnomalyApi, AnomalyPage } from "./anomalies";
import { AnomalyStore } from "./anomalyStore";

const alert = (id: number, unread = true): AnomalyAlert => ({ id, code: "sz000001", summary: `异动${id}`, unread, read_at: null });
const page = (alerts: AnomalyAlert[], more = false): AnomalyPage => ({ alerts, has_more: more, next_before: more ? "c" : null, since_day: null });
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
});
