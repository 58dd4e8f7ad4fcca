// @vitest-environment jsdom
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { partedStorage, partsOf, storedBytes, VALUE_BYTES_MAX, type ListableStore } from "./pageStorage";
import { browserWatchlistDeps } from "../watchlist/useStocks";
import type { MarketGateway } from "../market/gateway";
import { buildItems, readWatchlistArchive, writeRows, type StoredRow } from "../watchlist/archive";
import { browserTtlEnv } from "../market/ttlCache";
import { browserIndexDeps } from "../market/indices";
import { browserStorage as alertRulesStorage } from "../alerts/useAlertRules";
import { defaultSettingsEnv } from "./settingsStore";
import { browserStorage as tickerStorage } from "../desktop/ticker";
import { editNotebookText, readNotebookText } from "../skins/notebookText";
import { recordingAnalytics } from "../testing/analytics";

// A storage like the page's, that can be told to fail on a key.
class MemoryStorage implements ListableStore {
  items = new Map<string, string>();
  failOn: ((key: string) => boolean) | null = null;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failOn?.(key)) throw new DOMException("full", "QuotaExceededError");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  get length() {
    return this.items.size;
  }
}

const maxRawBytes = (items: Iterable<string>) => Math.max(0, ...[...items].map(storedBytes));
const chinese = (n: number) => "贵州茅台".repeat(Math.ceil(n / 4)).slice(0, n);

describe("page storage in parts", () => {
  let base: MemoryStorage;
  let store: ListableStore;
  beforeEach(() => {
    base = new MemoryStorage();
    store = partedStorage(base);
  });

  it.each([
    ["empty", ""],
    ["short Latin-1", "x".repeat(VALUE_BYTES_MAX)],
    ["one past Latin-1", "x".repeat(VALUE_BYTES_MAX + 1)],
    ["short CJK", chinese(VALUE_BYTES_MAX / 2)],
    ["one past CJK", chinese(VALUE_BYTES_MAX / 2 + 1)],
    ["long mixed", `${"a".repeat(3000)}${chinese(2000)}${"b".repeat(5000)}`],
    ["surrogate pairs across every boundary", "😀".repeat(3000)],
    ["a value that looks like a header", "\u0001parts:0:3"],
  ])("%s: reads back what was written, every raw value within 1 KiB", (_name, value) => {
    store.setItem("k", value);
    expect(store.getItem("k")).toBe(value);
    expect(maxRawBytes(base.items.values())).toBeLessThanOrEqual(VALUE_BYTES_MAX);
  });

  it("keeps a short value as it is, under its own key", () => {
    store.setItem("k", '{"a":1}');
    expect([...base.items]).toEqual([["k", '{"a":1}']]);
  });

  it("splits without breaking a surrogate pair", () => {
    for (const part of partsOf(`${"x".repeat(511)}${"😀".repeat(600)}`)) {
      expect(part).not.toMatch(/^[\udc00-\udfff]/);
      expect(part).not.toMatch(/[\ud800-\udbff]$/);
    }
  });

  it("leaves no part behind when a value shrinks, turns short or is removed", () => {
    store.setItem("k", chinese(5000));
    store.setItem("k", chinese(1200));
    expect(store.getItem("k")).toBe(chinese(1200));
    expect(base.items.size).toBe(1 + partsOf(chinese(1200)).length);
    store.setItem("k", "short");
    expect([...base.items]).toEqual([["k", "short"]]);
    store.setItem("k", chinese(5000));
    store.removeItem("k");
    expect(base.items.size).toBe(0);
  });

  it("keeps the previous value whole when a write fails half way", () => {
    store.setItem("k", chinese(3000));
    let writes = 0;
    base.failOn = () => ++writes > 2;
    expect(() => store.setItem("k", "y".repeat(5000))).toThrow();
    base.failOn = null;
    expect(store.getItem("k")).toBe(chinese(3000));
    // The next write over the leftovers reads back whole and leaves nothing stale.
    store.setItem("k", "z".repeat(2500));
    expect(store.getItem("k")).toBe("z".repeat(2500));
    expect(base.items.size).toBe(1 + partsOf("z".repeat(2500)).length);
  });

  it("reads a value with a missing part as absent, and an old long value as it is", () => {
    store.setItem("k", chinese(3000));
    base.removeItem([...base.items.keys()].find((k) => k !== "k")!);
    expect(store.getItem("k")).toBeNull();
    base.items.set("old", chinese(40_000));
    expect(store.getItem("old")).toBe(chinese(40_000));
  });

  it("lists only the values' own keys", () => {
    store.setItem("a", chinese(3000));
    store.setItem("b", "1");
    const keys = Array.from({ length: store.length }, (_, i) => store.key(i)).filter((k) => k !== null);
    expect(keys.sort()).toEqual(["a", "b"]);
  });
});

// Every feature's storage is the page's in parts: a long value written through it leaves no raw value over 1 KiB.
describe("the features' storage", () => {
  const rawValues = () =>
    Array.from({ length: localStorage.length }, (_, i) => localStorage.getItem(localStorage.key(i)!)!);
  beforeEach(() => localStorage.clear());

  it.each([
    [
      "watchlist",
      () => browserWatchlistDeps({} as MarketGateway, { authenticatedFetch: fetch }, recordingAnalytics()).storage(),
    ],
    ["cached responses", () => browserTtlEnv.storage()],
    ["market indices", () => browserIndexDeps({} as MarketGateway).storage()],
    ["alert rules", () => alertRulesStorage()],
    ["settings", () => defaultSettingsEnv.store()],
    ["ticker", () => tickerStorage()],
  ])("%s", (_name, storage) => {
    const s = storage()!;
    s.setItem("k", chinese(4000));
    expect(s.getItem("k")).toBe(chinese(4000));
    expect(maxRawBytes(rawValues())).toBeLessThanOrEqual(VALUE_BYTES_MAX);
  });

  it("a 200-row watchlist archive", () => {
    const rows: StoredRow[] = Array.from({ length: 200 }, (_, i) => {
      const code = String(600000 + i);
      return {
        market: "sh",
        symbol: code,
        instrumentType: "stock",
        currency: "CNY",
        providerIds: { eastmoney: `1.${code}` },
        name: `股票${i}`,
        price: 10 + i / 100,
        pinned: false,
        order: i,
      };
    });
    const storage = browserWatchlistDeps(
      {} as MarketGateway,
      { authenticatedFetch: fetch },
      recordingAnalytics(),
    ).storage();
    writeRows(storage, "tidewell_watchlist", buildItems(rows));
    expect(maxRawBytes(rawValues())).toBeLessThanOrEqual(VALUE_BYTES_MAX);
    expect(readWatchlistArchive(storage, "tidewell_watchlist", false).rows.map((r) => r.symbol)).toEqual(
      rows.map((r) => r.symbol),
    );
  });

  it("the notebook's text", () => {
    editNotebookText(chinese(3000));
    expect(readNotebookText()).toBe(chinese(3000));
    expect(maxRawBytes(rawValues())).toBeLessThanOrEqual(VALUE_BYTES_MAX);
  });

  it("no source file but this one reaches local storage itself", () => {
    const root = resolve(__dirname, "..");
    const files = (dir: string): string[] =>
      readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));
    const reaching = files(root)
      .filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.endsWith(join("core", "pageStorage.ts")))
      .filter((f) =>
        /\blocalStorage\b/.test(
          readFileSync(f, "utf8")
            .replace(/\/\/.*$/gm, "")
            .replace(/"[^"\n]*"/g, '""'),
        ),
      )
      .map((f) => relative(root, f));
    expect(reaching).toEqual([]);
  });
});
