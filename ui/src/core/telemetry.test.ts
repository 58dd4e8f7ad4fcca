import { afterEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "./eventBus";
import { logTelemetry, redactPayload, setTraceId, subscribeTelemetry } from "./telemetry";

afterEach(() => {
  vi.restoreAllMocks();
  setTraceId(undefined);
});

describe("redaction", () => {
  it("blanks secrets, shortens e-mail addresses and phone numbers, and leaves the input alone", () => {
    const input = {
      password: { nested: "x" },
      user: { email: "alice@example.com", Phone: "+86 138-1234-5678", tel: "1234" },
      access_token: "t",
      newPassword: "p",
      Authorization: "Bearer t",
      clientSecret: 1,
      list: [{ mobile: "13800001111" }, { EmailAddress: "@nobody" }],
      note: "13800001111",
    };
    const copy = structuredClone(input);
    expect(redactPayload(input)).toEqual({
      password: "[REDACTED]",
      user: { email: "a***@example.com", Phone: "861****78", tel: "1234" },
      access_token: "[REDACTED]",
      newPassword: "[REDACTED]",
      Authorization: "[REDACTED]",
      clientSecret: "[REDACTED]",
      list: [{ mobile: "138****11" }, { EmailAddress: "@nobody" }],
      note: "13800001111",
    });
    expect(input).toEqual(copy);
  });

  it("marks cycles and copies non-plain objects as they are", () => {
    const date = new Date(0);
    const node: Record<string, unknown> = { when: date };
    node.self = node;
    const shared = { a: 1 };
    const out = redactPayload({ node, twice: [shared, shared] }) as Record<string, Record<string, unknown>>;
    expect(out.node.self).toBe("[CIRCULAR]");
    expect(out.node.when).toBe(date);
    expect(out.twice).toEqual([{ a: 1 }, { a: 1 }]);
  });
});

it("logs records with the trace id and the circuit-breaker events of the bus", () => {
  const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
  setTraceId("trace-1");
  logTelemetry("alert.evaluated", { token: "secret" }, () => 5);
  logTelemetry("bare", undefined, () => 6);
  expect(info.mock.calls).toEqual([
    ["[telemetry]", { name: "alert.evaluated", ts: 5, traceId: "trace-1", payload: { token: "[REDACTED]" } }],
    ["[telemetry]", { name: "bare", ts: 6, traceId: "trace-1" }],
  ]);
  info.mockClear();
  const bus = createEventBus();
  const stop = subscribeTelemetry(bus);
  bus.publish("circuit-breaker.opened", { source: "kiln-eastmoney", failureRate: 0.6, ...{ extra: 1 } });
  stop();
  stop();
  bus.publish("circuit-breaker.closed", { source: "kiln-eastmoney" });
  expect(info.mock.calls.map((c) => (c[1] as { payload: unknown }).payload)).toEqual([
    { source: "kiln-eastmoney", failureRate: 0.6 },
  ]);
  expect(bus.subscriberCount("circuit-breaker.opened")).toBe(0);
});
