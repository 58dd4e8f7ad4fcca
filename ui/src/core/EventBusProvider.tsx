import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { createEventBus, type EventBus, type EventHandler } from "./eventBus";
import type { AppEventName, AppEvents } from "./events";

const BusContext = createContext<EventBus | null>(null);

// Gives the tree below the given bus; without one it owns a bus of its own and clears it on unmount.
export function EventBusProvider({ bus, children }: { bus?: EventBus; children?: ReactNode }) {
  const [own] = useState<EventBus | null>(() => (bus ? null : createEventBus()));
  useEffect(() => {
    if (!own) return;
    return () => own.clear();
  }, [own]);
  return <BusContext.Provider value={bus ?? own}>{children}</BusContext.Provider>;
}

export function useEventBus(): EventBus {
  const bus = useContext(BusContext);
  if (!bus) throw new Error("[event-bus] useEventBus must be called inside <EventBusProvider>");
  return bus;
}

// Keeps `handler` subscribed while mounted; pass a handler that stays the same between renders.
export function useEventSubscription<K extends AppEventName>(event: K, handler: EventHandler<AppEvents[K]>): void {
  const bus = useEventBus();
  useEffect(() => bus.subscribe(event, handler), [bus, event, handler]);
}
