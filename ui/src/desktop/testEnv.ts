// Fake shell pieces for the desktop hooks' tests.
import { vi } from "vitest";
import type { Monitor, ShellWindow } from "../shell/window";
import type { PlatformFlags } from "../core/platform";
import { MemoryStorage } from "../testing/memoryStorage";
import type { DesktopEnv } from "./env";

export const WINDOWS: PlatformFlags = { isMac: false, isWindows: true };
export const MAC: PlatformFlags = { isMac: true, isWindows: false };

export function fakeWindow(
  options: { monitors?: Monitor[] | Error; current?: Monitor | null | Error; scale?: number } = {},
) {
  const moved: ((m: { payload: { x: number; y: number } }) => void)[] = [];
  const resized: ((m: { payload: { width: number; height: number } }) => void)[] = [];
  const answer = <T>(v: T | Error) => (v instanceof Error ? Promise.reject(v) : Promise.resolve(v));
  const win = {
    label: "main",
    setAlwaysOnTop: vi.fn(async () => undefined),
    minimize: vi.fn(async () => undefined),
    close: vi.fn(async () => undefined),
    setSize: vi.fn(async (_size: unknown) => undefined),
    setPosition: vi.fn(async (_position: unknown) => undefined),
    scaleFactor: vi.fn(async () => options.scale ?? 1),
    currentMonitor: vi.fn(() => answer(options.current ?? null)),
    availableMonitors: vi.fn(() => answer(options.monitors ?? [])),
    onMoved: vi.fn(async (h: (m: { payload: { x: number; y: number } }) => void) => {
      moved.push(h);
      return () => moved.splice(moved.indexOf(h), 1);
    }),
    onResized: vi.fn(async (h: (m: { payload: { width: number; height: number } }) => void) => {
      resized.push(h);
      return () => resized.splice(resized.indexOf(h), 1);
    }),
  };
  return {
    win,
    shell: win as unknown as ShellWindow,
    move: (x: number, y: number) => moved.forEach((h) => h({ payload: { x, y } })),
    resize: (width: number, height: number) => resized.forEach((h) => h({ payload: { width, height } })),
    listeners: () => moved.length + resized.length,
  };
}

export function fakeDesktop(flags: PlatformFlags = WINDOWS, inHost = true) {
  const storage = new MemoryStorage();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const emitted: [string, string, unknown][] = [];
  const invoke = vi.fn(async (_cmd: string, _args?: Record<string, unknown>): Promise<unknown> => null);
  const win = fakeWindow();
  const env: DesktopEnv = {
    inHost: () => inHost,
    flags: () => flags,
    setTickerWindow: async (args) => (await invoke("setTickerWindow", { ...args })) as null,
    setTrayTitle: async (args) => (await invoke("setTrayTitle", { ...args })) as null,
    setBackgroundDrag: async (args) => (await invoke("setBackgroundDrag", { ...args })) as null,
    emitTo: vi.fn(
      async (target: string, event: string, payload?: unknown) => void emitted.push([target, event, payload]),
    ),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    }),
    window: async () => win.shell,
    storage: () => storage,
  };
  return {
    env,
    invoke,
    storage,
    emitted,
    deliver: (event: string, payload?: unknown) => listeners.get(event)?.forEach((h) => h(payload)),
    listening: (event: string) => listeners.get(event)?.size ?? 0,
    calls: (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
}
