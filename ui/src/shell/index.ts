// Core of the shell's script interface. The modules window, app, autostart, notification, opener, process, updater
// and secret are loaded on demand: import("./shell/window") and so on.
export { isInHost, hostInfo, invoke, listen, once, emit, emitTo, NOT_IN_HOST } from "./core";
export type { HostInfo, EventMessage, EventCallback, UnlistenFn, InvokeArgs } from "./core";
