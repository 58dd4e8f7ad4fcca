import { afterEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { flush, renderHook } from "../testing/render";
import { DEFAULT_SETTINGS, SETTINGS_KEY, readSettings, repairSettings } from "./settings";
import { SettingsStore, useSettings, type SettingsEnv } from "./useSettings";
import { platformFlags } from "./platform";

afterEach(() => vi.restoreAllMocks());

describe("repair", () => {
  it.each([
    [{ opacity: 12 }, { opacity: 20 }],
    [{ opacity: 99 }, { opacity: 100 }],
    [{ opacity: 37 }, { opacity: 35 }],
    [{ opacity: 42.5 }, { opacity: 45 }],
    [{ opacity: "80" }, { opacity: 100 }],
    [{ opacity: Number.NaN }, { opacity: 100 }],
    [{ tickerIntervalSec: 4 }, { tickerIntervalSec: 3 }],
    [{ tickerIntervalSec: 10 }, { tickerIntervalSec: 10 }],
    [{ skin: "matrix" }, { skin: "default" }],
    [{ skin: "excel" }, { skin: "excel" }],
    [
      { alwaysOnTop: "no", closeToTrayOnClose: 1 },
      { alwaysOnTop: true, closeToTrayOnClose: false },
    ],
    [{ settingsVersion: "4" }, { settingsVersion: 1 }],
  ])("%j reads as %j", (stored, expected) => {
    expect(repairSettings({ settingsVersion: 4, ...stored })).toMatchObject(expected);
  });

  it("reads defaults without writing; upgrades an old version and writes it back; survives broken storage", () => {
    const store = new MemoryStorage();
    expect(readSettings(store)).toEqual(DEFAULT_SETTINGS);
    expect(store.map.size).toBe(0);
    store.setItem(SETTINGS_KEY, JSON.stringify({ settingsVersion: 3, opacity: 37 }));
    const read = readSettings(store);
    expect(read).toMatchObject({ settingsVersion: 4, opacity: 35 });
    expect(JSON.parse(store.getItem(SETTINGS_KEY)!)).toEqual(read);
    expect(Object.keys(read)).toHaveLength(9);
    store.setItem(SETTINGS_KEY, "{nope");
    expect(readSettings(store)).toEqual(DEFAULT_SETTINGS);
    store.failing = true;
    expect(readSettings(store)).toEqual(DEFAULT_SETTINGS);
  });
});

function env(overrides: Partial<SettingsEnv> = {}) {
  const store = new MemoryStorage();
  const calls: [string, unknown][] = [];
  const handlers: Record<string, (args: unknown) => unknown> = {};
  const answer = (cmd: string, args: unknown) => {
    calls.push([cmd, args]);
    return handlers[cmd]?.(args);
  };
  const e: SettingsEnv = {
    store: () => store,
    inHost: () => true,
    setCloseToTray: async (args) => answer("setCloseToTray", args),
    setWindowAlpha: async (args) => answer("setWindowAlpha", args),
    setAlwaysOnTop: vi.fn(async () => undefined),
    setOpacityVariable: vi.fn(),
    ...overrides,
  };
  return { e, store, calls, handlers };
}

describe("useSettings", () => {
  it("keeps the window opaque while forced, without touching the stored opacity", async () => {
    const { e, store, calls } = env();
    store.setItem(SETTINGS_KEY, JSON.stringify({ ...DEFAULT_SETTINGS, opacity: 50 }));
    const before = store.getItem(SETTINGS_KEY);
    const settings = new SettingsStore(e);
    const h = await renderHook((p: { forceOpaque: boolean }) => useSettings(p, settings), { forceOpaque: true });
    await flush();
    expect(calls).toEqual([
      ["setCloseToTray", { enabled: false }],
      ["setWindowAlpha", { alpha: 1 }],
    ]);
    expect(e.setAlwaysOnTop).toHaveBeenCalledWith(true);
    expect(h.result.current.closeToTraySyncing).toBe(false);
    await h.rerender({ forceOpaque: false });
    expect(calls.at(-1)).toEqual(["setWindowAlpha", { alpha: 0.5 }]);
    expect(store.getItem(SETTINGS_KEY)).toBe(before);
    await h.unmount();
  });

  it("outside the host sets the style variable instead and calls nothing", async () => {
    const { e, calls } = env({ inHost: () => false });
    const settings = new SettingsStore(e);
    const h = await renderHook((p: { forceOpaque: boolean }) => useSettings(p, settings), { forceOpaque: false });
    await flush();
    expect(h.result.current.closeToTraySyncing).toBe(false);
    expect(e.setOpacityVariable).toHaveBeenCalledWith(1);
    expect(calls).toEqual([]);
    expect(e.setAlwaysOnTop).not.toHaveBeenCalled();
    await h.unmount();
  });

  it("reports a failed close-to-tray start and a failed toggle without changing the setting", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { e, store, handlers } = env();
    store.setItem(SETTINGS_KEY, JSON.stringify({ ...DEFAULT_SETTINGS, closeToTrayOnClose: true }));
    handlers.setCloseToTray = () => {
      throw "no tray";
    };
    const settings = new SettingsStore(e);
    const h = await renderHook((p: { forceOpaque: boolean }) => useSettings(p, settings), { forceOpaque: false });
    await flush();
    expect(h.result.current).toMatchObject({
      closeToTrayOnClose: false,
      closeToTraySyncing: false,
      closeToTrayError: "无法应用系统关闭设置；当前点 X 将直接退出",
    });
    expect(error).toHaveBeenCalledWith("同步关闭到托盘设置失败:", "no tray");
    await h.result.current.toggleCloseToTrayOnClose();
    await flush();
    expect(h.result.current.closeToTrayError).toBe("开启关闭到托盘失败，请重试");
    expect(h.result.current.closeToTrayOnClose).toBe(false);
    expect(JSON.parse(store.getItem(SETTINGS_KEY)!).closeToTrayOnClose).toBe(true);

    handlers.setCloseToTray = () => null;
    await h.result.current.toggleCloseToTrayOnClose();
    await flush();
    expect(h.result.current).toMatchObject({ closeToTrayOnClose: true, closeToTrayError: null });
    handlers.setCloseToTray = () => {
      throw "still no tray";
    };
    await h.result.current.toggleCloseToTrayOnClose();
    await flush();
    expect(h.result.current.closeToTrayError).toBe("恢复点 X 直接退出失败，请重试");
    await h.unmount();
  });

  it("refuses a toggle while a synchronisation runs", async () => {
    const { e, calls, handlers } = env();
    let release: () => void = () => undefined;
    handlers.setCloseToTray = () => new Promise<void>((r) => (release = r));
    const settings = new SettingsStore(e);
    const h = await renderHook((p: { forceOpaque: boolean }) => useSettings(p, settings), { forceOpaque: false });
    expect(h.result.current.closeToTraySyncing).toBe(true);
    void h.result.current.toggleCloseToTrayOnClose();
    expect(calls.filter(([c]) => c === "setCloseToTray")).toHaveLength(1);
    release();
    await flush();
    expect(h.result.current.closeToTraySyncing).toBe(false);
    await h.unmount();
  });

  it("stores every change as the whole object", async () => {
    const { e, store } = env({ inHost: () => false });
    const settings = new SettingsStore(e);
    const h = await renderHook((p: { forceOpaque: boolean }) => useSettings(p, settings), { forceOpaque: false });
    await flush();
    h.result.current.setOpacity(63);
    await flush();
    h.result.current.toggleTicker();
    await flush();
    expect(JSON.parse(store.getItem(SETTINGS_KEY)!)).toEqual({
      ...DEFAULT_SETTINGS,
      opacity: 65,
      tickerEnabled: false,
    });
    await h.unmount();
  });
});

it.each([
  [
    { label: "main", platform: "linux", shellVersion: "1", apiBase: "" },
    "Mozilla/5.0 (X11; Linux x86_64)",
    { isMac: false, isWindows: true },
  ],
  [{ label: "main", platform: "macos", shellVersion: "1", apiBase: "" }, "", { isMac: true, isWindows: false }],
  [null, "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", { isMac: true, isWindows: false }],
  [null, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", { isMac: false, isWindows: true }],
  [null, "Mozilla/5.0 (X11; Linux x86_64)", { isMac: false, isWindows: false }],
])("platform flags of host %j and agent %s", (info, ua, expected) => {
  expect(platformFlags(info, ua)).toEqual(expected);
});
