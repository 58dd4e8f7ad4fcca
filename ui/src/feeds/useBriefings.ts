// The briefings for the AI view: what the briefings store holds, whether any is unread, and its operations.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { BriefingsApi } from "./briefings";
import { BriefingsStore } from "./briefingsStore";

// Runs the given store (or one of its own over `api`) for `userId` while mounted, `active` while the AI view is the
// current one.
export function useBriefings(active: boolean, userId: string | null, source: BriefingsStore | BriefingsApi) {
  const [store] = useState(() => (source instanceof BriefingsStore ? source : new BriefingsStore(source)));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  useEffect(() => store.show(active, userId), [store, active, userId]);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);

  return useMemo(
    () => ({ ...state, hasUnread: state.briefings.some((b) => b.unread === true), reload: store.reload, markRead: store.markRead }),
    [store, state],
  );
}
