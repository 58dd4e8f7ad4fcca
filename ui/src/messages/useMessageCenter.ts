// The message centre for views: what the message store holds of an identity, and its operations.
import { useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import { EMPTY_CENTER, type CenterState, type MessageStore } from "./messageStore";

export interface MessageCenterState extends CenterState {
  unreadCount: number;
  loadInitial(): Promise<void>;
  loadMore(): Promise<void>;
  refreshUnreadCount(): Promise<void>;
  markDisplayedRead(ids: readonly unknown[]): Promise<void>;
}

const EMPTY_VIEW = { ...EMPTY_CENTER, unreadCount: 0 };

// Reads the store: what belongs to `identity`, an empty centre until the store follows it.
export function useMessageCenterOf(store: MessageStore, identity: string | null): MessageCenterState {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const current = state.owner === identity;
  return useMemo(() => {
    const { owner: _o, ...values } = state;
    return {
      ...(current ? values : EMPTY_VIEW),
      loadInitial: store.loadInitial,
      loadMore: store.loadMore,
      refreshUnreadCount: store.refreshUnreadCount,
      markDisplayedRead: store.markDisplayedRead,
    };
  }, [store, state, current]);
}

// Runs the store for `identity` while mounted.
export function useMessageCenter(enabled: boolean, identity: string | null, store: MessageStore): MessageCenterState {
  // Before the browser paints, so that the centre shown belongs to the identity of the same frame.
  useLayoutEffect(() => store.follow(enabled, identity), [store, enabled, identity]);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  return useMessageCenterOf(store, identity);
}
