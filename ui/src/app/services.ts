// The main window's app-wide objects, built once per window: the bus, the market gateway and the index bar's
// memory, the account client, analytics, the alert service and outbox, and the stores of the app-wide state (the
// watchlist's among them). `ServicesProvider` hands them to the views.
import { useState } from "react";
import { analytics } from "../core/analytics";
import { createEventBus, type EventBus } from "../core/eventBus";
import { useProvidedServices, type Services } from "../core/services";
import { SettingsStore, defaultSettingsEnv } from "../core/settingsStore";
import { authClient } from "../auth/client";
import { createBrowserGateway } from "../market/gateway";
import { browserIndexDeps } from "../market/indices";
import { AlertRulesStore } from "../alerts/alertRulesStore";
import { AlertService } from "../alerts/AlertService";
import { browserAlertRulesDeps } from "../alerts/useAlertRules";
import { AnomalyStore, backendAnomalyApi } from "../feeds/anomalies";
import { BriefingsStore, backendBriefingsApi } from "../feeds/briefings";
import { AlertFactOutbox, browserOutboxDeps } from "../feeds/outbox";
import { MessageStore, backendMessageApi } from "../messages/useMessageCenter";
import { WatchlistStore } from "../watchlist/store";
import { browserWatchlistDeps } from "../watchlist/useStocks";

export interface AppServices extends Services {
  auth: typeof authClient;
  analytics: typeof analytics;
  alertService: AlertService;
  outbox: AlertFactOutbox;
  briefings: BriefingsStore;
  anomalies: AnomalyStore;
  messages: MessageStore;
  watchlist: WatchlistStore;
}

// The gateway announces its quotes on the window's bus (a test of the frame may give its own).
export function createServices({ bus = createEventBus() }: { bus?: EventBus } = {}): AppServices {
  const gateway = createBrowserGateway(bus);
  const alertService = new AlertService({ bus });
  return {
    bus,
    gateway,
    indices: browserIndexDeps(gateway),
    auth: authClient,
    analytics,
    alertService,
    outbox: new AlertFactOutbox(browserOutboxDeps(authClient)),
    settings: new SettingsStore(defaultSettingsEnv),
    alertRules: new AlertRulesStore(bus, browserAlertRulesDeps(() => alertService.reload())),
    briefings: new BriefingsStore(backendBriefingsApi),
    anomalies: new AnomalyStore(backendAnomalyApi),
    messages: new MessageStore(backendMessageApi),
    watchlist: new WatchlistStore(browserWatchlistDeps(gateway)),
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
