// The main window's app-wide objects, built once per window: the bus, the market gateway, the account client,
// analytics, the alert service and outbox, and the stores of the app-wide state. `ServicesProvider` hands them to
// the views.
import { useState } from "react";
import { analytics } from "../core/analytics";
import { appEventBus, type EventBus } from "../core/eventBus";
import { useProvidedServices, type Services } from "../core/services";
import { SettingsStore, defaultSettingsEnv } from "../core/settingsStore";
import { authClient } from "../auth/client";
import { marketGateway } from "../market/gateway";
import { AlertRulesStore } from "../alerts/alertRulesStore";
import { AlertService } from "../alerts/AlertService";
import { browserAlertRulesDeps } from "../alerts/useAlertRules";
import { AnomalyStore, backendAnomalyApi } from "../feeds/anomalies";
import { BriefingsStore, backendBriefingsApi } from "../feeds/briefings";
import { AlertFactOutbox, browserOutboxDeps } from "../feeds/outbox";
import { MessageStore, backendMessageApi } from "../messages/useMessageCenter";

export interface AppServices extends Services {
  gateway: typeof marketGateway;
  auth: typeof authClient;
  analytics: typeof analytics;
  alertService: AlertService;
  outbox: AlertFactOutbox;
  alertRules: AlertRulesStore;
  briefings: BriefingsStore;
  anomalies: AnomalyStore;
  messages: MessageStore;
}

// The window's bus is the one the gateway and the shell's forwarded events publish on.
export function createServices({ bus = appEventBus }: { bus?: EventBus } = {}): AppServices {
  const alertService = new AlertService({ bus });
  return {
    bus,
    gateway: marketGateway,
    auth: authClient,
    analytics,
    alertService,
    outbox: new AlertFactOutbox(browserOutboxDeps(authClient)),
    settings: new SettingsStore(defaultSettingsEnv),
    alertRules: new AlertRulesStore(bus, browserAlertRulesDeps(() => alertService.reload())),
    briefings: new BriefingsStore(backendBriefingsApi),
    anomalies: new AnomalyStore(backendAnomalyApi),
    messages: new MessageStore(backendMessageApi),
  };
}

const isAppServices = (s: Partial<Services> | null): s is AppServices => s !== null && "alertRules" in s;

// The frame's services: those of the provider, or, under a provider that gives only a bus (a test of the frame),
// a set of its own on that bus, built once.
export function useAppServices(): AppServices {
  const provided = useProvidedServices();
  const [own] = useState(() => (isAppServices(provided) ? null : createServices({ bus: provided?.bus })));
  return own ?? (provided as AppServices);
}
