// The main window's price-alert evaluator: holds the signed-in user's enabled rules by code, tests them against each
// fresh quote batch during the sh regular session, claims every hit at the backend (only the claiming device
// notifies), raises the notification and announces the hits on the bus.
import type { EventBus, Unsubscribe } from "../core/eventBus";
import { logTelemetry } from "../core/telemetry";
import type { GatewayQuote } from "../market/quoteChecks";
import { MARKET_INDICES } from "../market/indices";
import { isRegularSession } from "../market/sessions";
import { sendDesktopNotification } from "./notificationBridge";
import { isDirection } from "./rules";
import type { AlertRule, NotificationPayload, TriggeredAlertItem } from "./types";

export type QuoteLike = Pick<GatewayQuote, "code" | "name" | "market"> & {
  price?: number | null;
  changePercent?: number | null;
};

export interface AlertServiceOptions {
  bus: EventBus;
  now?: () => number;
  // Monotonic milliseconds for the slow-evaluation log.
  monotonic?: () => number;
  sendNotification?: (payload: NotificationPayload, isCurrent: () => boolean) => Promise<void>;
  fetchEnabledRules: () => Promise<AlertRule[]>;
  claim: (id: string, body: { price: number; triggered_at: string }) => Promise<number>;
  inSession?: (at: number) => boolean;
}

const SLOW_MS = 50;
const MARKETS = ["sh", "sz", "bj", "hk", "us"];
// Index-bar quotes ride the same event; a rule names a code alone, so they are never tested.
const INDEX_IDS = new Set(MARKET_INDICES.map((i) => i.id));
const A_SHARE = /^[0-9]{6}$/;

export function marketOfQuote(q: { market?: unknown; code: string }): string {
  if (typeof q.market === "string" && MARKETS.includes(q.market)) return q.market;
  const c = q.code;
  if (c.startsWith("4") || c.startsWith("8") || c.startsWith("92")) return "bj";
  if (c.startsWith("5") || c.startsWith("6") || c.startsWith("9")) return "sh";
  return "sz";
}

export function eventKeyOf(items: readonly TriggeredAlertItem[]): string {
  return items
    .map((i) => `${i.ruleId}@${i.triggeredAt}`)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .join("|");
}

export function isHit(rule: AlertRule, price: unknown): boolean {
  if (typeof price !== "number" || !Number.isFinite(price) || price <= 0) return false;
  if (!Number.isFinite(rule.target_price)) return false;
  if (rule.condition === "above") return price >= rule.target_price;
  if (rule.condition === "below") return price <= rule.target_price;
  return false;
}

type RuleMap = Map<string, AlertRule[]>;
const FAILED = Symbol("rules-failed");

export class AlertService {
  private readonly bus: EventBus;
  private readonly now: () => number;
  private readonly monotonic: () => number;
  private readonly sender?: AlertServiceOptions["sendNotification"];
  private readonly fetchRules: () => Promise<AlertRule[]>;
  private readonly claim: AlertServiceOptions["claim"];
  private readonly inSession: (at: number) => boolean;

  private userId: string | null = null;
  private rules: RuleMap = new Map();
  private subscription: Unsubscribe | null = null;
  private lastEvaluationAt: number | null = null;
  private starting: Promise<void> | null = null;
  private chain: Promise<void> = Promise.resolve();
  private generation = 0;

  constructor(options: AlertServiceOptions) {
    this.bus = options.bus;
    this.now = options.now ?? (() => Date.now());
    this.monotonic = options.monotonic ?? (() => performance.now());
    this.sender = options.sendNotification;
    this.fetchRules = options.fetchEnabledRules;
    this.claim = options.claim;
    this.inSession = options.inSession ?? ((at) => isRegularSession(at, "sh"));
  }

  getActiveRuleCount(): number {
    let n = 0;
    for (const list of this.rules.values()) n += list.length;
    return n;
  }

  getLastEvaluationAt(): number | null {
    return this.lastEvaluationAt;
  }

  private current(g: number, u: string | null): boolean {
    return this.generation === g && this.userId === u;
  }

  private async loadRules(): Promise<RuleMap | typeof FAILED> {
    try {
      const list = await this.fetchRules();
      const map: RuleMap = new Map();
      for (const r of list) {
        if (r.status !== "enabled" || !isDirection(r.condition)) continue;
        const own = map.get(r.code);
        if (own) own.push(r);
        else map.set(r.code, [r]);
      }
      return map;
    } catch (error) {
      console.warn("[alerts] 拉取规则失败", error);
      return FAILED;
    }
  }

  async start(userId: string): Promise<void> {
    while (this.starting) await this.starting;
    if (this.userId === userId && this.subscription) return;
    this.reset();
    this.userId = userId;
    const g = this.generation;
    const run = (async () => {
      const loaded = await this.loadRules();
      if (!this.current(g, userId)) return;
      this.rules = loaded === FAILED ? new Map() : loaded;
      this.subscription = this.bus.subscribe("market.quote-updated", (event) => {
        this.chain = this.chain
          .then(() => this.evaluate(event, g, userId))
          .catch((error) => console.warn("[alerts] 行情判定失败", error));
      });
    })();
    this.starting = run;
    try {
      await run;
    } finally {
      if (this.starting === run) this.starting = null;
    }
  }

  stop(): void {
    this.reset();
  }

  private reset(): void {
    this.generation += 1;
    this.chain = Promise.resolve();
    if (this.subscription) {
      try {
        this.subscription();
      } catch (error) {
        console.warn("[alerts] gateway unsubscribe 失败", error);
      }
      this.subscription = null;
    }
    this.rules = new Map();
    this.userId = null;
  }

  // A reload asked while a start is under way reads again once that start has subscribed.
  async reload(): Promise<void> {
    while (this.starting) await this.starting;
    if (!this.userId || !this.subscription) return;
    const g = this.generation;
    const u = this.userId;
    const loaded = await this.loadRules();
    if (loaded !== FAILED && this.current(g, u)) this.rules = loaded;
  }

  private async evaluate(event: { quotes?: unknown } | null | undefined, g: number, u: string): Promise<void> {
    if (!this.current(g, u)) return;
    if (!this.inSession(this.now())) {
      this.lastEvaluationAt = this.now();
      return;
    }
    const started = this.monotonic();
    const quotes = Array.isArray(event?.quotes) ? (event.quotes as QuoteLike[]) : [];
    const items: TriggeredAlertItem[] = [];
    for (const q of quotes) {
      if (!q || typeof q.code !== "string") continue;
      const rules = this.rules.get(q.code);
      if (!rules) continue;
      if (INDEX_IDS.has(`${q.market}.${q.code}`)) continue;
      const hits: AlertRule[] = [];
      const misses: AlertRule[] = [];
      for (const r of rules) (isHit(r, q.price) ? hits : misses).push(r);
      if (hits.length === 0) continue;
      if (misses.length > 0) this.rules.set(q.code, misses);
      else this.rules.delete(q.code);
      for (const r of hits) {
        const item = await this.trigger(r, q, g);
        if (item) items.push(item);
      }
    }
    if (items.length > 0 && this.current(g, u)) {
      this.bus.publish("alert.triggered-batch", { userId: u, eventKey: eventKeyOf(items), items });
    }
    const elapsed = this.monotonic() - started;
    if (elapsed > SLOW_MS)
      logTelemetry("alert.evaluation-slow", { ruleCount: this.getActiveRuleCount(), elapsedMs: elapsed });
    this.lastEvaluationAt = this.now();
  }

  private async trigger(r: AlertRule, q: QuoteLike, g: number): Promise<TriggeredAlertItem | null> {
    if (this.generation !== g || r.user_id !== this.userId) return null;
    const price = q.price as number;
    const triggeredAt = new Date(this.now()).toISOString();
    let affected: number;
    try {
      affected = await this.claim(r.id, { price, triggered_at: triggeredAt });
    } catch (error) {
      console.warn("[alerts] UPDATE 抛错", r.id, error);
      this.rearm(r, g);
      return null;
    }
    if (affected !== 1 || this.generation !== g || r.user_id !== this.userId) return null;

    const name = typeof q.name === "string" && q.name !== "" ? q.name : r.code;
    const market = marketOfQuote(q);
    const changePercent =
      typeof q.changePercent === "number" && Number.isFinite(q.changePercent) ? q.changePercent : undefined;
    const direction = r.condition === "above" ? "涨到" : "跌到";
    const payload: NotificationPayload = {
      title: `Tidemark · ${r.code}`,
      body: `${r.code} 现价 ${price.toFixed(2)} 已${direction} ${r.target_price.toFixed(2)}`,
      focusOnClick: true,
    };
    // The native side queues a click only for six-digit sh, sz and bj codes; others go without a navigation.
    if (A_SHARE.test(r.code) && (market === "sh" || market === "sz" || market === "bj")) {
      payload.navigation = {
        ownerUserId: r.user_id,
        code: r.code,
        name,
        market,
        price,
        changePercent: changePercent ?? null,
        triggeredAt,
      };
    }
    const isCurrent = () => this.generation === g && this.userId === r.user_id;
    try {
      await (this.sender ?? sendDesktopNotification)(payload, isCurrent);
    } catch (error) {
      console.warn("[alerts] sendNotification 失败", error);
    }
    if (!isCurrent()) return null;
    this.bus.publish("alert.triggered", {
      ruleId: r.id,
      code: r.code,
      condition: r.condition,
      target_price: r.target_price,
      actualPrice: price,
    });
    logTelemetry("alert.triggered", { ruleId: r.id, code: r.code, condition: r.condition, actualPrice: price });
    return {
      ruleId: r.id,
      code: r.code,
      name,
      market,
      condition: r.condition,
      targetPrice: r.target_price,
      actualPrice: price,
      ...(changePercent !== undefined ? { changePercent } : {}),
      createdAt: r.created_at,
      triggeredAt,
    };
  }

  private rearm(r: AlertRule, g: number): void {
    if (this.generation !== g || this.userId !== r.user_id || !this.subscription) return;
    if (r.status !== "enabled" || !isDirection(r.condition)) return;
    const list = this.rules.get(r.code);
    if (!list) this.rules.set(r.code, [r]);
    else if (!list.some((x) => x.id === r.id)) list.push(r);
  }
}
