import { beforeEach, expect, it, vi } from "vitest";

import { fakeBackend } from "../testing/backend";
import { createAiApi } from "./aiClient";

const auth = fakeBackend(vi.fn());
const ai = createAiApi(auth.port);
const {
  request: aiRequest,
  fetchBriefings: fetchAiBriefings,
  postAlertFacts: postAiAlertFacts,
  putWatchlistSnapshot: putAiWatchlistSnapshot,
} = ai;

const reply = (status: number, body: string) => new Response(body, { status });
beforeEach(() => {
  auth.fetch.mockReset();
});

it.each([
  [
    "a thrown fetch",
    () => Promise.reject(new TypeError("Failed to fetch")),
    { code: "AI_NETWORK_ERROR", message: "Failed to fetch", status: 0 },
  ],
  [
    "a thrown fetch without a message",
    () => Promise.reject({}),
    { code: "AI_NETWORK_ERROR", message: "网络连接失败", status: 0 },
  ],
  [
    "a body that is not JSON",
    async () => reply(502, "<html>"),
    { code: "AI_INVALID_RESPONSE", message: "服务端返回格式异常", status: 502 },
  ],
  [
    "a failure without fields",
    async () => reply(503, ""),
    { code: "HTTP_503", message: "AI 服务暂不可用", status: 503, traceId: null },
  ],
  [
    "an error field in a 200",
    async () => reply(200, JSON.stringify({ error: "AI_QUOTA", message: "额度已用完", trace_id: "t9" })),
    { code: "AI_QUOTA", message: "额度已用完", status: 200, traceId: "t9" },
  ],
])("aiRequest: %s", async (_n, answer, expected) => {
  auth.fetch.mockImplementation(answer);
  await expect(aiRequest("/ai/x")).rejects.toMatchObject({ name: "AiApiError", ...expected });
});

it("an abort is rethrown as it is", async () => {
  const abort = new DOMException("aborted", "AbortError");
  auth.fetch.mockRejectedValue(abort);
  await expect(aiRequest("/ai/x")).rejects.toBe(abort);
});

it("routes: the briefing day in the query, the outbox's token, the fact fields, the first 50 snapshot codes", async () => {
  auth.fetch.mockImplementation(async () => reply(200, "{}"));
  await fetchAiBriefings("2026-03-04");
  const item = {
    ruleId: "r1",
    code: "600519",
    name: "n",
    market: "sh",
    condition: "below",
    targetPrice: 9.5,
    actualPrice: 9.49,
    createdAt: "c",
    triggeredAt: "t",
  };
  await postAiAlertFacts(
    { userId: "u1", eventKey: "k", items: [item, { ...item, ruleId: "r2", changePercent: -5.1 }] },
    "tok-outbox",
  );
  await putAiWatchlistSnapshot(
    Array.from({ length: 60 }, (_, i) => `sh${600000 + i}`),
    true,
  );
  const [briefing, facts, snapshot] = auth.fetch.mock.calls as [string, RequestInit, string | undefined][];
  expect(briefing[0]).toBe("/ai/briefings?day=2026-03-04");
  expect([facts[0], facts[2], new Headers(facts[1].headers).get("Authorization")]).toEqual([
    "/ai/alert-facts",
    "tok-outbox",
    "Bearer tok-outbox",
  ]);
  expect(JSON.parse(facts[1].body as string).items).toEqual([
    {
      rule_id: "r1",
      code: "600519",
      name: "n",
      market: "sh",
      condition: "below",
      target_price: 9.5,
      actual_price: 9.49,
      created_at: "c",
      triggered_at: "t",
    },
    {
      rule_id: "r2",
      code: "600519",
      name: "n",
      market: "sh",
      condition: "below",
      target_price: 9.5,
      actual_price: 9.49,
      change_percent: -5.1,
      created_at: "c",
      triggered_at: "t",
    },
  ]);
  const body = JSON.parse(snapshot[1].body as string);
  expect([snapshot[1].method, body.codes.length, body.codes[49], body.user_added_stock]).toEqual([
    "PUT",
    50,
    "sh600049",
    true,
  ]);
});
