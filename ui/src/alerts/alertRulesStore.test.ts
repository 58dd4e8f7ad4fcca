import { describe, expect, it, vi } from "vitest";
import { createEventBus } from "../core/eventBus";
import { MemoryStorage } from "../testing/memoryStorage";
import { AlertRulesStore, type AlertRulesApi } from "./alertRulesStore";
import { readTriggersKey } from "./rules";
import type { AlertRule } from "./types";

const rule = (id: string, user: string, over: Partial<AlertRule> = {}): AlertRule => ({
  id,
  user_id: user,
  code: "600519",
  condition: "above",
  target_price: 10,
  status: "enabled",
  triggered_at: null,
  triggered_price: null,
  note: null,
  created_at: "2026-03-01T00:00:00Z",
  updated_at: "2026-03-01T00:00:00Z",
  ...over,
});

function setup() {
  const bus = createEventBus();
  const storage = new MemoryStorage();
  const replies: ((rules: AlertRule[]) => void)[] = [];
  const api: AlertRulesApi = {
    fetch: () => new Promise((resolve) => replies.push(resolve)),
    create: async (body) => rule("new", "u1", { code: body.code }),
    update: async (id) => rule(id, "u1"),
    remove: async () => undefined,
    reEnable: async (id) => rule(id, "u1"),
  };
  const later: (() => void)[] = [];
  const track = vi.fn();
  const reloadService = vi.fn(async () => undefined);
  const store = new AlertRulesStore(bus, {
    reloadService,
    track,
    storage: () => storage,
    api,
    later: (run) => (later.push(run), () => undefined),
  });
  store.start();
  const signIn = (id: string | null) => store.follow(id);
  const tick = async () => {
    for (const run of later.splice(0)) run();
    await Promise.resolve();
  };
  return { bus, storage, store, api, replies, signIn, tick, track, reloadService };
}

describe("alert rules store", () => {
  it("drops a list that arrives for the previous user and loads the new user's on the next tick", async () => {
    const s = setup();
    s.signIn("u1");
    expect(s.store.getState()).toMatchObject({ userId: "u1", loading: true, loaded: false, rules: [] });
    await s.tick();
    s.signIn("u2");
    s.replies[0]([rule("a", "u1")]);
    await s.tick();
    expect(s.store.getState()).toMatchObject({ userId: "u2", loaded: false, rules: [] });
    s.replies[1]([rule("b", "u2"), rule("c", "u1")]);
    await new Promise((r) => setTimeout(r, 0));
    expect(s.store.getState()).toMatchObject({ userId: "u2", loaded: true, loading: false });
    expect(s.store.getState().rules.map((r) => r.id)).toEqual(["b"]);
  });

  it("reloads on the bus's alert events until stopped", async () => {
    const s = setup();
    s.signIn("u1");
    await s.tick();
    s.bus.publish("alert.triggered", {
      ruleId: "a",
      code: "600519",
      condition: "above",
      target_price: 10,
      actualPrice: 10.5,
    });
    s.bus.publish("alert.re-enabled", { ruleId: "a" });
    s.bus.publish("alert.created", { ruleId: "b", code: "600519", condition: "above", target_price: 11 });
    s.bus.publish("market.quote-updated", { codes: [], quotes: [] });
    expect(s.replies).toHaveLength(4);
    s.store.stop();
    s.bus.publish("alert.re-enabled", { ruleId: "a" });
    expect(s.replies).toHaveLength(4);
  });

  it("a triggered rule is unread until the list is seen, once per firing, and stays seen for that user", async () => {
    const s = setup();
    s.signIn("u1");
    await s.tick();
    const fired = rule("a", "u1", { status: "triggered", triggered_at: "2026-03-04T02:00:00Z" });
    s.replies[0]([fired, rule("b", "u1")]);
    await new Promise((r) => setTimeout(r, 0));
    expect(s.store.getState().hasUnreadTriggered).toBe(true);
    s.store.markTriggeredRead();
    s.store.markTriggeredRead();
    expect(s.store.getState().hasUnreadTriggered).toBe(false);
    expect(s.track.mock.calls).toEqual([["alert_trigger_view", { code: "600519" }]]);
    expect(JSON.parse(s.storage.getItem(readTriggersKey("u1"))!)).toEqual(["a:2026-03-04T02:00:00Z"]);
  });

  it("a change reloads the service, then the list; signed out a creation is refused", async () => {
    const s = setup();
    expect(await s.store.create({ code: "600519", condition: "above", target_price: 10, note: null })).toBeUndefined();
    expect(s.store.getState().error).toBe("请先登录");
    s.signIn("u1");
    await s.tick();
    s.replies[0]([]);
    const created = s.store.create({ code: "000001", condition: "below", target_price: 9, note: null });
    await new Promise((r) => setTimeout(r, 0));
    expect([s.reloadService.mock.calls.length, s.replies.length]).toEqual([1, 2]);
    s.replies[1]([rule("new", "u1", { code: "000001" })]);
    expect((await created)?.code).toBe("000001");
  });

  it.each([
    ["update", (st: AlertRulesStore, id: string) => st.update(id, { status: "disabled" })],
    ["remove", (st: AlertRulesStore, id: string) => st.remove(id)],
    ["reEnable", (st: AlertRulesStore, id: string) => st.reEnable(id)],
  ] as const)(
    "%s: a rule's change is pending until the list is read again; a second press meanwhile sends nothing",
    async (name, run) => {
      const s = setup();
      s.signIn("u1");
      await s.tick();
      s.replies[0]([rule("a", "u1"), rule("b", "u1")]);
      let release!: () => void;
      const held = new Promise<void>((resolve) => (release = resolve));
      const sent: string[] = [];
      const api = s.api as unknown as Record<string, (id: string) => Promise<unknown>>;
      const original = api[name];
      api[name] = async (id: string) => {
        sent.push(id);
        await held;
        return original(id);
      };
      const first = run(s.store, "a");
      const second = run(s.store, "a");
      const other = run(s.store, "b");
      expect(sent).toEqual(["a", "b"]);
      expect(s.store.getState().pending).toEqual(["a", "b"]);
      expect(await second).toBe(name === "remove" ? false : undefined);
      release();
      await new Promise((r) => setTimeout(r, 0));
      // Still pending while the list is read again after the change.
      expect(s.store.getState().pending).toEqual(["a", "b"]);
      for (const reply of s.replies.splice(1)) reply([rule("a", "u1"), rule("b", "u1")]);
      await Promise.all([first, other]);
      expect(s.store.getState()).toMatchObject({ pending: [], error: null });
      run(s.store, "a");
      expect(sent).toEqual(["a", "b", "a"]);
    },
  );
});
