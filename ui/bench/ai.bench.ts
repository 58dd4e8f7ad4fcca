// Benchmark: parseStructuredAnswer on a 250,000-character anomaly answer, against a plain JSON.parse of the same text;
// and the chat stream reader over a 1 MiB reply in 1 KiB chunks, against decoding the same chunks alone.
// Interleaved; prints medians and their ratios. Run by hand:
//   npx vitest bench --run bench/ai.bench.ts
import { bench, describe } from "vitest";
import { readAiChatReply } from "../src/ai/aiClient";
import { parseStructuredAnswer } from "../src/ai/structured";

const series = Array.from({ length: 100 }, (_, i) => ({ label: `D${i}`, value: i * 1.5 - 40, sentiment: "neutral" }));
const point = (dimension: string) => ({
  dimension,
  label: dimension,
  text: "公开数据显示变化明显。".repeat(30),
  sentiment: "neutral",
  numbers: Array.from({ length: 12 }, (_, i) => ({
    label: `n${i}`,
    value: i,
    display: `${i}`,
    unit: "COUNT",
    sentiment: "neutral",
  })),
  chartData: { type: "bar", title: "图", unit: "PERCENT", series },
});
const base = {
  kind: "stock_anomaly",
  version: 1,
  asOf: "2026-03-04 10:00",
  dataDate: "2026-03-04",
  conclusion: "结论",
  stock: { code: "600519", market: "sh", name: "贵州茅台", price: 1, changePercent: 1, isStale: false },
  points: ["price", "sector", "fund_flow", "news", "dragon_tiger"].map(point),
  sources: Array.from({ length: 20 }, (_, i) => ({ name: `源${i}`, url: `https://s${i}.example/p#f`, dataDate: null })),
  followUps: [],
};
const bare = JSON.stringify(base);
const ANSWER = JSON.stringify({ ...base, padding: "x".repeat(250_000 - bare.length - 13) });
if (ANSWER.length !== 250_000 || parseStructuredAnswer(ANSWER)?.kind !== "stock_anomaly")
  throw new Error(`fixture ${ANSWER.length}`);

const enc = new TextEncoder();
const events: string[] = [];
let size = 0;
while (size < 1024 * 1024 - 200) {
  const e = `data: {"delta":"贵州茅台今日主力资金净流入 ${events.length}"}\r\n\r\n`;
  events.push(e);
  size += enc.encode(e).length;
}
events.push(`data: {"done":true,"id":1,"status":"done","content":"完"}\r\n\r\n`);
const BYTES = enc.encode(events.join(""));
const CHUNKS = Array.from({ length: Math.ceil(BYTES.length / 1024) }, (_, i) =>
  BYTES.subarray(i * 1024, (i + 1) * 1024),
);
const bodyOf = () =>
  new ReadableStream<Uint8Array>({
    start(c) {
      for (const chunk of CHUNKS) c.enqueue(chunk);
      c.close();
    },
  });
const stream = () => readAiChatReply(new Response(bodyOf()), { onDelta: () => undefined });
const decodeOnly = async () => {
  const reader = bodyOf().getReader();
  const d = new TextDecoder();
  let n = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    n += d.decode(value, { stream: true }).length;
  }
  return n;
};

async function timeOnce(fn: () => unknown): Promise<number> {
  const t = performance.now();
  await fn();
  return performance.now() - t;
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function compare(label: string, a: () => unknown, b: () => unknown, runs: number, refLabel: string) {
  for (let i = 0; i < 5; i++) {
    await a();
    await b();
  }
  const ta: number[] = [];
  const tb: number[] = [];
  for (let i = 0; i < runs; i++) {
    ta.push(await timeOnce(a));
    tb.push(await timeOnce(b));
  }
  const am = median(ta);
  const bm = median(tb);
  console.log(
    `${label}: median ${am.toFixed(3)} ms; ${refLabel}: median ${bm.toFixed(3)} ms; ratio ${(am / bm).toFixed(2)}`,
  );
}

await compare(
  "parseStructuredAnswer, 250,000 characters",
  () => parseStructuredAnswer(ANSWER),
  () => JSON.parse(ANSWER),
  200,
  "reference JSON.parse",
);
await compare(
  `stream reader, ${BYTES.length} bytes in 1 KiB chunks`,
  stream,
  decodeOnly,
  30,
  "reference decoding the chunks",
);

describe("ai", () => {
  bench("parseStructuredAnswer on 250,000 characters", () => void parseStructuredAnswer(ANSWER));
  bench("stream reader over 1 MiB in 1 KiB chunks", async () => void (await stream()));
});
