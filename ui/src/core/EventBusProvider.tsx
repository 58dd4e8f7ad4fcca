// The bus of the services provider, and a provider of a bus alone for views tested apart from the frame.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { createEventBus, type EventBus, type EventHandler } from "./eventBus";
import type { AppEventName, AppEvents } from "./events";
import { ServicesProvider, useProvidedServices } from "./servicesContext";

// Gives the tree below the given bus (and whatever an outer provider gives); without one it owns a bus of its own
// and clears it on unmount.
export function EventBusProvider({ bus, children }: { bus?: EventBus; children?: ReactNode }) {
  const outer = useProvidedServices();
  const [own] = useState<EventBus | null>(() => (bus ? null : createEventBus()));
  useEffect(() => {
    if (!own) return;
    return () => own.clear();
  }, [own]);
  const services = useMemo(() => ({ ...outer, bus: (bus ?? own)! }), [outer, bus, own]);
  return <ServicesProvider services={services}>{children}</ServicesProvider>;
}

export function useEventBus(): EventBus {
  const bus = useProvidedServices()?.bus;
  if (!bus) throw new Error("[event-bus] useEventBus must be called inside <EventBusProvider> or <ServicesProvider>");
  return bus;
}

// Keeps `handler` subscribed while mounted; pass a handler that stays the same between renders.
export function useEventSubscription<K extends AppEventName>(event: K, handler: EventHandler<AppEvents[K]>): void {
  const bus = useEventBus();
  useEffect(() => bus.subscribe(event, handler), [bus, event, handler]);
}
