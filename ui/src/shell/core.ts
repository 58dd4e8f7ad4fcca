// The shell's script interface: invoke native commands, and send and receive events. Inside the desktop shell it
// talks to the bridge that the shell injects as window.__TIDEWELL__; tests install a fake transport instead.

export interface HostInfo {
  label: string;
  platform: string;
  shellVersion: string;
  apiBase: string;
  // The content host (customer-service image and other published files).
  contentBase?: string;
}

export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
  source: string | null;
}

export type EventCallback<T = unknown> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => void;
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

// What the interface needs of a host.
export interface Transport {
  info: HostInfo;
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  // Hands every event delivered to this page to the sink; returns the unsubscribe function.
  subscribe(sink: (message: EventMessage) => void): () => void;
}

interface InjectedBridge {
  label: string;
  platform: string;
  shellVersion: string;
  apiBase: string;
  contentBase?: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  __dispatch(message: EventMessage): void;
}

declare global {
  interface Window {
    __TIDEWELL__?: InjectedBridge;
  }
}

export const NOT_IN_HOST = "not running inside the desktop shell";
const EVENT_NAME = "tidewell:event";

function bridgeTransport(): Transport | null {
  const bridge = typeof window === "undefined" ? undefined : window.__TIDEWELL__;
  if (!bridge) return null;
  return {
    info: {
      label: bridge.label,
      platform: bridge.platform,
      shellVersion: bridge.shellVersion,
      apiBase: bridge.apiBase,
      contentBase: bridge.contentBase,
    },
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    subscribe(sink) {
      const handler = (e: Event) => sink((e as CustomEvent<EventMessage>).detail);
      window.addEventListener(EVENT_NAME, handler);
      return () => window.removeEventListener(EVENT_NAME, handler);
    },
  };
}

let override: Transport | null | undefined;
let subscribed: { transport: Transport; unsubscribe: () => void } | null = null;
const listeners = new Map<string, Map<number, EventCallback<never>>>();
let nextListenerId = 1;

function transport(): Transport | null {
  return override !== undefined ? override : bridgeTransport();
}

// Replaces the host (the fake uses it); undefined goes back to the injected bridge.
export function setTransport(next: Transport | null | undefined): void {
  subscribed?.unsubscribe();
  subscribed = null;
  listeners.clear();
  override = next;
}

export function isInHost(): boolean {
  return transport() !== null;
}

export function hostInfo(): HostInfo | null {
  return transport()?.info ?? null;
}

// Resolves with the command's value; rejects with its error exactly as the host sent it (a text, or an object
// such as a MarketError), never wrapped in an Error.
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  const t = transport();
  if (!t) return Promise.reject(NOT_IN_HOST);
  return t.invoke(cmd, args) as Promise<T>;
}

function route(message: EventMessage): void {
  const handlers = listeners.get(message.event);
  if (!handlers) return;
  for (const handler of [...handlers.values()]) (handler as EventCallback)(message);
}

function ensureSubscribed(t: Transport): void {
  if (subscribed?.transport === t) return;
  subscribed?.unsubscribe();
  subscribed = { transport: t, unsubscribe: t.subscribe(route) };
}

export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const t = transport();
  if (!t) throw NOT_IN_HOST;
  ensureSubscribed(t);
  const id = nextListenerId++;
  let handlers = listeners.get(event);
  if (!handlers) listeners.set(event, (handlers = new Map()));
  handlers.set(id, handler as EventCallback<never>);
  try {
    await t.invoke("plugin:event|listen", { event, handler: id });
  } catch (error) {
    handlers.delete(id);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = listeners.get(event);
    current?.delete(id);
    if (current?.size === 0) listeners.delete(event);
    t.invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}

export async function once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (message) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(message);
  });
  return unlisten;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
