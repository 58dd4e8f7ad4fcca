import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus, type EventBus } from "../core/eventBus";
import type { QuotesUpdated } from "../core/events";
import { AlertService, eventKeyOf, marketOfQuote } from "./AlertService";
import { normalizeAlertRule } from "./rules";
import type { AlertRule, NotificationPayload, TriggeredAlertBatch } from "./types";

// Wednesday 2026-03-04 10:00 Beijing.
const WED_10 = Date.parse("2026-03-04T10:00:00+08:00");
const rule = (
  id: string,
  code: string,
  condition: string,
  target: number,
  extra: Record<string, unknown> = {},
): AlertRule =>
  normalizeAlertRule({
    id,
    user_id: "u1",
    code,
    condition,
    target_price: target,
    status: "enabled",
    created_at: "2026-03-01T00:00:00Z",
    ...extra,
  });
const quote = (code: string, price: number | null, extra: Record<string, unknown> = {}) => ({
  market: "sz",
  code,
  name: `名${code}`,
  price,
  changePercent: 1.5,
  ...extra,
});

function setup(rules: AlertRule[], options: { claim?: (id: string) => Promise<number>; now?: number } = {}) {
  const bus: EventBus = createEventBus();
  let now = options.now ?? WED_10;
  const sent: NotificationPayload[] = [];
  const claims: [string, { price: number; triggered_at: string }][] = [];
  const events: [string, unknown][] = [];
  for (const e of ["alert.triggered", "alert.triggered-batch"] as const)
    bus.subscribe(e, (p) => void events.push([e, p]));
  const service = new AlertService({
    bus,
    now: () => now,
    fetchEnabledRules: async () => rules,
    claim: async (id, body) => {
      claims.push([id, body]);
      return options.claim ? options.claim(id) : 1;
    },
    sendNotification: async (p, isCurrent) => {
      if (isCurrent()) sent.push(p);
    },
  });
  const publish = async (quotes: unknown[]) => {
    if (service.getLastEvaluationAt() === now) now += 1;
    bus.publish("market.quote-updated", { codes: [], quotes: quotes as QuotesUpdated["quotes"] });
    await vi.waitFor(() => expect(service.getLastEvaluationAt()).toBe(now));
  };
  return { bus, service, sent, claims, events, publish, setNow: (t: number) => (now = t) };
}

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("AlertService", () => {
  it("claims, notifies with a navigation, announces each hit and the batch with its sorted event key", async () => {
    const s = setup([
      rule("r2", "000002", "below", 9.5),
      rule("r1", "000002", "above", 9.49),
      rule("r3", "000002", "above", 11),
    ]);
    await s.service.start("u1");
    expect(s.service.getActiveRuleCount()).toBe(3);
    await s.publish([quote("000002", 9.49)]);
    expect(s.claims.map((c) => c[0])).toEqual(["r2", "r1"]);
    expect(s.claims[0][1]).toEqual({ price: 9.49, triggered_at: "2026-03-04T02:00:00.000Z" });
    expect(s.sent[0]).toEqual({
      title: "Tidemark · 000002",
      body: "000002 现价 9.49 已跌到 9.50",
      focusOnClick: true,
      navigation: {
        ownerUserId: "u1",
        code: "000002",
        name: "名000002",
        market: "sz",
        price: 9.49,
        changePercent: 1.5,
        triggeredAt: "2026-03-04T02:00:00.000Z",
      },
    });
    expect(s.sent[1].body).toBe("000002 现价 9.49 已涨到 9.49");
    const batch = s.events.find(([e]) => e === "alert.triggered-batch")![1] as TriggeredAlertBatch;
    expect(batch.eventKey).toBe("r1@2026-03-04T02:00:00.000Z|r2@2026-03-04T02:00:00.000Z");
    expect(batch.items.map((i) => i.ruleId)).toEqual(["r2", "r1"]);
    expect(batch.items[0]).toEqual({
      ruleId: "r2",
      code: "000002",
      name: "名000002",
      market: "sz",
      condition: "below",
      targetPrice: 9.5,
      actualPrice: 9.49,
      changePercent: 1.5,
      createdAt: "2026-03-01T00:00:00Z",
      triggeredAt: "2026-03-04T02:00:00.000Z",
    });
    expect(s.events.filter(([e]) => e === "alert.triggered")[0][1]).toEqual({
      ruleId: "r2",
      code: "000002",
      condition: "below",
      target_price: 9.5,
      actualPrice: 9.49,
    });
    // Claimed hits stay out of memory.
    expect(s.service.getActiveRuleCount()).toBe(1);
    await s.publish([quote("000002", 9.0)]);
    expect(s.claims).toHaveLength(2);
  });

  it.each([
    ["11:30 evaluates", "2026-03-04T11:30:59+08:00", true],
    ["15:00 evaluates", "2026-03-04T15:00:30+08:00", true],
    ["11:31 does not", "2026-03-04T11:31:00+08:00", false],
    ["12:59 does not", "2026-03-04T12:59:00+08:00", false],
    ["Saturday does not", "2026-03-07T10:00:00+08:00", false],
  ])("session gate: %s, and the last evaluation time advances", async (_n, at, evaluated) => {
    const s = setup([rule("r1", "600519", "above", 10)], { now: Date.parse(at) });
    await s.service.start("u1");
    await s.publish([quote("600519", 11, { market: "sh" })]);
    expect(s.claims.length > 0).toBe(evaluated);
  });

  it.each([
    ["a null price", quote("600519", null, { market: "sh" })],
    ["a zero price", quote("600519", 0, { market: "sh" })],
    ["the index quote sh 000001", quote("000001", 3000, { market: "sh" })],
    ["the index quote sh 000688", quote("000688", 1000, { market: "sh" })],
  ])("no hit for %s", async (_n, q) => {
    const s = setup([
      rule("r1", "600519", "below", 10),
      rule("r2", "000001", "above", 12),
      rule("r3", "000688", "above", 50),
    ]);
    await s.service.start("u1");
    await s.publish([q]);
    expect(s.claims).toEqual([]);
  });

  it("tests the stock 000001 of sz against its rule, though an index shares the code", async () => {
    const s = setup([rule("r2", "000001", "above", 12)]);
    await s.service.start("u1");
    await s.publish([quote("000001", 12.1, { market: "sz" })]);
    expect(s.claims.map((c) => c[0])).toEqual(["r2"]);
  });

  it("a claim that throws re-arms the rule for the next event; one that answers 0 never notifies from here", async () => {
    let fail = true;
    const s = setup([rule("r1", "600519", "above", 10), rule("r2", "600036", "above", 10)], {
      claim: async (id) => {
        if (id === "r1" && fail) throw new Error("offline");
        return id === "r2" ? 0 : 1;
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await s.service.start("u1");
    await s.publish([quote("600519", 11, { market: "sh" }), quote("600036", 11, { market: "sh" })]);
    expect(s.sent).toEqual([]);
    expect(s.events).toEqual([]);
    expect(s.service.getActiveRuleCount()).toBe(1);
    fail = false;
    await s.publish([quote("600519", 11, { market: "sh" }), quote("600036", 11, { market: "sh" })]);
    expect(s.sent.map((p) => p.title)).toEqual(["Tidemark · 600519"]);
    expect(s.claims.map((c) => c[0])).toEqual(["r1", "r2", "r1"]);
  });

  it("names and markets: the code as name, markets derived from codes, hk and us hits without a navigation", async () => {
    expect([
      marketOfQuote({ market: "xx", code: "920001" }),
      marketOfQuote({ market: undefined, code: "510300" }),
      marketOfQuote({ market: "", code: "000001" }),
      marketOfQuote({ market: "hk", code: "00700" }),
    ]).toEqual(["bj", "sh", "sz", "hk"]);
    const s = setup([
      rule("r1", "920001", "above", 10),
      rule("r2", "00700", "above", 300),
      rule("r3", "AAPL", "below", 300),
    ]);
    await s.service.start("u1");
    await s.publish([
      quote("920001", 11, { market: "xx", name: "" }),
      quote("00700", 400, { market: "hk", changePercent: null }),
      quote("AAPL", 200, { market: "us" }),
    ]);
    expect(
      s.sent.map((p) => [p.title, p.focusOnClick, p.navigation?.market ?? null, p.navigation?.name ?? null]),
    ).toEqual([
      ["Tidemark · 920001", true, "bj", "920001"],
      ["Tidemark · 00700", true, null, null],
      ["Tidemark · AAPL", true, null, null],
    ]);
    const batch = s.events.find(([e]) => e === "alert.triggered-batch")![1] as TriggeredAlertBatch;
    expect(batch.items.map((i) => [i.name, i.market, "changePercent" in i])).toEqual([
      ["920001", "bj", true],
      ["名00700", "hk", false],
      ["名AAPL", "us", true],
    ]);
  });

  it("signing out during a claim leaves no notification, event or batch", async () => {
    let release!: (n: number) => void;
    const s = setup([rule("r1", "600519", "above", 10)], { claim: () => new Promise<number>((r) => (release = r)) });
    await s.service.start("u1");
    s.bus.publish("market.quote-updated", {
      quotes: [quote("600519", 11, { market: "sh" })],
    } as unknown as QuotesUpdated);
    await vi.waitFor(() => expect(s.claims).toHaveLength(1));
    s.service.stop();
    release(1);
    await new Promise((r) => setTimeout(r, 0));
    expect([s.sent, s.events]).toEqual([[], []]);
  });

  it("start for the running user is a no-op; another user's start discards the first user's rules; a failed load runs with none", async () => {
    const fetches: string[] = [];
    const bus = createEventBus();
    let fail = false;
    const service = new AlertService({
      bus,
      fetchEnabledRules: async () => {
        fetches.push("f");
        if (fail) throw new Error("down");
        return [
          rule("r1", "600519", "above", 10),
          rule("r9", "600519", "sideways", 1),
          rule("r8", "600519", "above", 1, { status: "disabled" }),
        ];
      },
      claim: async () => 1,
      sendNotification: async () => undefined,
    });
    await Promise.all([service.start("u1"), service.start("u1")]);
    expect([fetches.length, service.getActiveRuleCount(), bus.subscriberCount("market.quote-updated")]).toEqual([
      1, 1, 1,
    ]);
    await service.start("u1");
    expect(fetches.length).toBe(1);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    fail = true;
    await service.start("u2");
    expect([service.getActiveRuleCount(), bus.subscriberCount("market.quote-updated")]).toEqual([0, 1]);
    await service.reload();
    expect(service.getActiveRuleCount()).toBe(0);
    service.stop();
    expect(bus.subscriberCount("market.quote-updated")).toBe(0);
  });

  it("event keys sort in plain character-code order", () => {
    const item = (ruleId: string, triggeredAt: string) => ({ ruleId, triggeredAt }) as never;
    expect(eventKeyOf([item("b", "T"), item("B", "T"), item("a", "T")])).toBe("B@T|a@T|b@T");
  });
});
