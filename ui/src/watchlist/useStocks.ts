// The watchlist state of the main window for views: the rows, the freshness flags and the operations.
import { useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import type { Analytics } from "../core/analytics/analytics";
import type { BackendPort } from "../core/backendReply";
import type { MarketGateway } from "../market/gateway";
import { isRegularSession } from "../market/sessions";
import { WatchlistTransport } from "./cloudProtocol";
import {
  WatchlistStore,
  watchlistOwner,
  type AddStockOptions,
  type CloudListRead,
  type WatchlistItem,
  type WatchlistStoreDeps,
} from "./store";
import { pageStorage } from "../core/pageStorage";

export type { WatchlistItem } from "./store";

const NO_ROWS: WatchlistItem[] = [];

export const browserWatchlistDeps = (
  gateway: MarketGateway,
  backend: Pick<BackendPort, "authenticatedFetch">,
  analytics: Pick<Analytics, "trackEvent" | "trackWatchlistAdd">,
): WatchlistStoreDeps => ({
  storage: pageStorage,
  now: () => Date.now(),
  fetchQuotes: (assets, options) => gateway.fetchQuotes(assets, options),
  keepQuotes: (assets) => gateway.keepQuotes(assets),
  isRegularSession: (moment, market) => isRegularSession(moment, market),
  createTransport: (token) =>
    new WatchlistTransport(token, (path, init, t) => backend.authenticatedFetch(path, init, t)),
  trackEvent: (event, props) => analytics.trackEvent(event, props),
  trackWatchlistAdd: (props) => analytics.trackWatchlistAdd(props),
});

export interface UseStocksResult {
  stocks: WatchlistItem[];
  loading: boolean;
  usingMock: boolean;
  cloudSyncReady: boolean;
  // Set while the signed-in user's cloud list has not been read on this device.
  cloudRead: CloudListRead | null;
  addStock(input: unknown, options?: AddStockOptions): boolean;
  removeStock(id: string, options?: { source?: string }): void;
  togglePin(id: string): void;
  reorderStock(id: string, targetIndex: number): void;
  clearAll(): void;
  hasStock(input: unknown): boolean;
  refresh(rows?: readonly WatchlistItem[]): Promise<void>;
}

// Runs the store for the account state given while mounted.
export function useStocks(
  userId: string | null | undefined,
  accessToken: string | null | undefined,
  authLoading: boolean,
  store: WatchlistStore,
): UseStocksResult {
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);

  // Before the browser paints, so that the rows shown always belong to the account state of the same frame.
  useLayoutEffect(() => {
    store.load(userId || null, accessToken || null, authLoading);
  }, [store, userId, accessToken, authLoading]);

  // Signed out, the rows are neither shown nor fed to the ticker or the alerts: they are quoted once, not polled.
  const polling = !authLoading && !!userId && !!accessToken;
  useEffect(() => store.setPolling(polling), [store, polling]);

  const cloudSyncReady = !authLoading && !!userId && !!accessToken && state.syncedUserId === userId;
  // In the render where the account state changed the store still holds the previous state's rows (it loads in
  // the layout effect): they are no one's here, so the views and the effects of that render see the load going on.
  const current = state.owner === watchlistOwner(userId || null, accessToken || null, authLoading);
  return useMemo(
    () => ({
      stocks: current ? state.stocks : NO_ROWS,
      loading: current ? state.loading : true,
      usingMock: current && state.usingMock,
      cloudSyncReady,
      cloudRead: current ? state.cloudRead : null,
      addStock: (input, options) => store.addStock(input, options),
      removeStock: (id, options) => store.removeStock(id, options),
      togglePin: (id) => store.togglePin(id),
      reorderStock: (id, targetIndex) => store.reorderStock(id, targetIndex),
      clearAll: () => store.clearAll(),
      hasStock: (input) => store.hasStock(input),
      refresh: (rows) => store.refresh(rows),
    }),
    [store, state, cloudSyncReady, current],
  );
}
