// Owner of the settings: values and setters for the frame, and the settings the native side must know pushed as
// commands (window alpha, close-to-tray, always on top).
import { useCallback, useEffect, useRef, useState } from "react";
import { isInHost } from "../shell";
import { setCloseToTray, setWindowAlpha } from "../shell/program";
import { readSettings, repairOpacity, repairTickerInterval, writeSettings, type Settings, type Skin, type SettingsStore } from "./settings";

export interface SettingsEnv {
  store: () => SettingsStore | null;
  inHost: () => boolean;
  setCloseToTray: (args: { enabled: boolean }) => Promise<unknown>;
  setWindowAlpha: (args: { alpha: number }) => Promise<unknown>;
  setAlwaysOnTop: (value: boolean) => Promise<unknown>;
  setOpacityVariable: (fraction: number) => void;
}

const browserStore = (): SettingsStore | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

export const defaultSettingsEnv: SettingsEnv = {
  store: browserStore,
  inHost: isInHost,
  setCloseToTray,
  setWindowAlpha,
  setAlwaysOnTop: async (value) => (await import("../shell/window")).getCurrentWindow().setAlwaysOnTop(value),
  setOpacityVariable: (fraction) => document.documentElement.style.setProperty("--app-opacity", String(fraction)),
};

export const CLOSE_TO_TRAY_START_ERROR = "无法应用系统关闭设置；当前点 X 将直接退出";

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

export function useSettings({ forceOpaque }: { forceOpaque: boolean }, env: SettingsEnv = defaultSettingsEnv): UseSettings {
  const [settings, setSettings] = useState<Settings>(() => readSettings(env.store()));
  const settingsRef = useRef(settings);
  const [applied, setApplied] = useState(settings.closeToTrayOnClose);
  const appliedRef = useRef(applied);
  const [syncing, setSyncing] = useState(() => env.inHost());
  const syncingRef = useRef(false);
  const [closeError, setCloseError] = useState<string | null>(null);
  const envRef = useRef(env);

  const save = useCallback((next: Settings) => {
    settingsRef.current = next;
    setSettings(next);
    writeSettings(envRef.current.store(), next);
  }, []);
  const update = useCallback((patch: Partial<Settings>) => save({ ...settingsRef.current, ...patch }), [save]);

  const applyAlwaysOnTop = useCallback((value: boolean) => {
    const e = envRef.current;
    if (!e.inHost()) return;
    Promise.resolve()
      .then(() => e.setAlwaysOnTop(value))
      .catch((error: unknown) => console.error("设置置顶失败:", error));
  }, []);

  // At start: always on top, and the native close-to-tray flag from the stored value.
  useEffect(() => {
    let live = true;
    const e = envRef.current;
    applyAlwaysOnTop(settingsRef.current.alwaysOnTop);
    if (!e.inHost()) {
      setSyncing(false);
      return;
    }
    syncingRef.current = true;
    setSyncing(true);
    e.setCloseToTray({ enabled: settingsRef.current.closeToTrayOnClose })
      .catch((error: unknown) => {
        console.error("同步关闭到托盘设置失败:", error);
        if (!live) return;
        appliedRef.current = false;
        setApplied(false);
        setCloseError(CLOSE_TO_TRAY_START_ERROR);
      })
      .finally(() => {
        syncingRef.current = false;
        if (live) setSyncing(false);
      });
    return () => {
      live = false;
    };
  }, [applyAlwaysOnTop]);

  const effectiveOpacity = forceOpaque ? 100 : settings.opacity;
  useEffect(() => {
    const e = envRef.current;
    const fraction = effectiveOpacity / 100;
    if (!e.inHost()) {
      e.setOpacityVariable(fraction);
      return;
    }
    e.setWindowAlpha({ alpha: fraction }).catch((error: unknown) => console.error("设置窗口透明度失败:", error));
  }, [effectiveOpacity]);

  const toggleCloseToTrayOnClose = useCallback(async () => {
    if (syncingRef.current) return;
    const target = !appliedRef.current;
    syncingRef.current = true;
    setSyncing(true);
    setCloseError(null);
    try {
      await envRef.current.setCloseToTray({ enabled: target });
      appliedRef.current = target;
      setApplied(target);
      update({ closeToTrayOnClose: target });
    } catch (error) {
      console.error("更新关闭到托盘设置失败:", error);
      setCloseError(target ? "开启关闭到托盘失败，请重试" : "恢复点 X 直接退出失败，请重试");
    } finally {
      syncingRef.current = false;
      setSyncing(false);
    }
  }, [update]);

  return {
    opacity: settings.opacity,
    alwaysOnTop: settings.alwaysOnTop,
    autoUpdate: settings.autoUpdate,
    anomalyNotificationsEnabled: settings.anomalyNotificationsEnabled,
    tickerEnabled: settings.tickerEnabled,
    tickerIntervalSec: settings.tickerIntervalSec,
    skin: settings.skin,
    closeToTrayOnClose: applied,
    closeToTraySyncing: syncing,
    closeToTrayError: closeError,
    setOpacity: useCallback((value: number) => update({ opacity: repairOpacity(value) }), [update]),
    setTickerInterval: useCallback((seconds: number) => update({ tickerIntervalSec: repairTickerInterval(seconds) }), [update]),
    setSkin: useCallback((skin: Skin) => update({ skin }), [update]),
    toggleAlwaysOnTop: useCallback(() => {
      const next = !settingsRef.current.alwaysOnTop;
      update({ alwaysOnTop: next });
      applyAlwaysOnTop(next);
    }, [update, applyAlwaysOnTop]),
    toggleAutoUpdate: useCallback(() => update({ autoUpdate: !settingsRef.current.autoUpdate }), [update]),
    toggleAnomalyNotifications: useCallback(
      () => update({ anomalyNotificationsEnabled: !settingsRef.current.anomalyNotificationsEnabled }),
      [update],
    ),
    toggleTicker: useCallback(() => update({ tickerEnabled: !settingsRef.current.tickerEnabled }), [update]),
    toggleCloseToTrayOnClose,
  };
}
