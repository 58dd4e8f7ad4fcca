// An in-memory host with the same exports as the shell interface, for tests. Importing it installs the fake in
// place of the injected bridge. Commands answer through handlers the test registers; events travel between fake
// windows the way the native side delivers them (only to windows that listen).
import { setTransport, type EventMessage, type InvokeArgs, type Transport } from "./core";

export { isInHost, hostInfo, invoke, listen, once, emit, emitTo, NOT_IN_HOST } from "./core";
export type { HostInfo, EventMessage, EventCallback, UnlistenFn, InvokeArgs } from "./core";

export interface FakeCall {
  window: string;
  cmd: string;
  args: InvokeArgs | undefined;
}

export type FakeHandler = (args: InvokeArgs | undefined, call: FakeCall) => unknown;

export interface FakeUpdate {
  version: string;
  body?: string | null;
}

export interface FakeUpdaterOptions {
  update: FakeUpdate | null; // what `check` finds
  recheck?: FakeUpdate | null; // what the re-check of `download_and_install` finds (default: update)
  contentLength?: number | null; // announced by "Started" (null: unknown)
  chunks?: number[]; // the "Progress" chunk lengths
  checkFails?: unknown; // `check` rejects with this
  installFails?: unknown; // `download_and_install` rejects with this after the download events
  step?: () => Promise<unknown>; // awaited before each download event and before the answer
}

export class FakeHost {
  readonly calls: FakeCall[] = [];
  private handlers = new Map<string, FakeHandler>();
  private listening = new Map<string, Map<string, Set<number>>>();
  private sinks = new Map<string, Set<(message: EventMessage) => void>>();

  // Answers `cmd`: a returned value resolves, a thrown value (or a rejected promise) rejects as it is.
  handle(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  // Answers the updater commands as the native side does: `check` gives the update or null; `download_and_install`
  // checks again and, with an update, sends the "updater://download" events to the calling window and answers the
  // installed version; null when the re-check finds nothing.
  updater(options: FakeUpdaterOptions): this {
    const info = (u: FakeUpdate) => ({ version: u.version, currentVersion: "1.8.6", date: null, body: u.body ?? null });
    this.handle("plugin:updater|check", () => {
      if (options.checkFails !== undefined) throw options.checkFails;
      return options.update ? info(options.update) : null;
    });
    this.handle("plugin:updater|download_and_install", async (_args, call) => {
      const found = options.recheck === undefined ? options.update : options.recheck;
      if (!found) return null;
      const send = async (payload: unknown) => {
        await options.step?.();
        this.dispatch("updater://download", payload, { target: call.window });
      };
      await send({ event: "Started", data: { contentLength: options.contentLength ?? null } });
      for (const chunkLength of options.chunks ?? []) await send({ event: "Progress", data: { chunkLength } });
      await send({ event: "Finished" });
      await options.step?.();
      if (options.installFails !== undefined) throw options.installFails;
      return found.version;
    });
    return this;
  }

  reset(): void {
    this.calls.length = 0;
    this.handlers.clear();
    this.listening.clear();
    this.sinks.clear();
  }

  listens(window: string, event: string): boolean {
    return (this.listening.get(window)?.get(event)?.size ?? 0) > 0;
  }

  // Delivers an event from the native side (source null) to every listening window, or to `target` only.
  dispatch(event: string, payload: unknown, options: { target?: string; source?: string | null } = {}): void {
    const message: EventMessage = { event, payload, source: options.source ?? null };
    for (const [window, events] of this.listening) {
      if (options.target !== undefined && window !== options.target) continue;
      if ((events.get(event)?.size ?? 0) === 0) continue;
      for (const sink of this.sinks.get(window) ?? []) sink(message);
    }
  }

  transport(label = "main"): Transport {
    return {
      info: {
        label,
        platform: "fake",
        shellVersion: "0.0.0",
        apiBase: "http://127.0.0.1:9",
        contentBase: "http://127.0.0.1:9",
      },
      invoke: (cmd, args) => this.invoke(label, cmd, args),
      subscribe: (sink) => {
        let set = this.sinks.get(label);
        if (!set) this.sinks.set(label, (set = new Set()));
        set.add(sink);
        return () => set!.delete(sink);
      },
    };
  }

  private async invoke(window: string, cmd: string, args: InvokeArgs | undefined): Promise<unknown> {
    const call: FakeCall = { window, cmd, args };
    this.calls.push(call);
    const a = (args ?? {}) as Record<string, unknown>;
    switch (cmd) {
      case "plugin:event|listen": {
        let events = this.listening.get(window);
        if (!events) this.listening.set(window, (events = new Map()));
        let ids = events.get(a.event as string);
        if (!ids) events.set(a.event as string, (ids = new Set()));
        ids.add(a.handler as number);
        return a.handler;
      }
      case "plugin:event|unlisten":
        this.listening
          .get(window)
          ?.get(a.event as string)
          ?.delete(a.eventId as number);
        return null;
      case "plugin:event|emit":
        this.dispatch(a.event as string, a.payload, { source: window });
        return null;
      case "plugin:event|emit_to":
        this.dispatch(a.event as string, a.payload, { target: a.target as string, source: window });
        return null;
    }
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return await handler(args, call);
  }
}

export const fakeHost = new FakeHost();

// Makes the fake the host of this page, as window `label`.
export function useFakeHost(label = "main"): FakeHost {
  setTransport(fakeHost.transport(label));
  return fakeHost;
}

// Back to no host at all (isInHost() false).
export function useNoHost(): void {
  setTransport(null);
}

// eslint-disable-next-line react-hooks/rules-of-hooks -- not a React hook: the fake is the host from the start
useFakeHost();
