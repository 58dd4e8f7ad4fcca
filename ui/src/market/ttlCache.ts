// Local-storage entries with a lifetime: {v: 1, data, savedAt, ttlMs}. Expired or unreadable entries are removed
// when read (an entry saved in the future of the wall clock counts as expired); storage failures read as a miss and
// writes that fail are dropped.
import { stampAge } from "../core/clock";
import { pageStorage, type KeyValueStore } from "../core/pageStorage";

export interface TtlEnv {
  storage: () => KeyValueStore | null | undefined;
  now: () => number;
}

export interface TtlEntry<T = unknown> {
  data: T;
  savedAt: number;
  ttlMs: number;
}

export const browserTtlEnv: TtlEnv = {
  storage: pageStorage,
  now: () => Date.now(),
};

function remove(storage: KeyValueStore, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // A blocked storage keeps the entry; it is judged again at the next read.
  }
}

export function readTtlCache<T = unknown>(key: string, env: TtlEnv = browserTtlEnv): TtlEntry<T> | undefined {
  let storage: KeyValueStore | null | undefined;
  let text: string | null;
  try {
    storage = env.storage();
    if (!storage) return undefined;
    text = storage.getItem(key);
  } catch {
    return undefined;
  }
  if (text === null) return undefined;
  let envelope: unknown;
  try {
    envelope = JSON.parse(text);
  } catch {
    remove(storage, key);
    return undefined;
  }
  const e = envelope as Record<string, unknown> | null;
  if (
    typeof e !== "object" ||
    e === null ||
    e.v !== 1 ||
    typeof e.savedAt !== "number" ||
    typeof e.ttlMs !== "number" ||
    !(stampAge(e.savedAt, env.now()) <= e.ttlMs)
  ) {
    remove(storage, key);
    return undefined;
  }
  return { data: e.data as T, savedAt: e.savedAt, ttlMs: e.ttlMs };
}

export function writeTtlCache(key: string, data: unknown, ttlMs: number, env: TtlEnv = browserTtlEnv): void {
  if (typeof ttlMs !== "number" || !Number.isFinite(ttlMs) || ttlMs <= 0) return;
  try {
    const storage = env.storage();
    if (!storage) return;
    storage.setItem(key, JSON.stringify({ v: 1, data, savedAt: env.now(), ttlMs }));
  } catch {
    // A full or blocked storage, or data that does not serialise: the cache simply misses later.
  }
}
