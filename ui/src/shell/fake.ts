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
      info: { label, platform: "fake", shellVersion: "0.0.0", apiBase: "http://127.0.0.1:9" },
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
        this.listening.get(window)?.get(a.event as string)?.delete(a.eventId as number);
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

useFakeHost();
