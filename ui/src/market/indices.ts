// The five A-share indices of the index bar: loaded through the quote gateway, kept in memory for the run and in
// local storage across starts (with the gateway's quote copies of the same indices, so the next start is served none
// older than the list it shows).
import { isFiniteNumber } from "../core/guards";
import { useEffect, useState } from "react";
import type { MarketGateway } from "./gateway";
import type { GatewayQuote } from "./quoteChecks";
import { systemClock } from "../core/clock";
import { createPoller } from "../core/poller";
import { isRegularSession } from "./sessions";
import { pageStorage, type KeyValueStore } from "../core/pageStorage";

export interface MarketIndex {
  id: string;
  code: string;
  label: string;
  name: string;
  priority: number;
}

export interface IndexValue {
  label: string;
  code: string;
  name: string;
  price: number;
  changePercent: number;
  priority: number;
}

export const MARKET_INDICES: readonly MarketIndex[] = [
  { id: "sh.000001", code: "000001", label: "上", name: "上证指数", priority: 1 },
  { id: "sz.399001", code: "399001", label: "深", name: "深证成指", priority: 2 },
  { id: "sz.399006", code: "399006", label: "创", name: "创业板指", priority: 3 },
  { id: "sh.000688", code: "000688", label: "科", name: "科创50", priority: 4 },
  { id: "bj.899050", code: "899050", label: "北", name: "北证50", priority: 5 },
];

export const MARKET_INDICES_KEY = "tidewell_market_indices_v1";
export const INDEX_POLL_REGULAR_MS = 3_000;
export const INDEX_POLL_IDLE_MS = 30_000;
// The stored copy is for the next start: rewritten at once when the indices shown change, their values at most this
// often (the storage keeps every write on disk for a while).
export const INDEX_STORE_SPACING_MS = 600_000;

export interface IndexDeps {
  fetchQuotes: (ids: string[]) => Promise<GatewayQuote[]>;
  // Stores the gateway's held quotes of the indices; called whenever the list is stored.
  keepQuotes: (ids: string[]) => void;
  storage: () => KeyValueStore | null | undefined;
  // Wall time says the trading session; monotonic time spaces the stored copies.
  now: () => number;
  monotonic: () => number;
  // The list held for the run of the interface, and when (monotonic) and with which indices it was last stored.
  memory: { current: IndexValue[] | null; stored?: { at: number; codes: string } };
}

// The window's index bar over its gateway; built once, so that the memory lasts the run.
export const browserIndexDeps = (gateway: MarketGateway): IndexDeps => ({
  fetchQuotes: (ids) => gateway.fetchQuotes(ids),
  keepQuotes: (ids) => gateway.keepQuotes(ids),
  storage: pageStorage,
  now: () => Date.now(),
  monotonic: systemClock.monotonic,
  memory: { current: null },
});

declare module "../core/servicesContext" {
  interface Services {
    indices: IndexDeps;
  }
}

export function readStoredIndices(storage: IndexDeps["storage"]): IndexValue[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(MARKET_INDICES_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    const out: IndexValue[] = [];
    for (const item of parsed as unknown[]) {
      if (typeof item !== "object" || item === null || Array.isArray(item)) continue;
      const r = item as Record<string, unknown>;
      if (typeof r.code !== "string" || !isFiniteNumber(r.price) || !isFiniteNumber(r.changePercent)) continue;
      const known = MARKET_INDICES.find((i) => i.code === r.code);
      out.push({
        label: typeof r.label === "string" ? r.label : (known?.label ?? ""),
        code: r.code,
        name: typeof r.name === "string" ? r.name : (known?.name ?? r.code),
        price: r.price,
        changePercent: r.changePercent,
        priority: isFiniteNumber(r.priority) ? r.priority : (known?.priority ?? 5),
      });
    }
    return out;
  } catch {
    return [];
  }
}

export function initialIndices(deps: IndexDeps): IndexValue[] {
  return deps.memory.current ?? readStoredIndices(deps.storage);
}

// Index values of a quote reply, in table order; an index without a usable price is left out.
export function indexValuesFrom(quotes: readonly GatewayQuote[]): IndexValue[] {
  const out: IndexValue[] = [];
  for (const entry of MARKET_INDICES) {
    const q = quotes.find((x) => x.code === entry.code);
    if (!q || !isFiniteNumber(q.price)) continue;
    out.push({
      label: entry.label,
      code: entry.code,
      name: entry.name,
      price: q.price,
      changePercent: isFiniteNumber(q.changePercent) ? q.changePercent : 0,
      priority: entry.priority,
    });
  }
  return out;
}

export function useMarketIndices(enabled: boolean, deps: IndexDeps): IndexValue[] {
  const [values, setValues] = useState<IndexValue[]>(() => initialIndices(deps));
  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    const load = async () => {
      try {
        const quotes = await deps.fetchQuotes(MARKET_INDICES.map((i) => i.id));
        if (!alive || quotes.length === 0) return;
        const next = indexValuesFrom(quotes);
        if (next.length === 0) return;
        deps.memory.current = next;
        setValues(next);
        const codes = next.map((v) => v.code).join();
        const stored = deps.memory.stored;
        if (stored && stored.codes === codes && deps.monotonic() - stored.at < INDEX_STORE_SPACING_MS) return;
        try {
          deps.storage()?.setItem(MARKET_INDICES_KEY, JSON.stringify(next));
          deps.keepQuotes(MARKET_INDICES.map((i) => i.id));
          deps.memory.stored = { at: deps.monotonic(), codes };
        } catch {
          // The bar keeps its values; the next start shows the older stored copy.
        }
      } catch {
        // A failed load leaves the shown values as they are.
      }
    };
    const every = () => (isRegularSession(deps.now(), "sh") ? INDEX_POLL_REGULAR_MS : INDEX_POLL_IDLE_MS);
    const poller = createPoller({ every, first: "now", whileHidden: "pause", onShown: "runOnce" }, () => void load());
    return () => {
      alive = false;
      poller.dispose();
    };
  }, [enabled, deps]);

  return values;
}
