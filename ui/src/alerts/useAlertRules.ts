// The signed-in user's alert rules for the views: loading, the operations (each followed by a reload of the alert
// service and a refresh), and which triggered rules the user has not seen yet.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { authClient } from "../auth/client";
import type { AuthClient } from "../auth/authClient";
import { trackEvent } from "../core/analytics";
import type { EventBus } from "../core/eventBus";
import { getAlertService } from "./AlertService";
import {
  createAlertRule,
  deleteAlertRule,
  fetchAlertRules,
  isDirection,
  readReadTriggers,
  reEnableAlertRule,
  triggerKey,
  updateAlertRule,
  writeReadTriggers,
  type AlertPatch,
  type AlertRuleInput,
  type KeyValueStore,
} from "./rules";
import type { AlertRule } from "./types";

export interface AlertRulesDeps {
  client: Pick<AuthClient, "getSession" | "onAuthStateChange">;
  reloadService: () => Promise<void>;
  track: (event: string, props?: Record<string, unknown>) => void;
  storage: () => KeyValueStore | null;
}

const browserStorage = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

const defaultDeps: AlertRulesDeps = {
  client: authClient,
  reloadService: () => getAlertService().reload(),
  track: (event, props) => trackEvent(event, props),
  storage: browserStorage,
};

export interface AlertRulesState {
  rules: AlertRule[];
  loading: boolean;
  // A list of the current user has arrived.
  loaded: boolean;
  error: string | null;
  userId: string | null;
  hasUnreadTriggered: boolean;
  markTriggeredRead(): void;
  refresh(): Promise<void>;
  create(body: AlertRuleInput): Promise<AlertRule | undefined>;
  update(id: string, patch: AlertPatch): Promise<AlertRule | undefined>;
  remove(id: string): Promise<boolean>;
  reEnable(id: string): Promise<AlertRule | undefined>;
}

const messageOf = (e: unknown) => {
  const m = (e as { message?: unknown })?.message;
  return typeof m === "string" && m !== "" ? m : String(e);
};

export function useAlertRules(bus: EventBus, deps: AlertRulesDeps = defaultDeps): AlertRulesState {
  const [userId, setUserId] = useState<string | null>(null);
  const [allRules, setAllRules] = useState<AlertRule[]>([]);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [readSet, setReadSet] = useState<Set<string>>(() => new Set());
  const userRef = useRef<string | null>(null);
  const seq = useRef(0);
  const depsRef = useRef(deps);
  depsRef.current = deps;

  useEffect(() => {
    let live = true;
    const apply = (id: string | null) => {
      if (live) setUserId(id);
    };
    void deps.client.getSession().then(({ data }) => apply(data.session?.user.id ?? null));
    const { data } = deps.client.onAuthStateChange((_e, session) => apply(session?.user.id ?? null));
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, [deps.client]);

  userRef.current = userId;

  const refresh = useCallback(async () => {
    const u = userRef.current;
    if (!u) return;
    const n = ++seq.current;
    setLoading(true);
    setError(null);
    try {
      const rules = await fetchAlertRules();
      if (seq.current === n && userRef.current === u) {
        setAllRules(rules);
        setLoaded(true);
      }
    } catch (e) {
      if (seq.current === n && userRef.current === u) setError(messageOf(e));
    } finally {
      if (seq.current === n) setLoading(false);
    }
  }, []);

  // A new user: empty list, that user's read set, and a load on the next tick.
  useEffect(() => {
    seq.current += 1;
    setAllRules([]);
    setError(null);
    setLoaded(false);
    setLoading(userId !== null);
    setReadSet(userId ? readReadTriggers(depsRef.current.storage, userId) : new Set());
    if (!userId) return;
    const timer = setTimeout(() => void refresh(), 0);
    return () => clearTimeout(timer);
  }, [userId, refresh]);

  useEffect(() => {
    const again = () => void refresh();
    const offs = (["alert.triggered", "alert.re-enabled", "alert.created"] as const).map((e) => bus.subscribe(e, again));
    return () => offs.forEach((off) => off());
  }, [bus, refresh]);

  const rules = useMemo(() => (userId ? allRules.filter((r) => r.user_id === userId) : []), [allRules, userId]);
  const rulesRef = useRef(rules);
  rulesRef.current = rules;
  const readRef = useRef(readSet);
  readRef.current = readSet;

  const afterChange = useCallback(async () => {
    try {
      await depsRef.current.reloadService();
    } catch {
      // the service logs its own failures
    }
    await refresh();
  }, [refresh]);

  const create = useCallback(
    async (body: AlertRuleInput) => {
      if (!userRef.current) {
        setError("请先登录");
        return undefined;
      }
      try {
        const rule = await createAlertRule(body, bus);
        await afterChange();
        return rule;
      } catch (e) {
        setError(messageOf(e));
        return undefined;
      }
    },
    [bus, afterChange],
  );

  const update = useCallback(
    async (id: string, patch: AlertPatch) => {
      try {
        const rule = await updateAlertRule(id, patch);
        await afterChange();
        const props: Record<string, unknown> = { code: rule.code };
        if (isDirection(rule.condition)) props.direction = rule.condition;
        depsRef.current.track("alert_edit", props);
        return rule;
      } catch (e) {
        setError(messageOf(e));
        return undefined;
      }
    },
    [afterChange],
  );

  const remove = useCallback(
    async (id: string) => {
      const known = rulesRef.current.find((r) => r.id === id);
      try {
        await deleteAlertRule(id);
        await afterChange();
        if (known) depsRef.current.track("alert_delete", { code: known.code, source: "alert_list" });
        return true;
      } catch (e) {
        setError(messageOf(e));
        return false;
      }
    },
    [afterChange],
  );

  const reEnable = useCallback(
    async (id: string) => {
      try {
        const rule = await reEnableAlertRule(id, bus);
        await afterChange();
        return rule;
      } catch (e) {
        setError(messageOf(e));
        return undefined;
      }
    },
    [bus, afterChange],
  );

  const hasUnreadTriggered = rules.some((r) => {
    const key = triggerKey(r);
    return key !== null && !readSet.has(key);
  });

  const markTriggeredRead = useCallback(() => {
    const u = userRef.current;
    if (!u) return;
    const next = new Set(readRef.current);
    let added = false;
    for (const r of rulesRef.current) {
      const key = triggerKey(r);
      if (key === null || next.has(key)) continue;
      next.add(key);
      added = true;
      depsRef.current.track("alert_trigger_view", { code: r.code });
    }
    if (!added) return;
    const kept = new Set(writeReadTriggers(depsRef.current.storage, u, next));
    readRef.current = kept;
    setReadSet(kept);
  }, []);

  return { rules, loading, loaded, error, userId, hasUnreadTriggered, markTriggeredRead, refresh, create, update, remove, reEnable };
}
