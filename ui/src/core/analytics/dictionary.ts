// Every usage event the interface may record, with the kinds of its properties.

export type Surface = "desktop" | "both" | "web" | "server";

export type PropSpec =
  | { kind: "bool"; required?: boolean }
  | { kind: "int"; min: number; max: number; required?: boolean }
  | { kind: "enum"; values: readonly string[]; required?: boolean }
  | { kind: "slug" | "code" | "ref_code"; required?: boolean };

export interface EventSpec {
  domain: string;
  surface: Surface;
  critical: boolean;
  props: Record<string, PropSpec>;
}

export const SCHEMA_VERSION = 1;

const PAGE = ["market", "detail", "alerts", "ai", "user", "search", "ticker"] as const;
const MARKET = ["sh", "sz", "bj", "hk", "us"] as const;
const PERIOD = ["minute", "day", "week", "month"] as const;
const DIRECTION = ["above", "below"] as const;
const SKIN = ["default", "notebook", "excel", "python"] as const;
const METHOD = ["password", "sms"] as const;
const SLOT = ["main", "sub"] as const;
const OS = ["macos", "windows", "linux", "other"] as const;

const req = <T extends PropSpec>(spec: T): T => ({ ...spec, required: true });
const bool: PropSpec = { kind: "bool" };
const slug: PropSpec = { kind: "slug" };
const code: PropSpec = { kind: "code" };
const refCode: PropSpec = { kind: "ref_code" };
const oneOf = (values: readonly string[]): PropSpec => ({ kind: "enum", values });
const int = (min: number, max: number): PropSpec => ({ kind: "int", min, max });

type Props = Record<string, PropSpec>;
const ev = (domain: string, props: Props = {}, extra: Partial<EventSpec> = {}): EventSpec => ({
  domain,
  surface: "desktop",
  critical: false,
  props,
  ...extra,
});

const watchlistChange: Props = { code: req(code), market: req(oneOf(MARKET)), source: slug };
const trigger: Props = { code: req(code), market: oneOf(MARKET) };
const anomaly: Props = { anomaly_type: slug };
const toggle: Props = { enabled: req(bool) };

export const AnalyticsEventDictionary: Readonly<Record<string, EventSpec>> = Object.freeze({
  app_open: ev("lifecycle", { is_cold_start: bool }),
  session_start: ev("lifecycle", { is_first_session: bool }),
  app_foreground: ev("lifecycle"),
  app_background: ev("lifecycle"),
  launch_error: ev("lifecycle", { reason: req(slug) }),
  tab_change: ev("nav", { from: req(oneOf(PAGE)), to: req(oneOf(PAGE)) }),
  page_view: ev("nav", { page: req(oneOf(PAGE)), source: slug, ref_code: refCode }, { surface: "both" }),
  watchlist_add: ev("watchlist", watchlistChange),
  watchlist_remove: ev("watchlist", watchlistChange),
  first_watchlist: ev("watchlist", { code: req(code), market: req(oneOf(MARKET)) }),
  watchlist_reorder: ev("watchlist"),
  watchlist_pin: ev("watchlist", { code: req(code), market: oneOf(MARKET), pinned: bool }),
  stock_detail_open: ev("detail", { code: req(code), market: req(oneOf(MARKET)), source: slug }),
  kline_view: ev("detail", { code: req(code), period: req(oneOf(PERIOD)), market: oneOf(MARKET) }),
  kline_period_change: ev("detail", {
    code: req(code),
    period: req(oneOf(PERIOD)),
    market: oneOf(MARKET),
    from: oneOf(PERIOD),
  }),
  detail_indicator_toggle: ev("detail", { indicator: req(slug), code, slot: oneOf(SLOT) }),
  search_open: ev("search", { source: slug }),
  search_query: ev("search", { query_len: req(int(0, 200)), has_result: req(bool) }),
  search_result_click: ev("search", { rank: req(int(0, 99)), market: oneOf(MARKET), code }),
  alert_create: ev("alerts", {
    code: req(code),
    market: req(oneOf(MARKET)),
    direction: req(oneOf(DIRECTION)),
    source: slug,
  }),
  alert_edit: ev("alerts", { code: req(code), market: oneOf(MARKET), direction: oneOf(DIRECTION) }),
  alert_delete: ev("alerts", { code: req(code), market: oneOf(MARKET), source: slug }),
  alert_trigger_view: ev("alerts", trigger),
  alert_notify_click: ev("alerts", trigger),
  briefing_view: ev("content", { briefing_type: slug }),
  ai_query: ev("content", { has_result: bool, source: slug }),
  anomaly_view: ev("content", anomaly),
  anomaly_notify_click: ev("content", anomaly),
  skin_switch: ev("disguise", { from: req(oneOf(SKIN)), to: req(oneOf(SKIN)) }),
  opacity_change: ev("disguise", { value: req(int(0, 100)) }),
  ticker_toggle: ev("disguise", toggle),
  always_on_top_toggle: ev("disguise", toggle),
  autostart_toggle: ev("disguise", toggle),
  settings_open: ev("account", { source: slug }),
  login: ev("account", { method: oneOf(METHOD) }, { critical: true }),
  register: ev("account", { method: oneOf(METHOD) }, { critical: true }),
  login_fail: ev("account", { reason: req(slug), method: oneOf(METHOD) }),
  logout: ev("account"),
  download_click: ev("acquisition", { os: oneOf(OS), ref_code: refCode }, { surface: "web" }),
});

export function isKnownEvent(name: unknown): name is string {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(AnalyticsEventDictionary, name);
}

const trimmed = (v: string) => v.trim();

// The stored form of a property value, or undefined when the value fails its kind.
export function validateProp(spec: PropSpec, value: unknown): unknown {
  switch (spec.kind) {
    case "bool":
      return typeof value === "boolean" ? value : undefined;
    case "int":
      return typeof value === "number" && Number.isInteger(value) && value >= spec.min && value <= spec.max
        ? value
        : undefined;
    case "enum": {
      if (typeof value !== "string") return undefined;
      const v = trimmed(value).toLowerCase();
      return spec.values.includes(v) ? v : undefined;
    }
    case "slug": {
      if (typeof value !== "string") return undefined;
      const v = trimmed(value).toLowerCase();
      return /^[a-z][a-z0-9_-]{0,31}$/.test(v) ? v : undefined;
    }
    case "code": {
      if (typeof value !== "string") return undefined;
      const v = trimmed(value);
      return /^[A-Za-z0-9][A-Za-z0-9._-]{0,15}$/.test(v) ? v : undefined;
    }
    case "ref_code": {
      if (typeof value !== "string") return undefined;
      const v = trimmed(value);
      return /^[A-Za-z0-9_-]{1,32}$/.test(v) && /[A-Za-z]/.test(v) ? v : undefined;
    }
  }
}

// The validated properties of an event, or undefined when a required one is missing.
export function validateProps(
  spec: EventSpec,
  props: Record<string, unknown> | undefined,
): Record<string, unknown> | undefined {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === null || value === undefined) continue;
    const prop = Object.prototype.hasOwnProperty.call(spec.props, key) ? spec.props[key] : undefined;
    if (!prop) continue;
    const stored = validateProp(prop, value);
    if (stored !== undefined) out[key] = stored;
  }
  for (const [key, prop] of Object.entries(spec.props)) {
    if (prop.required && !(key in out)) return undefined;
  }
  return out;
}
