import { describe, expect, it, vi } from "vitest";
import { AiApiError, createAiApi, readAiChatReply } from "./aiClient";

const enc = new TextEncoder();

function streamOf(chunks: Uint8Array[]) {
  let i = 0;
  let reads = 0;
  const state = { reads: () => reads, locked: () => stream.locked, cancelled: false };
  const stream = new ReadableStream<Uint8Array>(
    {
      pull(c) {
        reads++;
        if (i < chunks.length) c.enqueue(chunks[i++]);
        else c.close();
      },
      cancel() {
        state.cancelled = true;
      },
    },
    { highWaterMark: 0 },
  );
  return { stream, state };
}

// Every way of cutting the bytes: whole, one byte at a time, and in two at each offset.
function cuts(bytes: Uint8Array): Uint8Array[][] {
  const out: Uint8Array[][] = [[bytes], Array.from(bytes, (b) => Uint8Array.of(b))];
  for (let k = 1; k < bytes.length; k++) out.push([bytes.slice(0, k), bytes.slice(k)]);
  return out;
}

// `said`: the message of the backend's own reply, when it gave one.
type Outcome = {
  deltas: string[];
  result?: unknown;
  error?: { code: string; message: string; status: number; said?: string };
};

async function run(
  chunks: Uint8Array[],
  status = 200,
  contentType = "text/event-stream",
): Promise<Outcome & { unlocked: boolean }> {
  const { stream } = streamOf(chunks);
  const response = new Response(stream, { status, headers: { "Content-Type": contentType } });
  const out: Outcome = { deltas: [] };
  try {
    out.result = await readAiChatReply(response, { onDelta: (d) => out.deltas.push(d) });
  } catch (e) {
    const err = e as AiApiError;
    out.error = { code: err.code, message: err.message, status: err.status, said: err.backendMessage };
  }
  return { ...out, unlocked: status < 200 || status > 299 || !stream.locked };
}

const done = (content: string, id: unknown = 7, s = "done") =>
  `data: ${JSON.stringify({ done: true, id, status: s, content })}`;

const CASES: { name: string; body: string; expected: Outcome }[] = [
  {
    name: "ping, a data value on two lines, CR LF ends",
    body: `: ping\r\n\r\ndata: {"delta":\r\ndata: "茅台"}\r\n\r\ndata: {"delta":"€ok"}\r\n\r\n${done("完整回答")}\r\n\r\n`,
    expected: { deltas: ["茅台", "€ok"], result: { done: true, id: 7, status: "done", content: "完整回答" } },
  },
  {
    name: "an empty delta and a blocked completion with a text id",
    body: `data: {"delta":""}\n\n${done("拦截", "m-1", "blocked")}\n\n`,
    expected: { deltas: [""], result: { done: true, id: "m-1", status: "blocked", content: "拦截" } },
  },
  {
    name: "an error event with a message",
    body: `data: {"delta":"半"}\r\n\r\ndata: {"error":"AI_BUSY","message":"服务繁忙"}\r\n\r\n`,
    expected: { deltas: ["半"], error: { code: "AI_BUSY", message: "服务繁忙", status: 200, said: "服务繁忙" } },
  },
  {
    name: "an error event without a message",
    body: `data: {"error":"AI_FAIL"}\n\n`,
    expected: { deltas: [], error: { code: "AI_FAIL", message: "生成失败", status: 200 } },
  },
  {
    name: "an unknown shape",
    body: `data: {"done":true,"id":1,"status":"weird","content":"x"}\n\n`,
    expected: { deltas: [], error: { code: "AI_INVALID_SSE", message: "流式响应字段异常", status: 200 } },
  },
  {
    name: "a value that is not an object",
    body: `data: [1]\n\n`,
    expected: { deltas: [], error: { code: "AI_INVALID_SSE", message: "流式响应字段异常", status: 200 } },
  },
  {
    name: "data that is not JSON",
    body: `data: {nope\r\n\r\n`,
    expected: { deltas: [], error: { code: "AI_INVALID_SSE", message: "流式响应格式异常", status: 200 } },
  },
  {
    name: "a last block ended by one line feed",
    body: `data: {"delta":"a"}\n\n${done("x")}\n`,
    expected: { deltas: ["a"], error: { code: "AI_INCOMPLETE_STREAM", message: "生成意外中断，请重试", status: 200 } },
  },
  {
    name: "a last block ended by one CR LF",
    body: `${done("x")}\r\n`,
    expected: { deltas: [], error: { code: "AI_INCOMPLETE_STREAM", message: "生成意外中断，请重试", status: 200 } },
  },
];

describe("chat reply stream", () => {
  it.each(CASES)("$name: the same outcome however the bytes are cut", async ({ body, expected }) => {
    const bytes = enc.encode(body);
    for (const chunks of cuts(bytes)) {
      const got = await run(chunks);
      expect(
        { deltas: got.deltas, result: got.result, error: got.error },
        `cut ${chunks.map((c) => c.length).join("+")}`,
      ).toEqual(expected);
      expect(got.unlocked).toBe(true);
    }
  });

  it("reads nothing after the completion and cancels the rest", async () => {
    const chunks = [enc.encode(`${done("a")}\n\n`), enc.encode(`data: {"delta":"late"}\n\n`), enc.encode("more")];
    const { stream, state } = streamOf(chunks);
    const deltas: string[] = [];
    const result = await readAiChatReply(new Response(stream), { onDelta: (d) => deltas.push(d) });
    expect(result.content).toBe("a");
    expect(deltas).toEqual([]);
    expect(state.reads()).toBe(1);
    expect(state.cancelled).toBe(true);
    expect(stream.locked).toBe(false);
  });

  it.each([
    {
      name: "JSON error",
      status: 429,
      body: `{"error":"AI_RATE","message":"太快了","trace_id":"t1"}`,
      code: "AI_RATE",
      message: "太快了",
      trace: "t1",
      said: "太快了",
    },
    {
      name: "JSON without fields",
      status: 502,
      body: `{}`,
      code: "HTTP_502",
      message: "AI 服务暂不可用",
      trace: null,
      said: undefined,
    },
    {
      name: "JSON with an empty message",
      status: 503,
      body: `{"error":"AI_DOWN","message":""}`,
      code: "AI_DOWN",
      message: "AI 服务暂不可用",
      trace: null,
      said: undefined,
    },
    {
      name: "non-JSON",
      status: 500,
      body: `<html>`,
      code: "AI_INVALID_RESPONSE",
      message: "服务端返回格式异常",
      trace: null,
      said: undefined,
    },
  ])("a non-2xx $name reply", async ({ status, body, code, message, trace, said }) => {
    const err = await readAiChatReply(new Response(body, { status })).catch((e: AiApiError) => e);
    expect(err).toBeInstanceOf(AiApiError);
    expect(err).toMatchObject({ code, message, status, traceId: trace });
    expect((err as AiApiError).backendMessage).toBe(said);
  });

  it("a reply without a body", async () => {
    await expect(readAiChatReply(new Response(null, { status: 200 }))).rejects.toMatchObject({
      code: "AI_EMPTY_STREAM",
      message: "服务端未返回流式内容",
      status: 200,
    });
  });
});

describe("chat requests", () => {
  const fetchMock = vi.fn<(path: string, init?: RequestInit, token?: string | null) => Promise<Response>>();
  const { streamChat: streamAiChat, fetchHistory: fetchAiHistory } = createAiApi({
    getAccessToken: () => "tok",
    authenticatedFetch: fetchMock,
  });

  it("posts the question with only the given parts and asks for an event stream", async () => {
    fetchMock.mockResolvedValueOnce(new Response(`${done("ok")}\n\n`));
    await streamAiChat("问", null, [], null, {});
    fetchMock.mockResolvedValueOnce(new Response(`${done("ok")}\n\n`));
    const stock = { code: "600519", name: "贵州茅台", market: "sh", instrumentType: "stock" };
    await streamAiChat("问", { day: "2026-12-16", slot: "am" }, [{ kind: "fund_flow" }], stock, {});
    const [first, second] = fetchMock.mock.calls;
    expect(first[0]).toBe("/ai/chat");
    expect(new Headers(first[1]!.headers).get("Accept")).toBe("text/event-stream");
    expect(JSON.parse(first[1]!.body as string)).toEqual({ message: "问" });
    expect(JSON.parse(second[1]!.body as string)).toEqual({
      message: "问",
      briefing: { day: "2026-12-16", slot: "am" },
      market_data: [{ kind: "fund_flow" }],
      stock,
    });
  });

  it("a failed fetch is a network error and an abort stays an abort", async () => {
    fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(streamAiChat("q", null, [], null, {})).rejects.toMatchObject({
      code: "AI_NETWORK_ERROR",
      message: "Failed to fetch",
      status: 0,
    });
    fetchMock.mockRejectedValueOnce(new DOMException("aborted", "AbortError"));
    await expect(streamAiChat("q", null, [], null, {})).rejects.toMatchObject({ name: "AbortError" });
  });

  it.each([
    { before: undefined, path: "/ai/history?limit=20" },
    { before: 41, path: "/ai/history?limit=20&before=41" },
    { before: "a&b#c", path: "/ai/history?limit=20&before=a%26b%23c" },
  ])("history before $before", async ({ before, path }) => {
    fetchMock.mockResolvedValueOnce(new Response(`{"messages":[],"has_more":false}`));
    await fetchAiHistory(before);
    expect(fetchMock.mock.calls.at(-1)![0]).toBe(path);
  });
});
