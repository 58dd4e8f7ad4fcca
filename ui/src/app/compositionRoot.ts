// The main window's composition root: its app-wide objects, built once per window: the bus, the market gateway and
// the index bar's memory, the account client, analytics, the backend's API objects (over the account client), the
// alert service and outbox, and the stores of the app-wide state (the watchlist's among them) with the pollers they
// own. `ServicesProvider` hands them to the views.
import { useState } from "react";
import { createBrowserAnalytics, type Analytics } from "../core/analytics";
import { createEventBus, type EventBus } from "../core/eventBus";
import { useProvidedServices, type Services } from "../core/servicesContext";
import { SettingsStore, defaultSettingsEnv } from "../core/settingsStore";
import { apiBaseUrl } from "../auth/apiBase";
import type { AuthClient } from "../auth/authClient";
import { createBrowserAuthClient } from "../auth/client";
import { createBrowserGateway } from "../market/gateway";
import { browserIndexDeps } from "../market/indices";
import { AlertRulesStore, backendAlertRulesApi } from "../alerts/alertRulesStore";
import { AlertService } from "../alerts/AlertService";
import { createAlertsApi } from "../alerts/rules";
import { browserAlertRulesDeps } from "../alerts/useAlertRules";
import { createAiApi } from "../ai/aiClient";
import { backendAnomalyApi } from "../feeds/anomalies";
import { AnomalyStore } from "../feeds/anomalyStore";
import { backendBriefingsApi } from "../feeds/briefings";
import { BriefingsStore } from "../feeds/briefingsStore";
import { AlertFactOutbox, browserOutboxDeps } from "../feeds/outbox";
import { createMessageApi } from "../messages/messageApi";
import { MessageStore } from "../messages/messageStore";
import { WatchlistStore } from "../watchlist/store";
import { browserWatchlistDeps } from "../watchlist/useStocks";

export interface AppServices extends Services {
  alertService: AlertService;
  outbox: AlertFactOutbox;
  briefings: BriefingsStore;
  anomalies: AnomalyStore;
  messages: MessageStore;
  watchlist: WatchlistStore;
}

// The window's account client and analytics (the ticker window's too), analytics reading the signed-in user and
// the backend from the client.
export function createWindowBasics(): { auth: AuthClient; analytics: Analytics } {
  const auth = createBrowserAuthClient();
  return { auth, analytics: analyticsOf(auth) };
}

const analyticsOf = (auth: AuthClient) =>
  createBrowserAnalytics({
    userId: () => auth.getUserId(),
    accessToken: () => auth.getAccessToken(),
    apiBase: apiBaseUrl,
  });

// The gateway announces its quotes on the window's bus (a test of the frame may give its own, and its own account
// client and analytics).
export function createServices({
  bus = createEventBus(),
  ...given
}: { bus?: EventBus; auth?: AuthClient; analytics?: Analytics } = {}): AppServices {
  const auth = given.auth ?? createBrowserAuthClient();
  const analytics = given.analytics ?? analyticsOf(auth);
  const gateway = createBrowserGateway(bus);
  const alerts = createAlertsApi(auth);
  const ai = createAiApi(auth);
  const alertService = new AlertService({ bus, fetchEnabledRules: alerts.fetchEnabledRules, claim: alerts.claim });
  return {
    bus,
    gateway,
    indices: browserIndexDeps(gateway),
    auth,
    analytics,
    ai,
    alertService,
    outbox: new AlertFactOutbox(browserOutboxDeps(auth, ai)),
    settings: new SettingsStore(defaultSettingsEnv),
    alertRules: new AlertRulesStore(
      bus,
      browserAlertRulesDeps(() => alertService.reload(), backendAlertRulesApi(alerts), analytics.trackEvent),
    ),
    briefings: new BriefingsStore(backendBriefingsApi(ai)),
    anomalies: new AnomalyStore(backendAnomalyApi(auth)),
    messages: new MessageStore(createMessageApi(auth)),
    watchlist: new WatchlistStore(browserWatchlistDeps(gateway, auth, analytics)),
  };
}

const isAppServices = (s: Partial<Services> | null): s is AppServices => s !== null && "alertRules" in s;

// The frame's services: those of the provider, or, under a provider that gives only a bus (a test of the frame),
// a set of its own on that bus (with the provider's account client and analytics where it gives them), built once.
export function useAppServices(): AppServices {
  const provided = useProvidedServices();
  const [own] = useState(() =>
    isAppServices(provided)
      ? null
      : createServices({ bus: provided?.bus, auth: provided?.auth, analytics: provided?.analytics }),
  );
  return own ?? (provided as AppServices);
}
