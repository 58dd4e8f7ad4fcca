// The settings for views: the values of a settings store and its setters. The frame runs the store (its start
// pushes and the forced opacity while signed out); any other view only reads it.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { Settings, Skin } from "./settings";
import type { SettingsStore } from "./settingsStore";

export { CLOSE_TO_TRAY_START_ERROR, SettingsStore, defaultSettingsEnv, type SettingsEnv } from "./settingsStore";

export interface UseSettings extends Omit<Settings, "settingsVersion" | "closeToTrayOnClose"> {
  closeToTrayOnClose: boolean;
  closeToTraySyncing: boolean;
  closeToTrayError: string | null;
  setOpacity(value: number): void;
  setTickerInterval(seconds: number): void;
  setSkin(skin: Skin): void;
  toggleAlwaysOnTop(): void;
  toggleAutoUpdate(): void;
  toggleAnomalyNotifications(): void;
  toggleTicker(): void;
  toggleCloseToTrayOnClose(): Promise<void>;
}

// Subscribes to the store and reads it.
export function useSettingsOf(store: SettingsStore): UseSettings {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return useMemo(() => {
    const { settingsVersion: _v, closeToTrayOnClose: _c, ...values } = state.settings;
    return {
      ...values,
      closeToTrayOnClose: state.closeToTrayOnClose,
      closeToTraySyncing: state.closeToTraySyncing,
      closeToTrayError: state.closeToTrayError,
      setOpacity: store.setOpacity,
      setTickerInterval: store.setTickerInterval,
      setSkin: store.setSkin,
      toggleAlwaysOnTop: store.toggleAlwaysOnTop,
      toggleAutoUpdate: store.toggleAutoUpdate,
      toggleAnomalyNotifications: store.toggleAnomalyNotifications,
      toggleTicker: store.toggleTicker,
      toggleCloseToTrayOnClose: store.toggleCloseToTrayOnClose,
    };
  }, [store, state]);
}

// Runs the store while mounted, keeping the window opaque while forced.
export function useSettings({ forceOpaque }: { forceOpaque: boolean }, store: SettingsStore): UseSettings {
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  useEffect(() => store.setForceOpaque(forceOpaque), [store, forceOpaque]);
  return useSettingsOf(store);
}
