import { beforeEach, describe, expect, it, vi } from "vitest";

import { fakeBackend } from "../testing/backend";
import { MemoryStorage } from "../testing/memoryStorage";
import {
  capReadTriggers,
  createAlertsApi,
  normalizeAlertRule,
  readReadTriggers,
  writeReadTriggers,
  writtenPrice,
} from "./rules";
import { createEventBus } from "../core/eventBus";

const auth = fakeBackend(vi.fn());
const {
  request: alertsRequest,
  claim: claimAlertTrigger,
  create: createAlertRule,
  update: updateAlertRule,
} = createAlertsApi(auth.port);

const reply = (status: number, body: string) => new Response(body, { status });

beforeEach(() => {
  auth.token = "tok";
  auth.fetch.mockReset();
});

describe("alertsRequest", () => {
  it.each([
    ["a thrown failure with its message", () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
    ["a thrown failure without one", () => Promise.reject({}), "网络连接失败"],
    ["a body that is not JSON", () => reply(502, "<html>"), "服务返回格式异常 (502)"],
    [
      "the reply's message first",
      () => reply(400, JSON.stringify({ error: "ALERTS_BAD_REQUEST", message: "目标价无效" })),
      "目标价无效",
    ],
    [
      "a blank message gives the table text",
      () => reply(404, JSON.stringify({ error: "ALERTS_RULE_NOT_FOUND", message: "  " })),
      "这条提醒已不存在，请刷新列表",
    ],
    ["an unknown code gives the status", () => reply(500, JSON.stringify({ error: "BOOM" })), "请求失败 (500)"],
    ["an empty failing body gives the status", () => reply(503, ""), "请求失败 (503)"],
  ])("%s", async (_name, answer, message) => {
    auth.fetch.mockImplementation(answer);
    await expect(alertsRequest("/alerts")).rejects.toThrow(message);
  });

  it("fails with 请先登录 before any request without a token; sends the bearer and JSON headers otherwise", async () => {
    auth.token = null;
    await expect(alertsRequest("/alerts")).rejects.toThrow("请先登录");
    expect(auth.fetch).not.toHaveBeenCalled();

    auth.token = "tok";
    auth.fetch.mockResolvedValue(reply(200, ""));
    expect(await alertsRequest("/alerts/x", { method: "POST", body: "{}" })).toEqual({});
    const [path, init] = auth.fetch.mock.calls[0] as [string, RequestInit];
    const headers = new Headers(init.headers);
    expect([path, headers.get("Authorization"), headers.get("Accept"), headers.get("Content-Type")]).toEqual([
      "/alerts/x",
      "Bearer tok",
      "application/json",
      "application/json",
    ]);
  });
});

describe("routes", () => {
  it("encode ids, need the rule in replies, publish alert.created only for above and below, and read affected", async () => {
    auth.fetch.mockResolvedValue(reply(200, JSON.stringify({})));
    await expect(updateAlertRule("a/b c", { status: "disabled" })).rejects.toThrow("服务端返回字段不完整");
    expect(auth.fetch.mock.calls[0][0]).toBe("/alerts/a%2Fb%20c");

    const bus = createEventBus();
    const seen: unknown[] = [];
    bus.subscribe("alert.created", (p) => void seen.push(p));
    auth.fetch.mockResolvedValue(
      reply(
        200,
        JSON.stringify({ rule: { id: 7, user_id: 1, code: "600519", condition: "above", target_price: "12.5" } }),
      ),
    );
    const rule = await createAlertRule({ code: "600519", target_price: 12.5, condition: "above", note: null }, bus);
    expect(rule.id).toBe("7");
    expect(seen).toEqual([{ ruleId: "7", code: "600519", condition: "above", target_price: 12.5 }]);
    auth.fetch.mockResolvedValue(
      reply(200, JSON.stringify({ rule: { id: 8, code: "600519", condition: "sideways" } })),
    );
    await createAlertRule({ code: "600519", target_price: 1, condition: "sideways", note: null }, bus);
    expect(seen).toHaveLength(1);

    auth.fetch.mockResolvedValue(reply(200, "{}"));
    expect(await claimAlertTrigger("7", { price: 1, triggered_at: "t" })).toBe(0);
    auth.fetch.mockResolvedValue(reply(200, JSON.stringify({ affected: 1 })));
    expect(await claimAlertTrigger("7", { price: 1, triggered_at: "t" })).toBe(1);
  });

  it("normalise rules", () => {
    expect(
      normalizeAlertRule({
        id: 1,
        user_id: 2,
        code: "000001",
        condition: "below",
        target_price: "abc",
        triggered_price: "9.1",
      }),
    ).toEqual({
      id: "1",
      user_id: "2",
      code: "000001",
      condition: "below",
      target_price: 0,
      status: "enabled",
      triggered_at: null,
      triggered_price: 9.1,
      note: null,
      created_at: "",
      updated_at: "",
    });
  });
});

describe("read triggers", () => {
  it("keep the newest 500 by trigger time, ties by key text descending, when reading and writing", () => {
    expect(
      capReadTriggers(["a:2025-01-01T00:00:00Z", "b:bad", "c:2025-03-01T00:00:00Z", "d:2025-01-01T00:00:00Z"]),
    ).toEqual(["c:2025-03-01T00:00:00Z", "d:2025-01-01T00:00:00Z", "a:2025-01-01T00:00:00Z", "b:bad"]);
    const storage = new MemoryStorage();
    const base = Date.parse("2025-01-01T00:00:00Z");
    const keys = Array.from({ length: 501 }, (_, i) => `r${i}:${new Date(base + i * 60_000).toISOString()}`);
    const kept = writeReadTriggers(() => storage, "u1", keys);
    expect(kept).toHaveLength(500);
    expect(kept).not.toContain(keys[0]);
    expect(JSON.parse(storage.getItem("tidewell_alerts_read_triggers:u1")!)).toEqual(kept);
    storage.setItem("tidewell_alerts_read_triggers:u2", JSON.stringify(keys));
    expect(readReadTriggers(() => storage, "u2").size).toBe(500);
    storage.setItem("tidewell_alerts_read_triggers:u3", "{oops");
    expect(readReadTriggers(() => storage, "u3").size).toBe(0);
    storage.failing = true;
    expect(writeReadTriggers(() => storage, "u1", ["x:1"])).toEqual(["x:1"]);
  });
});

it.each([
  [12.5, "12.50"],
  [12.3456, "12.3456"],
  [12, "12.00"],
  [12.34, "12.34"],
  [12.345, "12.345"],
  [9.50004, "9.50"],
])("price %s is written %s", (p, text) => expect(writtenPrice(p)).toBe(text));
