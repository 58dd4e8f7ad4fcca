// The signed-in user's alert rules: loaded for each user followed, reloaded on the bus's alert events, the
// operations (each followed by a reload of the alert service and a refresh), and which triggered rules the user has
// not seen yet.
import type { EventBus, Unsubscribe } from "../core/eventBus";
import { Latest } from "../core/latest";
import { Store } from "../core/store";
import { createTimerSet } from "../core/timers";
import {
  isDirection,
  readReadTriggers,
  triggerKey,
  writeReadTriggers,
  type AlertsApi,
  type AlertPatch,
  type AlertRuleInput,
  type KeyValueStore,
} from "./rules";
import type { AlertRule } from "./types";

export interface AlertRulesApi {
  fetch: () => Promise<AlertRule[]>;
  create: (body: AlertRuleInput, bus: EventBus) => Promise<AlertRule>;
  update: (id: string, patch: AlertPatch) => Promise<AlertRule>;
  remove: (id: string) => Promise<void>;
  reEnable: (id: string, bus: EventBus) => Promise<AlertRule>;
}

export const backendAlertRulesApi = (alerts: AlertsApi): AlertRulesApi => ({
  fetch: alerts.fetchRules,
  create: alerts.create,
  update: alerts.update,
  remove: alerts.remove,
  reEnable: alerts.reEnable,
});

export interface AlertRulesDeps {
  reloadService: () => Promise<void>;
  track: (event: string, props?: Record<string, unknown>) => void;
  storage: () => KeyValueStore | null;
  api: AlertRulesApi;
  // Runs the first load of a new user on a later tick.
  later?: (run: () => void) => () => void;
}

export interface AlertRulesView {
  rules: AlertRule[];
  loading: boolean;
  // A list of the current user has arrived.
  loaded: boolean;
  error: string | null;
  userId: string | null;
  hasUnreadTriggered: boolean;
  // Ids of the rules with a change under way (sent, or sent and the list not yet read again).
  pending: readonly string[];
}

const messageOf = (e: unknown) => {
  const m = (e as { message?: unknown })?.message;
  return typeof m === "string" && m !== "" ? m : String(e);
};

const RELOAD_EVENTS = ["alert.triggered", "alert.re-enabled", "alert.created"] as const;

export class AlertRulesStore extends Store<AlertRulesView> {
  private allRules: AlertRule[] = [];
  private readSet = new Set<string>();
  // The newest load wins; a change of user voids the one under way.
  private readonly loads = new Latest();
  private offs: Unsubscribe[] = [];
  private cancelFirstLoad: () => void = () => undefined;
  private readonly timers = createTimerSet();
  private readonly nextTick = (run: () => void) => this.timers.timeout(run, 0);
  private readonly api: AlertRulesApi;

  constructor(
    private readonly bus: EventBus,
    private readonly deps: AlertRulesDeps,
  ) {
    super({
      rules: [],
      loading: false,
      loaded: false,
      error: null,
      userId: null,
      hasUnreadTriggered: false,
      pending: [],
    });
    this.api = deps.api;
  }

  // The view's fields with the user's rules (of the given list, else the last) and the unread mark worked out.
  private change(
    next: Partial<Omit<AlertRulesView, "rules" | "hasUnreadTriggered">>,
    rules?: AlertRule[],
    readSet?: Set<string>,
  ): void {
    if (rules) this.allRules = rules;
    if (readSet) this.readSet = readSet;
    const v = { ...this.state, ...next };
    const mine = v.userId ? this.allRules.filter((r) => r.user_id === v.userId) : [];
    v.rules = rules || next.userId !== undefined ? mine : this.state.rules;
    v.hasUnreadTriggered = v.rules.some((r) => {
      const key = triggerKey(r);
      return key !== null && !this.readSet.has(key);
    });
    this.put(v);
  }

  // Follows the bus's alert events until stop().
  start(): void {
    this.offs = RELOAD_EVENTS.map((e) => this.bus.subscribe(e, () => void this.refresh()));
  }

  // Forgets the user too: after a later start() the next user followed loads afresh.
  stop(): void {
    for (const off of this.offs) off();
    this.offs = [];
    this.follow(null);
  }

  // A new user: empty list, that user's read set, and a load on the next tick.
  follow(userId: string | null): void {
    if (userId === this.state.userId) return;
    this.loads.cancel();
    this.cancelFirstLoad();
    const readSet = userId ? readReadTriggers(this.deps.storage, userId) : new Set<string>();
    this.change({ userId, error: null, loaded: false, loading: userId !== null }, [], readSet);
    if (userId) this.cancelFirstLoad = (this.deps.later ?? this.nextTick)(() => void this.refresh());
  }

  refresh = async (): Promise<void> => {
    const u = this.state.userId;
    if (!u) return;
    const isLatest = this.loads.begin();
    this.change({ loading: true, error: null });
    try {
      const rules = await this.api.fetch();
      if (isLatest() && this.state.userId === u) this.change({ loaded: true }, rules);
    } catch (e) {
      if (isLatest() && this.state.userId === u) this.change({ error: messageOf(e) });
    } finally {
      if (isLatest()) this.change({ loading: false });
    }
  };

  private async afterChange(): Promise<void> {
    try {
      await this.deps.reloadService();
    } catch {
      // the service logs its own failures
    }
    await this.refresh();
  }

  create = async (body: AlertRuleInput): Promise<AlertRule | undefined> => {
    if (!this.state.userId) {
      this.change({ error: "请先登录" });
      return undefined;
    }
    try {
      const rule = await this.api.create(body, this.bus);
      await this.afterChange();
      return rule;
    } catch (e) {
      this.change({ error: messageOf(e) });
      return undefined;
    }
  };

  // Runs one change of a rule: refused (`refused` at once, nothing sent) while another change of that rule is under
  // way; the rule stays pending until the list has been read again after it.
  private async changeRule<T>(id: string, refused: T, run: () => Promise<T>): Promise<T> {
    if (this.state.pending.includes(id)) return refused;
    this.change({ pending: [...this.state.pending, id] });
    try {
      return await run();
    } finally {
      this.change({ pending: this.state.pending.filter((p) => p !== id) });
    }
  }

  update = (id: string, patch: AlertPatch): Promise<AlertRule | undefined> =>
    this.changeRule(id, undefined, async () => {
      try {
        const rule = await this.api.update(id, patch);
        await this.afterChange();
        const props: Record<string, unknown> = { code: rule.code };
        if (isDirection(rule.condition)) props.direction = rule.condition;
        this.deps.track("alert_edit", props);
        return rule;
      } catch (e) {
        this.change({ error: messageOf(e) });
        return undefined;
      }
    });

  remove = (id: string): Promise<boolean> =>
    this.changeRule(id, false, async () => {
      const known = this.state.rules.find((r) => r.id === id);
      try {
        await this.api.remove(id);
        await this.afterChange();
        if (known) this.deps.track("alert_delete", { code: known.code, source: "alert_list" });
        return true;
      } catch (e) {
        this.change({ error: messageOf(e) });
        return false;
      }
    });

  reEnable = (id: string): Promise<AlertRule | undefined> =>
    this.changeRule(id, undefined, async () => {
      try {
        const rule = await this.api.reEnable(id, this.bus);
        await this.afterChange();
        return rule;
      } catch (e) {
        this.change({ error: messageOf(e) });
        return undefined;
      }
    });

  // Every triggered rule of the list counts as seen (once each), kept per user in storage.
  markTriggeredRead = (): void => {
    const u = this.state.userId;
    if (!u) return;
    const next = new Set(this.readSet);
    let added = false;
    for (const r of this.state.rules) {
      const key = triggerKey(r);
      if (key === null || next.has(key)) continue;
      next.add(key);
      added = true;
      this.deps.track("alert_trigger_view", { code: r.code });
    }
    if (!added) return;
    this.change({}, undefined, new Set(writeReadTriggers(this.deps.storage, u, next)));
  };
}

declare module "../core/servicesContext" {
  interface Services {
    alertRules: AlertRulesStore;
  }
}
