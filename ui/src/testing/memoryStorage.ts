// A Storage stand-in for tests; `failing` makes every call throw, like a blocked web storage.
export class MemoryStorage {
  readonly map = new Map<string, string>();
  failing = false;

  getItem(key: string): string | null {
    if (this.failing) throw new Error("storage unavailable");
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  setItem(key: string, value: string): void {
    if (this.failing) throw new Error("storage unavailable");
    this.map.set(key, String(value));
  }
  removeItem(key: string): void {
    if (this.failing) throw new Error("storage unavailable");
    this.map.delete(key);
  }
  get length(): number {
    if (this.failing) throw new Error("storage unavailable");
    return this.map.size;
  }
  key(index: number): string | null {
    if (this.failing) throw new Error("storage unavailable");
    return [...this.map.keys()][index] ?? null;
  }
}
