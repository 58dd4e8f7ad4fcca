import { describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { DEFAULT_SETTINGS, SETTINGS_KEY } from "./settings";
import { SettingsStore, type SettingsEnv } from "./settingsStore";

function setup(stored: Partial<typeof DEFAULT_SETTINGS> = {}) {
  const storage = new MemoryStorage();
  storage.setItem(SETTINGS_KEY, JSON.stringify({ ...DEFAULT_SETTINGS, ...stored }));
  const alphas: number[] = [];
  let closeToTray: () => Promise<unknown> = async () => undefined;
  const env: SettingsEnv = {
    store: () => storage,
    inHost: () => true,
    setCloseToTray: () => closeToTray(),
    setWindowAlpha: async ({ alpha }) => void alphas.push(alpha),
    setAlwaysOnTop: vi.fn(async () => undefined),
    setOpacityVariable: vi.fn(),
  };
  const store = new SettingsStore(env);
  const seen: number[] = [];
  store.subscribe(() => seen.push(store.getState().settings.opacity));
  return { store, storage, alphas, seen, setCloseToTray: (f: () => Promise<unknown>) => (closeToTray = f) };
}

describe("settings store", () => {
  it("pushes the window opacity once per change of what shows, and again after a restart", () => {
    const { store, alphas } = setup({ opacity: 50 });
    store.start();
    store.setForceOpaque(true);
    store.setOpacity(60);
    store.setForceOpaque(false);
    store.setOpacity(61);
    store.setForceOpaque(false);
    store.stop();
    store.start();
    store.setForceOpaque(false);
    expect(alphas).toEqual([1, 0.6, 0.6]);
  });

  it("tells its subscribers of each change and stores the whole object", () => {
    const { store, storage, seen } = setup();
    store.setOpacity(63);
    store.toggleTicker();
    store.setSkin("excel");
    expect(seen).toEqual([65, 65, 65]);
    expect(JSON.parse(storage.getItem(SETTINGS_KEY)!)).toEqual({
      ...DEFAULT_SETTINGS,
      opacity: 65,
      tickerEnabled: false,
      skin: "excel",
    });
  });

  it("a start's close-to-tray failure that arrives after stop() changes nothing shown", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { store, setCloseToTray } = setup({ closeToTrayOnClose: true });
    let fail: (e: unknown) => void = () => undefined;
    setCloseToTray(() => new Promise((_, reject) => (fail = reject)));
    store.start();
    expect(store.getState().closeToTraySyncing).toBe(true);
    store.stop();
    fail("no tray");
    await new Promise((r) => setTimeout(r, 0));
    expect(store.getState()).toMatchObject({
      closeToTrayOnClose: true,
      closeToTrayError: null,
      closeToTraySyncing: true,
    });
    expect(error).toHaveBeenCalledWith("同步关闭到托盘设置失败:", "no tray");
    error.mockRestore();
  });
});
