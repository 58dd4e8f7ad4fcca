// The tray title rotating through the watchlist. It rotates only on macOS; elsewhere in the host every change of
// enabled or interval just clears the title once.
import { useEffect, useRef } from "react";
import { createPoller } from "../core/poller";
import { isRegularSession } from "../market/sessions";
import { defaultDesktopEnv, type DesktopEnv } from "./env";
import { tickerText, type TickerItem } from "./ticker";

export const OFF_SESSION_PAUSE_MS = 60_000;

export interface TrayTitleEnv extends Pick<DesktopEnv, "inHost" | "flags" | "setTrayTitle"> {
  // Whether the A-share market is in its regular session now.
  inSession: () => boolean;
}

export function useTrayTitleTicker(
  items: readonly TickerItem[],
  enabled: boolean,
  intervalMs: number,
  env: TrayTitleEnv = { ...defaultDesktopEnv, inSession: () => isRegularSession(Date.now(), "sh") },
): void {
  const envRef = useRef(env);
  const itemsRef = useRef(items);
  itemsRef.current = items;
  const index = useRef(0);

  useEffect(() => {
    const e = envRef.current;
    if (!e.inHost()) return;
    const setTitle = (title: string) => {
      Promise.resolve()
        .then(() => e.setTrayTitle({ title }))
        .catch((error: unknown) => console.warn("[tray] setting the tray title failed:", error));
    };
    if (!e.flags().isMac) {
      setTitle("");
      return;
    }
    if (!enabled) {
      setTitle("");
      return;
    }
    let wait = intervalMs;
    const step = () => {
      const list = itemsRef.current;
      wait = intervalMs;
      if (list.length === 0) {
        setTitle("");
      } else {
        const i = index.current % list.length;
        setTitle(tickerText(list[i]));
        if (e.inSession()) index.current = i + 1;
        else {
          index.current = i;
          wait = OFF_SESSION_PAUSE_MS;
        }
      }
    };
    // The tray shows while the window is hidden.
    const poller = createPoller({ every: () => wait, first: "now", whileHidden: "run" }, step);
    return () => {
      poller.dispose();
      setTitle("");
    };
  }, [enabled, intervalMs]);
}
