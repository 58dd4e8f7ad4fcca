// The frame's desktop integration: the ticker (window or tray title) rotating the watchlist while someone is signed
// in, the window's remembered place, dragging by the background, and launch at login (read again on the account
// view).
import { useEffect } from "react";
import { useAnalytics } from "../core/analytics";
import type { TickerItem } from "../desktop/ticker";
import { useAutostart } from "../desktop/useAutostart";
import { useBackgroundDrag } from "../desktop/useBackgroundDrag";
import { useTickerWindow } from "../desktop/useTickerWindow";
import { useTrayTitleTicker } from "../desktop/useTrayTitleTicker";
import { useWindowMemory } from "../desktop/useWindowMemory";

const NO_TICKER_ITEMS: TickerItem[] = [];

export function useDesktop(
  ticker: { items: readonly TickerItem[] | null; enabled: boolean; intervalSec: number },
  accountViewShown: boolean,
) {
  const items = ticker.items ?? NO_TICKER_ITEMS;
  const { trackEvent } = useAnalytics();
  useTrayTitleTicker(items, ticker.enabled, ticker.intervalSec * 1000);
  useTickerWindow(items, ticker.enabled, ticker.intervalSec * 1000);
  useWindowMemory();
  useBackgroundDrag();
  const autostart = useAutostart();
  const refresh = autostart.refresh;
  useEffect(() => {
    if (accountViewShown) void refresh();
  }, [accountViewShown, refresh]);
  // The switch sends its event once with the new value, then toggles.
  const toggleTracked = () => {
    trackEvent("autostart_toggle", { enabled: !autostart.enabled });
    void autostart.toggle();
  };
  return { ...autostart, toggleTracked };
}
