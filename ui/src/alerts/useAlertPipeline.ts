// The price-alert pipeline of the signed-in user: the alert service runs for that user, the batches of claimed hits
// it announces go into the outbox, and the outbox is flushed at once, every 30 s and whenever the network returns.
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

export function useAlertPipeline(userId: string | null, deps: { bus: EventBus; service: AlertService; outbox: AlertOutbox }): void {
  const { bus, service, outbox } = deps;
  const serviceUser = useRef<string | null>(null);

  useEffect(() => {
    serviceUser.current = userId;
    (userId ? service.start(userId) : Promise.resolve(service.stop())).catch((error) => console.warn("[app] AlertService start/stop 失败", error));
  }, [service, userId]);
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
