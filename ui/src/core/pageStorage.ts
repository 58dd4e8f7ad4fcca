// The page's local storage with every stored value kept at 1 KiB or less. WebKit keeps values up to 1 KiB (a byte per
// character when all are Latin-1, two otherwise) in memory; overwriting or removing a longer one reads it back from
// its database and leaves a read transaction open for the rest of the run, after which the database's write-ahead
// log is never checkpointed and every later write of the page stays on disk. A longer value is therefore stored in
// parts under keys of its own, with a small header under its key that names them:
//   key            "\u0001parts:<generation>:<count>"
//   key\u0001<generation>.<i>   part i
// A new value is written under the other generation before its header, so an interrupted write leaves the previous
// value whole. Values written before (longer ones included) read as they are.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface ListableStore extends KeyValueStore {
  key(index: number): string | null;
  readonly length: number;
}

export const VALUE_BYTES_MAX = 1024;
const MARK = "\u0001";
const HEADER = `${MARK}parts:`;

// eslint-disable-next-line no-control-regex -- the Latin-1 range starts at U+0000
const isLatin1 = (s: string) => !/[^\u0000-\u00ff]/.test(s);

// The bytes WebKit holds a string in.
export const storedBytes = (s: string) => (isLatin1(s) ? s.length : s.length * 2);

// The parts of a value, each within VALUE_BYTES_MAX, never splitting a surrogate pair.
export function partsOf(value: string): string[] {
  const parts: string[] = [];
  for (let at = 0; at < value.length;) {
    let end = Math.min(value.length, at + VALUE_BYTES_MAX);
    if (!isLatin1(value.slice(at, end))) end = Math.min(value.length, at + VALUE_BYTES_MAX / 2);
    const last = value.charCodeAt(end - 1);
    if (end < value.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    parts.push(value.slice(at, end));
    at = end;
  }
  return parts;
}

const partKey = (key: string, generation: number, i: number) => `${key}${MARK}${generation}.${i}`;

function headerOf(raw: string | null): { generation: number; count: number } | null {
  if (raw === null || !raw.startsWith(HEADER)) return null;
  const m = /^(\d+):(\d+)$/.exec(raw.slice(HEADER.length));
  return m ? { generation: Number(m[1]), count: Number(m[2]) } : null;
}

export function partedStorage(base: ListableStore): ListableStore {
  const removeParts = (key: string, header: { generation: number; count: number } | null) => {
    if (header) for (let i = 0; i < header.count; i++) base.removeItem(partKey(key, header.generation, i));
  };
  return {
    getItem(key) {
      const raw = base.getItem(key);
      const header = headerOf(raw);
      if (!header) return raw !== null && raw.startsWith(HEADER) ? null : raw;
      let value = "";
      for (let i = 0; i < header.count; i++) {
        const part = base.getItem(partKey(key, header.generation, i));
        if (part === null) return null;
        value += part;
      }
      return value;
    },
    setItem(key, value) {
      const old = headerOf(base.getItem(key));
      if (storedBytes(value) <= VALUE_BYTES_MAX && !value.startsWith(MARK)) {
        base.setItem(key, value);
        removeParts(key, old);
        return;
      }
      const generation = old ? (old.generation + 1) % 2 : 0;
      const parts = partsOf(value);
      parts.forEach((part, i) => base.setItem(partKey(key, generation, i), part));
      base.setItem(key, `${HEADER}${generation}:${parts.length}`);
      // Parts of the other generation, and of this one beyond the new count (left by an interrupted write).
      removeParts(key, old);
      for (let i = parts.length; base.getItem(partKey(key, generation, i)) !== null; i++)
        base.removeItem(partKey(key, generation, i));
    },
    removeItem(key) {
      const old = headerOf(base.getItem(key));
      base.removeItem(key);
      removeParts(key, old);
    },
    // Part keys list as null, so that a walk over the keys sees only the values' own.
    key(index) {
      const k = base.key(index);
      return k !== null && k.includes(MARK) ? null : k;
    },
    get length() {
      return base.length;
    },
  };
}

let page: ListableStore | null | undefined;

// The page's local storage through the parts above; null where the page has none (or may not use it).
export function pageStorage(): ListableStore | null {
  if (page !== undefined) return page;
  try {
    page = typeof localStorage === "undefined" || localStorage === null ? null : partedStorage(localStorage);
  } catch {
    page = null;
  }
  return page;
}
