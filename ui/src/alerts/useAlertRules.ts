// The alert rules for views: the state of an alert-rules store and its operations.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { AlertRulesApi, AlertRulesDeps, AlertRulesStore, AlertRulesView } from "./alertRulesStore";
import type { AlertPatch, AlertRuleInput } from "./rules";
import type { AlertRule } from "./types";
import { pageStorage } from "../core/pageStorage";

export { AlertRulesStore, type AlertRulesDeps } from "./alertRulesStore";

export const browserStorage = () => pageStorage();

export const browserAlertRulesDeps = (
  reloadService: () => Promise<void>,
  api: AlertRulesApi,
  track: AlertRulesDeps["track"],
): AlertRulesDeps => ({
  reloadService,
  api,
  track,
  storage: browserStorage,
});

export interface AlertRulesState extends AlertRulesView {
  markTriggeredRead(): void;
  refresh(): Promise<void>;
  create(body: AlertRuleInput): Promise<AlertRule | undefined>;
  update(id: string, patch: AlertPatch): Promise<AlertRule | undefined>;
  remove(id: string): Promise<boolean>;
  reEnable(id: string): Promise<AlertRule | undefined>;
}

// Runs the store for `userId` while mounted.
export function useAlertRules(userId: string | null, store: AlertRulesStore): AlertRulesState {
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  useEffect(() => store.follow(userId), [store, userId]);
  return useAlertRulesOf(store, userId);
}

// Reads the store for `userId`: until the store has followed a new user, the view is that user's empty list.
export function useAlertRulesOf(store: AlertRulesStore, userId: string | null): AlertRulesState {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return useMemo(() => {
    const view =
      state.userId === userId
        ? state
        : {
            rules: [],
            loading: userId !== null,
            loaded: false,
            error: null,
            userId,
            hasUnreadTriggered: false,
            pending: [],
          };
    return {
      ...view,
      markTriggeredRead: store.markTriggeredRead,
      refresh: store.refresh,
      create: store.create,
      update: store.update,
      remove: store.remove,
      reEnable: store.reEnable,
    };
  }, [store, state, userId]);
}
