// The window's in-process publish-and-subscribe bus, typed by an event map (the app's is `AppEvents`). Handlers
// never reach the publisher: a throwing or rejecting handler is only reported on the console.
import type { AppEvents } from "./events";

export type EventHandler<P = unknown> = (payload: P) => void | Promise<void>;
export type Unsubscribe = () => void;

export interface EventBus<M extends object = AppEvents> {
  publish<K extends keyof M & string>(event: K, payload: M[K]): void;
  subscribe<K extends keyof M & string>(event: K, handler: EventHandler<M[K]>): Unsubscribe;
  once<K extends keyof M & string>(event: K, handler: EventHandler<M[K]>): Unsubscribe;
  clear(): void;
  subscriberCount(event: keyof M & string): number;
}

function isPromiseLike(value: unknown): value is PromiseLike<unknown> {
  return typeof value === "object" && value !== null && typeof (value as { then?: unknown }).then === "function";
}

export function createEventBus<M extends object = AppEvents>(): EventBus<M> {
  const handlers = new Map<string, Set<EventHandler<never>>>();

  const subscribe = <P>(event: string, handler: EventHandler<P>): Unsubscribe => {
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    set.add(handler as EventHandler<never>);
    const owner = set;
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      owner.delete(handler as EventHandler<never>);
      if (owner.size === 0 && handlers.get(event) === owner) handlers.delete(event);
    };
  };

  return {
    publish(event, payload) {
      const set = handlers.get(event);
      if (!set || set.size === 0) return;
      for (const handler of [...set]) {
        try {
          const result = (handler as EventHandler<unknown>)(payload);
          if (isPromiseLike(result)) {
            Promise.resolve(result).catch((reason: unknown) => {
              console.warn(`[event-bus] async handler for "${event}" rejected:`, reason);
            });
          }
        } catch (error) {
          console.warn(`[event-bus] sync handler for "${event}" threw:`, error);
        }
      }
    },
    subscribe,
    once(event, handler) {
      let unsubscribe: Unsubscribe = () => undefined;
      const wrapper = async (payload: unknown) => {
        unsubscribe();
        await (handler as EventHandler<unknown>)(payload);
      };
      unsubscribe = subscribe(event, wrapper);
      return unsubscribe;
    },
    clear() {
      handlers.clear();
    },
    subscriberCount(event) {
      return handlers.get(event)?.size ?? 0;
    },
  };
}

export function createSilentEventBus<M extends object = AppEvents>(): EventBus<M> {
  return {
    publish() {},
    subscribe: () => () => undefined,
    once: () => () => undefined,
    clear() {},
    subscriberCount: () => 0,
  };
}
