// Claimed price-alert hits, kept per user in local storage until the backend has taken them as facts for the AI
// service; sent oldest first, one flush per user at a time, only with the session's current token.
import { isRecord } from "../core/guards";
import { AiApiError, type AiApi } from "../ai/aiClient";
import type { TriggeredAlertBatch } from "../alerts/types";
import type { EventBus } from "../core/eventBus";
import { pageStorage } from "../core/pageStorage";

export const OUTBOX_MAX = 500;
export const outboxKey = (userId: string) => `tidewell_ai_alert_fact_outbox_v1:${userId}`;

export interface OutboxStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface OutboxDeps {
  storage: () => OutboxStore | null;
  // The session's user and token, and the account client's current token.
  session: () => { userId: string; token: string } | null;
  currentToken: () => string | null;
  post: (batch: TriggeredAlertBatch, token: string) => Promise<{ message?: unknown }>;
}

export class AlertFactOutbox {
  private readonly memory = new Map<string, TriggeredAlertBatch[]>();
  private readonly flushing = new Map<string, Promise<void>>();

  constructor(private readonly deps: OutboxDeps) {}

  read(userId: string): TriggeredAlertBatch[] {
    const mem = this.memory.get(userId);
    if (mem) return [...mem];
    try {
      const raw = this.deps.storage()?.getItem(outboxKey(userId));
      if (raw === null || raw === undefined) return [];
      const parsed: unknown = JSON.parse(raw);
      if (!Array.isArray(parsed)) return [];
      return parsed.filter(
        (b): b is TriggeredAlertBatch =>
          isRecord(b) &&
          b.userId === userId &&
          typeof b.eventKey === "string" &&
          b.eventKey !== "" &&
          Array.isArray(b.items) &&
          b.items.length > 0,
      );
    } catch {
      return [];
    }
  }

  write(userId: string, list: readonly TriggeredAlertBatch[]): void {
    const kept = list.slice(-OUTBOX_MAX);
    try {
      const storage = this.deps.storage();
      if (!storage) throw new Error("no storage");
      if (kept.length === 0) storage.removeItem(outboxKey(userId));
      else storage.setItem(outboxKey(userId), JSON.stringify(kept));
      this.memory.delete(userId);
    } catch {
      this.memory.set(userId, kept);
    }
  }

  async enqueue(batch: TriggeredAlertBatch, bus: EventBus): Promise<void> {
    try {
      const list = this.read(batch.userId);
      if (!list.some((b) => b.eventKey === batch.eventKey)) list.push(batch);
      this.write(batch.userId, list);
    } catch (error) {
      console.warn("[app] 价格提醒事实入队失败", error);
      return;
    }
    await this.flush(batch.userId, bus);
  }

  flush(userId: string, bus: EventBus): Promise<void> {
    const running = this.flushing.get(userId);
    if (running) return running;
    const run = this.run(userId, bus).finally(() => {
      if (this.flushing.get(userId) === run) this.flushing.delete(userId);
    });
    this.flushing.set(userId, run);
    return run;
  }

  private async run(userId: string, bus: EventBus): Promise<void> {
    const session = this.deps.session();
    if (!session || session.userId !== userId || session.token !== this.deps.currentToken()) return;
    const token = session.token;
    for (;;) {
      if (this.deps.currentToken() !== token) return;
      const list = this.read(userId);
      const batch = list[0];
      if (!batch) {
        if (this.memory.has(userId)) this.write(userId, list);
        return;
      }
      try {
        const reply = await this.deps.post(batch, token);
        if (this.deps.currentToken() !== token) return;
        bus.publish("ai.message-created", { userId, message: reply?.message });
        this.write(
          userId,
          this.read(userId).filter((b) => b.eventKey !== batch.eventKey),
        );
      } catch (error) {
        if (this.deps.currentToken() !== token) return;
        const status = error instanceof AiApiError ? error.status : (error as { status?: unknown })?.status;
        if (status === 400 || status === 409) {
          console.warn("[ai] 丢弃无法核验的价格提醒事实", batch.eventKey);
          this.write(
            userId,
            this.read(userId).filter((b) => b.eventKey !== batch.eventKey),
          );
          continue;
        }
        console.warn("[ai] 价格提醒事实待网络恢复后重试", batch.eventKey);
        return;
      }
    }
  }
}

export function browserOutboxDeps(
  auth: {
    getAccessToken: () => string | null;
    getUserId: () => string | null;
  },
  ai: Pick<AiApi, "postAlertFacts">,
): OutboxDeps {
  return {
    storage: pageStorage,
    session: () => {
      const userId = auth.getUserId();
      const token = auth.getAccessToken();
      return userId && token ? { userId, token } : null;
    },
    currentToken: () => auth.getAccessToken(),
    post: (batch, token) => ai.postAlertFacts(batch, token),
  };
}
