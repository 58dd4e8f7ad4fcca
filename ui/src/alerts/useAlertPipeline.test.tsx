import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventBus } from "../core/eventBus";
import { flush, renderHook } from "../testing/render";
import { AlertService } from "./AlertService";
import { normalizeAlertRule } from "./rules";
import { useAlertPipeline, type AlertOutbox } from "./useAlertPipeline";
import type { AlertRule } from "./types";

const rule = (id: string): AlertRule =>
  normalizeAlertRule({
    id,
    user_id: "u1",
    code: "600519",
    condition: "above",
    target_price: 1800,
    status: "enabled",
    created_at: "2026-03-01T00:00:00Z",
  });

// The backend's answer to GET /alerts/enabled: 403 while the account has no phone bound.
function setup() {
  const account = { bound: false, rules: [rule("r1")] };
  const fetchEnabledRules = vi.fn(async () => {
    if (!account.bound)
      throw Object.assign(new Error("请先绑定手机号"), { code: "AUTH_PHONE_BINDING_REQUIRED", status: 403 });
    return account.rules;
  });
  const bus = createEventBus();
  const service = new AlertService({
    bus,
    fetchEnabledRules,
    claim: async () => 1,
    sendNotification: async () => undefined,
  });
  const outbox: AlertOutbox = { enqueue: async () => undefined, flush: async () => undefined };
  const usePipeline = (p: { userId: string | null; needsBinding: boolean }) =>
    useAlertPipeline(p, { bus, service, outbox });
  return { account, fetchEnabledRules, service, pipeline: usePipeline };
}

beforeEach(() => void vi.spyOn(console, "warn").mockImplementation(() => undefined));
afterEach(() => vi.restoreAllMocks());

describe("useAlertPipeline", () => {
  it.each([
    ["after its first read ended", false],
    ["while its first read is still under way", true],
  ])("reads the rules again when the account binds its phone %s", async (_name, early) => {
    const s = setup();
    let answer403: () => void = () => undefined;
    if (early) {
      s.fetchEnabledRules.mockImplementationOnce(
        () =>
          new Promise(
            (_, reject) => (answer403 = () => reject(Object.assign(new Error("请先绑定手机号"), { status: 403 }))),
          ),
      );
    }
    const h = await renderHook(s.pipeline, { userId: "u1", needsBinding: true });
    await flush();
    expect(s.service.getActiveRuleCount()).toBe(0);
    s.account.bound = true;
    await h.rerender({ userId: "u1", needsBinding: false });
    answer403();
    await vi.waitFor(() => expect(s.service.getActiveRuleCount()).toBe(1));
    expect(s.fetchEnabledRules).toHaveBeenCalledTimes(2);
    // The same account state again reads nothing.
    await h.rerender({ userId: "u1", needsBinding: false });
    await flush();
    expect(s.fetchEnabledRules).toHaveBeenCalledTimes(2);
    await h.unmount();
  });
});
