// The briefings for the AI view: what the briefings store holds, whether any is unread, and its operations.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { BriefingsStore } from "./briefingsStore";

// Runs the store for `userId` while mounted, `active` while the AI view is the
// current one.
export function useBriefings(active: boolean, userId: string | null, store: BriefingsStore) {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.show(active, userId), [store, active, userId]);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);

  return useMemo(
    () => ({
      ...state,
      hasUnread: state.briefings.some((b) => b.unread === true),
      reload: store.reload,
      markRead: store.markRead,
    }),
    [store, state],
  );
}
