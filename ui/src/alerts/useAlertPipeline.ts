// The price-alert pipeline of the signed-in user: the alert service runs for that user (and reads its rules again
// when the account's phone binding changes), the batches of claimed hits it announces go into the outbox, and the
// outbox is flushed at once, every 30 s and whenever the network returns.
import { useEffect, useRef } from "react";
import type { EventBus } from "../core/eventBus";
import { createPoller } from "../core/poller";
import type { AlertService } from "./AlertService";
import type { TriggeredAlertBatch } from "./types";

export const OUTBOX_FLUSH_MS = 30_000;

// Where claimed hits wait until the backend has taken them.
export interface AlertOutbox {
  enqueue(batch: TriggeredAlertBatch, bus: EventBus): Promise<void>;
  flush(userId: string, bus: EventBus): Promise<void>;
}

export function useAlertPipeline(
  account: { userId: string | null; needsBinding: boolean },
  deps: { bus: EventBus; service: AlertService; outbox: AlertOutbox },
): void {
  const { userId, needsBinding } = account;
  const { bus, service, outbox } = deps;
  const serviceUser = useRef<string | null>(null);
  const binding = useRef({ userId, needsBinding });

  useEffect(() => {
    serviceUser.current = userId;
    (userId ? service.start(userId) : Promise.resolve(service.stop())).catch((error) =>
      console.warn("[app] AlertService start/stop 失败", error),
    );
  }, [service, userId]);
  // While a phone must be bound the backend refuses the rules (403); the same user's binding changing ends (or
  // starts) that, so the service reads them again. A new user is read by its start.
  useEffect(() => {
    const before = binding.current;
    binding.current = { userId, needsBinding };
    if (!userId || before.userId !== userId || before.needsBinding === needsBinding) return;
    service.reload().catch((error) => console.warn("[app] AlertService reload 失败", error));
  }, [service, userId, needsBinding]);
  useEffect(
    () => () => {
      try {
        service.stop();
      } catch (error) {
        console.warn("[app] AlertService start/stop 失败", error);
      }
    },
    [service],
  );

  // Only the batches of the user the service runs for.
  useEffect(
    () =>
      bus.subscribe("alert.triggered-batch", (batch) => {
        if (!batch || batch.userId !== serviceUser.current) return;
        outbox.enqueue(batch, bus).catch((error) => console.warn("[app] 价格提醒事实入队失败", error));
      }),
    [bus, outbox],
  );

  useEffect(() => {
    if (!userId) return;
    const flush = () => void outbox.flush(userId, bus).catch(() => undefined);
    const poller = createPoller({ every: OUTBOX_FLUSH_MS, first: "now", whileHidden: "run" }, flush);
    window.addEventListener("online", flush);
    return () => {
      poller.dispose();
      window.removeEventListener("online", flush);
    };
  }, [userId, bus, outbox]);
}
