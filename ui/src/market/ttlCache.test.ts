import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { readTtlCache, writeTtlCache } from "./ttlCache";

const NOW = 1_000_000_000;

function env(storage: MemoryStorage | null = new MemoryStorage()) {
  return { storage, env: { storage: () => storage as unknown as Storage | null, now: () => NOW } };
}

describe("ttl cache", () => {
  it("reads back what it wrote within the lifetime", () => {
    const { storage, env: e } = env();
    writeTtlCache("k", { a: 1 }, 5000, e);
    expect(JSON.parse(storage!.getItem("k")!)).toEqual({ v: 1, data: { a: 1 }, savedAt: NOW, ttlMs: 5000 });
    expect(readTtlCache("k", { ...e, now: () => NOW + 5000 })).toEqual({ data: { a: 1 }, savedAt: NOW, ttlMs: 5000 });
  });

  it.each([
    ["text that is not JSON", "{oops"],
    ["another version", JSON.stringify({ v: 2, data: 1, savedAt: NOW, ttlMs: 10 })],
    ["a text savedAt", JSON.stringify({ v: 1, data: 1, savedAt: String(NOW), ttlMs: 10 })],
    ["no ttlMs", JSON.stringify({ v: 1, data: 1, savedAt: NOW })],
    ["an expired entry", JSON.stringify({ v: 1, data: 1, savedAt: NOW - 11, ttlMs: 10 })],
    // Saved before the clock was set back: its age is unknown.
    ["an entry saved in the future of the clock", JSON.stringify({ v: 1, data: 1, savedAt: NOW + 1, ttlMs: 10 })],
    ["null", "null"],
  ])("removes %s when read", (_name, stored) => {
    const { storage, env: e } = env();
    storage!.setItem("k", stored);
    expect(readTtlCache("k", e)).toBeUndefined();
    expect(storage!.getItem("k")).toBeNull();
  });

  it.each([0, -1, Number.NaN, Infinity])("writes nothing for a lifetime of %s", (ttl) => {
    const { storage, env: e } = env();
    writeTtlCache("k", 1, ttl, e);
    expect(storage!.map.size).toBe(0);
  });

  it("reads no storage, a blocked storage and a full one as misses without throwing", () => {
    expect(readTtlCache("k", env(null).env)).toBeUndefined();
    const { storage, env: e } = env();
    storage!.failing = true;
    expect(readTtlCache("k", e)).toBeUndefined();
    expect(() => writeTtlCache("k", 1, 10, e)).not.toThrow();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    storage!.failing = false;
    expect(() => writeTtlCache("k", cyclic, 10, e)).not.toThrow();
    expect(storage!.map.size).toBe(0);
  });
});
