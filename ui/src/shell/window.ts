// Control of the page's own window.
import { invoke, listen, type EventCallback, type UnlistenFn, hostInfo } from "./core";

export class LogicalSize {
  readonly type = "Logical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}
export class PhysicalSize {
  readonly type = "Physical";
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}
export class LogicalPosition {
  readonly type = "Logical";
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
}
export class PhysicalPosition {
  readonly type = "Physical";
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
}

export interface Monitor {
  name: string;
  size: { width: number; height: number };
  position: { x: number; y: number };
  scaleFactor: number;
}

export const MOVED_EVENT = "window:moved";
export const RESIZED_EVENT = "window:resized";

export interface ShellWindow {
  readonly label: string;
  setAlwaysOnTop(value: boolean): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
  setSize(size: LogicalSize | PhysicalSize): Promise<void>;
  setPosition(position: LogicalPosition | PhysicalPosition): Promise<void>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<Monitor | null>;
  // Every attached monitor, in physical pixels.
  availableMonitors(): Promise<Monitor[]>;
  // Positions and sizes reported in physical pixels.
  onMoved(handler: EventCallback<{ x: number; y: number }>): Promise<UnlistenFn>;
  onResized(handler: EventCallback<{ width: number; height: number }>): Promise<UnlistenFn>;
}

export function getCurrentWindow(): ShellWindow {
  const label = hostInfo()?.label ?? "";
  return {
    label,
    setAlwaysOnTop: (value) => invoke("plugin:window|set_always_on_top", { value }),
    minimize: () => invoke("plugin:window|minimize"),
    close: () => invoke("plugin:window|close"),
    setSize: (size) =>
      invoke("plugin:window|set_size", { value: { type: size.type, width: size.width, height: size.height } }),
    setPosition: (p) => invoke("plugin:window|set_position", { value: { type: p.type, x: p.x, y: p.y } }),
    scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
    currentMonitor: () => invoke<Monitor | null>("plugin:window|current_monitor"),
    availableMonitors: () => invoke<Monitor[]>("plugin:window|available_monitors"),
    onMoved: (handler) => listen(MOVED_EVENT, handler),
    onResized: (handler) => listen(RESIZED_EVENT, handler),
  };
}
