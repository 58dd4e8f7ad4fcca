// The React context of the window's app-wide objects: built once (`app/compositionRoot.ts`) and handed to the views
// by one provider. A view takes what it reads from here; the frame passes it only what the frame alone knows.
import { createContext, useContext, type ReactNode } from "react";
import type { Analytics } from "./analytics/analytics";
import type { EventBus } from "./eventBus";
import type { SettingsStore } from "./settingsStore";

// What views of every layer may read; the frame's own set (`app/compositionRoot.ts`) holds more. A feature above this
// layer adds what it serves with a `declare module "../core/servicesContext"` beside its own type.
export interface Services {
  bus: EventBus;
  settings: SettingsStore;
  analytics: Analytics;
}

const ServicesContext = createContext<Partial<Services> | null>(null);

export function ServicesProvider({ services, children }: { services: Partial<Services>; children?: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

// The objects given by the nearest provider, or null outside one.
export function useProvidedServices(): Partial<Services> | null {
  return useContext(ServicesContext);
}

export function useService<K extends keyof Services>(key: K): Services[K] {
  const value = useContext(ServicesContext)?.[key];
  if (!value) throw new Error(`[services] ${key} must be given by a <ServicesProvider>`);
  return value as Services[K];
}
