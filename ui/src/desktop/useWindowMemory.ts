// The main window's size and position: restored once per page load, saved 500 ms after the last move or resize.
import { useEffect, useRef } from "react";
import { debounce } from "../core/timers";
import { LogicalSize, PhysicalPosition, type Monitor } from "../shell/window";
import { defaultDesktopEnv, type DesktopEnv } from "./env";
import { readPair, writeJson } from "./ticker";

export const WINDOW_SIZE_KEY = "tidewell_window_size";
export const WINDOW_POSITION_KEY = "tidewell_window_position";
export const MIN_WIDTH = 300;
export const MIN_HEIGHT = 220;
export const VISIBLE_MARGIN = 120;
export const SAVE_DELAY_MS = 500;

export type WindowMemoryEnv = Pick<DesktopEnv, "inHost" | "window" | "storage">;

const holds = (m: Monitor, x: number, y: number) =>
  x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y && y < m.position.y + m.size.height;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

// The saved point kept on the monitor that holds it, else pulled onto `fallback` with VISIBLE_MARGIN pixels
// showing; unknown monitors leave it as it is.
export function placeSavedPosition(
  saved: { x: number; y: number },
  monitors: readonly Monitor[] | null,
  fallback: Monitor | null,
): { x: number; y: number } {
  if (!monitors) return saved;
  const monitor = monitors.find((m) => holds(m, saved.x, saved.y)) ?? fallback;
  if (!monitor) return saved;
  const { x, y } = monitor.position;
  return {
    x: clamp(saved.x, x, x + monitor.size.width - VISIBLE_MARGIN),
    y: clamp(saved.y, y, y + monitor.size.height - VISIBLE_MARGIN),
  };
}

export function useWindowMemory(env: WindowMemoryEnv = defaultDesktopEnv): void {
  const envRef = useRef(env);
  useEffect(() => {
    const e = envRef.current;
    if (!e.inHost()) return;
    let gone = false;
    const offs: (() => void)[] = [];
    const saveMove = debounce(
      (x: number, y: number) => writeJson(e.storage(), WINDOW_POSITION_KEY, { x, y }),
      SAVE_DELAY_MS,
    );
    const saveSize = debounce((win: Awaited<ReturnType<WindowMemoryEnv["window"]>>, width: number, height: number) => {
      void win
        .scaleFactor()
        .catch(() => 1)
        .then((scale) => {
          const s = scale > 0 ? scale : 1;
          writeJson(e.storage(), WINDOW_SIZE_KEY, {
            width: Math.max(MIN_WIDTH, Math.round(width / s)),
            height: Math.max(MIN_HEIGHT, Math.round(height / s)),
          });
        });
    }, SAVE_DELAY_MS);

    const setup = async () => {
      const win = await e.window();
      const store = e.storage();
      const size = readPair(store, WINDOW_SIZE_KEY, "width", "height");
      if (size) await win.setSize(new LogicalSize(Math.max(MIN_WIDTH, size.width), Math.max(MIN_HEIGHT, size.height)));
      const saved = readPair(store, WINDOW_POSITION_KEY, "x", "y");
      if (saved) {
        const monitors = await win.availableMonitors().then(
          (list) => (Array.isArray(list) ? list : null),
          () => null,
        );
        const holder = monitors?.some((m) => holds(m, saved.x, saved.y));
        const current = monitors && !holder ? await win.currentMonitor().catch(() => null) : null;
        const { x, y } = placeSavedPosition(saved, monitors, current);
        await win.setPosition(new PhysicalPosition(x, y));
      }
      if (gone) return;
      const add = (off: () => void) => (gone ? off() : offs.push(off));
      add(await win.onMoved(({ payload }) => saveMove(payload.x, payload.y)));
      add(await win.onResized(({ payload }) => saveSize(win, payload.width, payload.height)));
    };
    setup().catch((error: unknown) => console.error("窗口位置/尺寸记忆初始化失败:", error));
    return () => {
      gone = true;
      saveMove.cancel();
      saveSize.cancel();
      for (const off of offs.splice(0)) off();
    };
  }, []);
}
