// Benchmark: the quote gateway's own time for one 50-asset call with the fake command answering at once (target
// under 2 ms), against a reference in the same run: one JSON round trip of the same reply, the work the command
// bridge does for it anyway. Runs interleaved and prints medians and their ratio. Run by hand:
//   npx vitest bench --run bench/market.bench.ts
import { bench, describe } from "vitest";
import { createEventBus } from "../src/core/eventBus";
import { MarketGateway, quoteSourcesFor } from "../src/market/gateway";
import { parseAShareCode, type AssetKey } from "../src/market/identity";
import type { HostAccess } from "../src/market/sources";
import { MemoryStorage } from "../src/testing/memoryStorage";

const ASSETS = Array.from({ length: 50 }, (_, i) => `sh.${600000 + i}`);
const reply = ASSETS.map((id) => {
  const a = parseAShareCode(id.slice(3)) as AssetKey;
  return {
    market: a.market,
    code: a.symbol,
    name: `股票${a.symbol}`,
    price: 10.5,
    changePercent: 1.25,
    changeAmount: 0.13,
    prevClose: 10.37,
    open: 10.4,
    high: 10.6,
    low: 10.3,
    volume: 123456,
    amount: 1296288,
    turnoverRate: 0.8,
    quoteTime: "1772589600",
    source: "eastmoney",
  };
});

const host: HostAccess = {
  isInHost: () => true,
  now: () => Date.now(),
  traceId: () => undefined,
  invoke: async () => reply,
};
const storage = new MemoryStorage();
const gateway = new MarketGateway({
  quoteSources: quoteSourcesFor("auto", host),
  bus: createEventBus(),
  storage: () => storage as unknown as Storage,
  // No pacing waits: every call is a full fetch.
  sleep: async () => undefined,
});

const gatewayCall = () => gateway.fetchQuotes(ASSETS, { pacing: "watchlist" });
const reference = async () => JSON.parse(JSON.stringify(reply)) as unknown;

async function timeOnce(fn: () => Promise<unknown>): Promise<number> {
  const t = performance.now();
  await fn();
  return performance.now() - t;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

// Warm-up, then interleaved rounds.
for (let i = 0; i < 200; i++) {
  await gatewayCall();
  await reference();
}
const g: number[] = [];
const r: number[] = [];
for (let i = 0; i < 2000; i++) {
  g.push(await timeOnce(gatewayCall));
  r.push(await timeOnce(reference));
}
const gm = median(g);
const rm = median(r);
console.log(
  `gateway 50-asset call: median ${gm.toFixed(3)} ms (target under 2 ms); reference JSON round trip of the reply: ` +
    `median ${rm.toFixed(3)} ms; ratio ${(gm / rm).toFixed(2)}`,
);

describe("quote gateway", () => {
  bench("fetchQuotes, 50 sh assets, fake answering at once", async () => {
    await gatewayCall();
  });
  bench("reference: JSON round trip of the 50-quote reply", async () => {
    await reference();
  });
});
