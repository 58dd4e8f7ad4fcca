// Benchmark: one evaluation of a 50-quote event against 1,000 enabled rules, none of them hit (target under 1 ms),
// against a reference in the same run: one JSON round trip of the event's quotes. Interleaved; prints medians and
// their ratio. Run by hand:
//   npx vitest bench --run bench/alerts.bench.ts
import { bench, describe } from "vitest";
import { AlertService } from "../src/alerts/AlertService";
import { normalizeAlertRule } from "../src/alerts/rules";
import { createEventBus } from "../src/core/eventBus";

const CODES = Array.from({ length: 50 }, (_, i) => String(600000 + i));
// 1,000 rules: 20 per code, all far from the price.
const RULES = Array.from({ length: 1000 }, (_, i) =>
  normalizeAlertRule({
    id: `r${i}`,
    user_id: "u1",
    code: CODES[i % 50],
    condition: i % 2 ? "above" : "below",
    target_price: i % 2 ? 100 + i : 1,
    status: "enabled",
    created_at: "2026-03-01T00:00:00Z",
  }),
);
const QUOTES = CODES.map((code) => ({ market: "sh", code, name: `股票${code}`, price: 10.5, changePercent: 1.2 }));
const EVENT = { codes: CODES.map((c) => `sh.${c}`), quotes: QUOTES };

const bus = createEventBus();
const service = new AlertService({
  bus,
  fetchEnabledRules: async () => RULES,
  claim: async () => 1,
  sendNotification: async () => undefined,
  inSession: () => true,
});
await service.start("u1");
if (service.getActiveRuleCount() !== 1000) throw new Error("rules not loaded");
// The evaluation itself, without the event chain around it.
const internals = service as unknown as {
  evaluate(e: unknown, g: number, u: string): Promise<void>;
  generation: number;
};
const evaluation = () => internals.evaluate(EVENT, internals.generation, "u1");
const reference = async () => JSON.parse(JSON.stringify(QUOTES)) as unknown;

async function timeOnce(fn: () => Promise<unknown>): Promise<number> {
  const t = performance.now();
  await fn();
  return performance.now() - t;
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (let i = 0; i < 500; i++) {
  await evaluation();
  await reference();
}
const e: number[] = [];
const r: number[] = [];
for (let i = 0; i < 5000; i++) {
  e.push(await timeOnce(evaluation));
  r.push(await timeOnce(reference));
}
if (service.getActiveRuleCount() !== 1000) throw new Error("a rule was hit");
const em = median(e);
const rm = median(r);
console.log(
  `alert evaluation, 50 quotes x 1,000 rules, no hits: median ${em.toFixed(4)} ms (target under 1 ms); ` +
    `reference JSON round trip of the quotes: median ${rm.toFixed(4)} ms; ratio ${(em / rm).toFixed(2)}`,
);

describe("alert service", () => {
  bench("evaluate 50 quotes against 1,000 rules without hits", async () => {
    await evaluation();
  });
  bench("reference: JSON round trip of the 50 quotes", async () => {
    await reference();
  });
});
