// The anomaly notices for views: what the anomaly store holds, whether any is unread, and its operations.
import { useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import type { AnomalyOptions, AnomalyStore } from "./anomalyStore";

// Runs the store with the options of the current render while mounted.
export function useAnomalyAlerts(options: AnomalyOptions, store: AnomalyStore) {
  const { enabled, active, identityKey, historyDays, notificationsEnabled } = options;
  useLayoutEffect(
    () => store.configure({ enabled, identityKey, historyDays, notificationsEnabled }),
    [store, enabled, identityKey, historyDays, notificationsEnabled],
  );
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);

  return useMemo(
    () => ({
      active,
      alerts: state.alerts,
      loading: state.loading,
      loadingMore: state.loadingMore,
      hasMore: state.hasMore,
      sinceDay: state.sinceDay,
      hasUnread: state.alerts.some((a) => a.unread === true),
      reload: store.reload,
      loadMore: store.loadMore,
      markRead: store.markRead,
    }),
    [store, state, active],
  );
}
