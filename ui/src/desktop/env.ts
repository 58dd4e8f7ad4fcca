// What the desktop hooks need of the shell and the page, so that tests can hand in their own.
import { emitTo, isInHost, listen } from "../shell";
import { setBackgroundDrag, setTickerWindow, setTrayTitle } from "../shell/program";
import type { ShellWindow } from "../shell/window";
import { getPlatformFlags, type PlatformFlags } from "../core/platform";
import { browserStorage, type PositionStore } from "./ticker";

export interface DesktopEnv {
  inHost: () => boolean;
  flags: () => PlatformFlags;
  setTickerWindow: typeof setTickerWindow;
  setTrayTitle: typeof setTrayTitle;
  setBackgroundDrag: typeof setBackgroundDrag;
  emitTo: (target: string, event: string, payload?: unknown) => Promise<void>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  window: () => Promise<ShellWindow>;
  storage: () => PositionStore | null;
}

export const defaultDesktopEnv: DesktopEnv = {
  inHost: isInHost,
  flags: getPlatformFlags,
  setTickerWindow,
  setTrayTitle,
  setBackgroundDrag,
  emitTo: (target, event, payload) => emitTo(target, event, payload),
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  window: async () => (await import("../shell/window")).getCurrentWindow(),
  storage: browserStorage,
};
