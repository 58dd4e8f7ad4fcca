// What the tray title and the ticker window show of a watchlist row, and the events between the two windows.
import { pageStorage } from "../core/pageStorage";

export interface TickerItem {
  code: string;
  name: string;
  changePercent: number;
}

export interface TickerData {
  stocks: TickerItem[];
  intervalMs: number;
}

export const TICKER_DATA_EVENT = "ticker:data";
export const TICKER_READY_EVENT = "ticker:ready";
export const TICKER_POSITION_KEY = "tidewell_ticker_pos";
export const DEFAULT_TICKER_INTERVAL_MS = 3000;

// The first character of the trimmed name, a blank, and the change with two decimals: "贵 1.23%".
export function tickerText(item: TickerItem): string {
  const first = Array.from(String(item.name ?? "").trim())[0] ?? "";
  const change = Number(item.changePercent);
  return `${first} ${(Number.isFinite(change) ? change : 0).toFixed(2)}%`;
}

// What the ticker shows of the list: a change here is what makes the main window send the data again.
export function tickerSignature(items: readonly TickerItem[], intervalMs: number): string {
  return JSON.stringify([items.map((i) => [i.code, i.name, i.changePercent]), intervalMs]);
}

export interface PositionStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const browserStorage = (): PositionStore | null => pageStorage();

// Two numbers stored under `key` as {a, b}, or null.
export function readPair<A extends string, B extends string>(
  store: PositionStore | null,
  key: string,
  a: A,
  b: B,
): Record<A | B, number> | null {
  try {
    const value = JSON.parse(store?.getItem(key) ?? "null") as Record<string, unknown> | null;
    const first = value?.[a];
    const second = value?.[b];
    if (typeof first !== "number" || typeof second !== "number" || !Number.isFinite(first) || !Number.isFinite(second))
      return null;
    return { [a]: first, [b]: second } as Record<A | B, number>;
  } catch {
    return null;
  }
}

export function writeJson(store: PositionStore | null, key: string, value: unknown): void {
  try {
    store?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or blocked storage only loses the memory.
  }
}
