// The base of the app-wide stores: the state that views read through `useSyncExternalStore` (`getState` and
// `subscribe`, stable functions), and `put` / `patch` for the store itself, each telling every listener.
export class Store<S extends object> {
  private readonly listeners = new Set<() => void>();

  constructor(protected state: S) {}

  readonly getState = (): S => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  protected put(next: S): void {
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  protected patch(next: Partial<S>): void {
    this.put({ ...this.state, ...next });
  }
}
