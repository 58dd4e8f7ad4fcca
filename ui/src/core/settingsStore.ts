// Owner of the settings: the values and setters for the views, and the settings the native side must know pushed
// as commands (window alpha, close-to-tray, always on top).
import { isInHost } from "../shell";
import { setCloseToTray, setWindowAlpha } from "../shell/program";
import {
  readSettings,
  repairOpacity,
  repairTickerInterval,
  writeSettings,
  type Settings,
  type SettingsStorage,
  type Skin,
} from "./settings";
import { pageStorage } from "./pageStorage";
import { Store } from "./store";

export interface SettingsEnv {
  store: () => SettingsStorage | null;
  inHost: () => boolean;
  setCloseToTray: (args: { enabled: boolean }) => Promise<unknown>;
  setWindowAlpha: (args: { alpha: number }) => Promise<unknown>;
  setAlwaysOnTop: (value: boolean) => Promise<unknown>;
  setOpacityVariable: (fraction: number) => void;
}

const browserStore = (): SettingsStorage | null => pageStorage();

export const defaultSettingsEnv: SettingsEnv = {
  store: browserStore,
  inHost: isInHost,
  setCloseToTray,
  setWindowAlpha,
  setAlwaysOnTop: async (value) => (await import("../shell/window")).getCurrentWindow().setAlwaysOnTop(value),
  setOpacityVariable: (fraction) => document.documentElement.style.setProperty("--app-opacity", String(fraction)),
};

export const CLOSE_TO_TRAY_START_ERROR = "无法应用系统关闭设置；当前点 X 将直接退出";

export interface SettingsState {
  settings: Settings;
  // The close-to-tray flag the native side has taken, and whether a change of it is under way.
  closeToTrayOnClose: boolean;
  closeToTraySyncing: boolean;
  closeToTrayError: string | null;
}

export class SettingsStore extends Store<SettingsState> {
  // Bumped by stop(): replies of the start's close-to-tray push that arrive later change nothing shown.
  private epoch = 0;
  private syncing = false;
  private forceOpaque = false;
  // The window opacity last pushed, so that the same value is not pushed twice; cleared by stop().
  private pushedOpacity: number | null = null;

  constructor(private readonly env: SettingsEnv) {
    const settings = readSettings(env.store());
    super({
      settings,
      closeToTrayOnClose: settings.closeToTrayOnClose,
      closeToTraySyncing: env.inHost(),
      closeToTrayError: null,
    });
  }

  private update(patch: Partial<Settings>): void {
    const settings = { ...this.state.settings, ...patch };
    this.patch({ settings });
    writeSettings(this.env.store(), settings);
    this.pushOpacity();
  }

  // At start: always on top, and the native close-to-tray flag from the stored value.
  start(): void {
    const epoch = ++this.epoch;
    const live = () => this.epoch === epoch;
    this.applyAlwaysOnTop(this.state.settings.alwaysOnTop);
    if (!this.env.inHost()) {
      this.patch({ closeToTraySyncing: false });
      return;
    }
    this.syncing = true;
    this.patch({ closeToTraySyncing: true });
    this.env
      .setCloseToTray({ enabled: this.state.settings.closeToTrayOnClose })
      .catch((error: unknown) => {
        console.error("同步关闭到托盘设置失败:", error);
        if (live()) this.patch({ closeToTrayOnClose: false, closeToTrayError: CLOSE_TO_TRAY_START_ERROR });
      })
      .finally(() => {
        this.syncing = false;
        if (live()) this.patch({ closeToTraySyncing: false });
      });
  }

  stop(): void {
    this.epoch += 1;
    this.pushedOpacity = null;
  }

  // Signed out the window stays opaque, whatever the stored opacity.
  setForceOpaque(force: boolean): void {
    this.forceOpaque = force;
    this.pushOpacity();
  }

  private pushOpacity(): void {
    const opacity = this.forceOpaque ? 100 : this.state.settings.opacity;
    if (opacity === this.pushedOpacity) return;
    this.pushedOpacity = opacity;
    const fraction = opacity / 100;
    if (!this.env.inHost()) {
      this.env.setOpacityVariable(fraction);
      return;
    }
    this.env.setWindowAlpha({ alpha: fraction }).catch((error: unknown) => console.error("设置窗口透明度失败:", error));
  }

  private applyAlwaysOnTop(value: boolean): void {
    if (!this.env.inHost()) return;
    Promise.resolve()
      .then(() => this.env.setAlwaysOnTop(value))
      .catch((error: unknown) => console.error("设置置顶失败:", error));
  }

  setOpacity = (value: number): void => this.update({ opacity: repairOpacity(value) });
  setTickerInterval = (seconds: number): void => this.update({ tickerIntervalSec: repairTickerInterval(seconds) });
  setSkin = (skin: Skin): void => this.update({ skin });
  toggleAutoUpdate = (): void => this.update({ autoUpdate: !this.state.settings.autoUpdate });
  toggleAnomalyNotifications = (): void =>
    this.update({ anomalyNotificationsEnabled: !this.state.settings.anomalyNotificationsEnabled });
  toggleTicker = (): void => this.update({ tickerEnabled: !this.state.settings.tickerEnabled });

  toggleAlwaysOnTop = (): void => {
    const next = !this.state.settings.alwaysOnTop;
    this.update({ alwaysOnTop: next });
    this.applyAlwaysOnTop(next);
  };

  // Stored only once the native side has taken the new flag; refused while a push runs.
  toggleCloseToTrayOnClose = async (): Promise<void> => {
    if (this.syncing) return;
    const target = !this.state.closeToTrayOnClose;
    this.syncing = true;
    this.patch({ closeToTraySyncing: true, closeToTrayError: null });
    try {
      await this.env.setCloseToTray({ enabled: target });
      this.patch({ closeToTrayOnClose: target });
      this.update({ closeToTrayOnClose: target });
    } catch (error) {
      console.error("更新关闭到托盘设置失败:", error);
      this.patch({ closeToTrayError: target ? "开启关闭到托盘失败，请重试" : "恢复点 X 直接退出失败，请重试" });
    } finally {
      this.syncing = false;
      this.patch({ closeToTraySyncing: false });
    }
  };
}
