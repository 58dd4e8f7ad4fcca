// The user's desktop settings: one JSON object in local storage, read and repaired once per page.

export type Skin = "default" | "notebook" | "excel" | "python";

export interface Settings {
  settingsVersion: number;
  opacity: number;
  alwaysOnTop: boolean;
  autoUpdate: boolean;
  anomalyNotificationsEnabled: boolean;
  tickerEnabled: boolean;
  tickerIntervalSec: number;
  closeToTrayOnClose: boolean;
  skin: Skin;
}

export const SETTINGS_KEY = "tidewell_settings";
export const SETTINGS_VERSION = 4;
export const OPACITY_MIN = 20;
export const OPACITY_MAX = 100;
export const OPACITY_STEP = 5;
export const TICKER_INTERVALS = [3, 5, 10] as const;
export const SKINS: readonly Skin[] = ["default", "notebook", "excel", "python"];

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  settingsVersion: SETTINGS_VERSION,
  opacity: 100,
  alwaysOnTop: true,
  autoUpdate: true,
  anomalyNotificationsEnabled: false,
  tickerEnabled: true,
  tickerIntervalSec: 3,
  closeToTrayOnClose: false,
  skin: "default",
});

export function repairOpacity(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 100;
  const clamped = Math.min(OPACITY_MAX, Math.max(OPACITY_MIN, value));
  return Math.floor(clamped / OPACITY_STEP + 0.5) * OPACITY_STEP;
}

export function repairTickerInterval(value: unknown): number {
  return (TICKER_INTERVALS as readonly unknown[]).includes(value) ? (value as number) : 3;
}

const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);

export function repairSettings(value: unknown): Settings {
  const o = (typeof value === "object" && value !== null && !Array.isArray(value) ? value : {}) as Record<
    string,
    unknown
  >;
  const d = DEFAULT_SETTINGS;
  return {
    settingsVersion: typeof o.settingsVersion === "number" ? o.settingsVersion : 1,
    opacity: repairOpacity(o.opacity),
    alwaysOnTop: bool(o.alwaysOnTop, d.alwaysOnTop),
    autoUpdate: bool(o.autoUpdate, d.autoUpdate),
    anomalyNotificationsEnabled: bool(o.anomalyNotificationsEnabled, d.anomalyNotificationsEnabled),
    tickerEnabled: bool(o.tickerEnabled, d.tickerEnabled),
    tickerIntervalSec: repairTickerInterval(o.tickerIntervalSec),
    closeToTrayOnClose: bool(o.closeToTrayOnClose, d.closeToTrayOnClose),
    skin: SKINS.includes(o.skin as Skin) ? (o.skin as Skin) : "default",
  };
}

export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// Reads the stored object; an old version is upgraded and written back at once. Any failure gives the defaults.
export function readSettings(store: SettingsStorage | null): Settings {
  try {
    const raw = store?.getItem(SETTINGS_KEY);
    if (raw === null || raw === undefined) return { ...DEFAULT_SETTINGS };
    const settings = repairSettings(JSON.parse(raw));
    if (settings.settingsVersion < SETTINGS_VERSION) {
      settings.settingsVersion = SETTINGS_VERSION;
      writeSettings(store, settings);
    }
    return settings;
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

export function writeSettings(store: SettingsStorage | null, settings: Settings): void {
  try {
    store?.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // The change lives in memory until the page closes.
  }
}
