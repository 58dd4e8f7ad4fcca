// Pending quote batches shared by batch key and paced through one RequestPacer. A caller joins the pending batch of
// its key only when that batch has started or will start no later than the caller's own turn (the last grant of
// the key plus the caller's interval); otherwise it starts a batch of its own, and a waiting batch that would start
// later hands its callers over to that one. So no caller waits longer than its own interval because of a batch it
// joined, and a key still gets at most one grant per interval of the batch that asked for it.
import type { RequestPacer } from "./requestPacer";

interface Batch<T> {
  result: Promise<T>;
  // When the batch is due; null once it has its grant.
  startsAt: number | null;
  handOver(to: Promise<T>): void;
}

export class PacedBatches<T> {
  private readonly pending = new Map<string, Batch<T>>();

  constructor(
    private readonly pacer: RequestPacer,
    private readonly now: () => number,
    private readonly sleep: (ms: number) => Promise<void>,
  ) {}

  // When a batch of `key` asked now would start, were none of the key pending.
  nextStartAt(key: string, intervalMs: number): number {
    return this.pacer.nextGrantAt(key, intervalMs);
  }

  // `notBefore`: a batch this call starts waits at least until then (on the pacer's monotonic clock).
  run(key: string, intervalMs: number, work: () => Promise<T>, notBefore = 0): Promise<T> {
    const startsAt = Math.max(this.pacer.nextGrantAt(key, intervalMs), notBefore);
    const pending = this.pending.get(key);
    if (pending && (pending.startsAt === null || pending.startsAt <= startsAt)) return pending.result;
    const batch = this.start(key, intervalMs, startsAt, work);
    pending?.handOver(batch.result);
    return batch.result;
  }

  private start(key: string, intervalMs: number, startsAt: number, work: () => Promise<T>): Batch<T> {
    let handOver!: (to: { result: Promise<T> }) => void;
    const replaced = new Promise<{ result: Promise<T> }>((resolve) => (handOver = resolve));
    const batch: Batch<T> = {
      result: undefined as unknown as Promise<T>,
      startsAt,
      handOver: (to) => handOver({ result: to }),
    };
    batch.result = (async () => {
      const wait = startsAt - this.now();
      if (wait > 0) {
        const by = await Promise.race([this.sleep(wait).then(() => null), replaced]);
        if (by) return by.result;
      }
      await this.pacer.acquire(key, intervalMs);
      batch.startsAt = null;
      return work();
    })().finally(() => {
      if (this.pending.get(key) === batch) this.pending.delete(key);
    });
    this.pending.set(key, batch);
    return batch;
  }
}
