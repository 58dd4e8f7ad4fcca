// The chat for the AI panel: the state of its chat store and the operations.
import { useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import type { AiChatOptions, AiChatStore } from "./chatStore";

// Runs the store while mounted with the options of the current render.
export function useAiChat(store: AiChatStore, options: AiChatOptions) {
  // The callbacks and references of every render.
  useLayoutEffect(() => store.configure(options));
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return useMemo(
    () => ({ ...state, send: store.send, stop: store.stopAnswer, retry: store.retry, loadEarlier: store.loadEarlier }),
    [store, state],
  );
}
