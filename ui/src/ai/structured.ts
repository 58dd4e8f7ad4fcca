// Structured answers of the assistant: strict checks of the three record kinds and their plain-text forms.
import { isRecord } from "../core/guards";
export const STRUCTURED_MAX_CHARS = 250_000;
export const DEEP_ANALYSIS_MISSING_TEXT = "未取到，以中报为准";
export const AI_DISCLAIMER_TEXT =
  "内容由 AI 生成,仅为公开市场信息的整理与展示,不构成任何投资建议。市场有风险,投资需谨慎。";

export type Sentiment = "positive" | "negative" | "neutral" | "missing";
type AMarket = "sh" | "sz" | "bj";

export interface AnomalyNumber {
  label: string;
  value: number | null;
  display: string;
  unit: "CNY" | "CNY_AMOUNT" | "PERCENT" | "COUNT";
  sentiment: Sentiment;
}
export interface ChartEntry {
  label: string;
  value: number | null;
  sentiment: Sentiment;
}
export interface AnomalyChart {
  type: "line" | "bar" | "sector_bar";
  title: string;
  unit: "CNY" | "CNY_AMOUNT" | "PERCENT";
  series: ChartEntry[];
}
export type AnomalyDimension = "price" | "sector" | "fund_flow" | "news" | "dragon_tiger";
export interface AnomalyPoint {
  dimension: AnomalyDimension;
  label: string;
  text: string;
  sentiment: Sentiment;
  numbers: AnomalyNumber[];
  chartData: AnomalyChart | null;
}
export interface AnswerSource {
  name: string;
  url: string;
  dataDate: string | null;
}
export interface AnomalyFollowUp {
  id: "fund_flow_detail" | "sector_leaders" | "recent_dragon_tiger";
  label: string;
  prompt: string;
}
export interface StockAnomalyAnswer {
  kind: "stock_anomaly";
  version: 1;
  asOf: string;
  dataDate: string;
  conclusion: string;
  stock: {
    code: string;
    market: AMarket;
    name: string;
    price: number | null;
    changePercent: number | null;
    isStale: boolean;
  };
  points: AnomalyPoint[];
  sources: AnswerSource[];
  followUps: AnomalyFollowUp[];
}

export interface EvidenceItem {
  label: string;
  value: string;
  rawValue: number | string | null;
  unit: "amount" | "percent" | "ratio" | "per10Shares" | "count" | "text";
  period: string | null;
  dataDate: string | null;
  source: string | null;
  missing: boolean;
}
export type LayerStatus = "available" | "partial" | "missing";
export interface DeepLayer {
  id: string;
  order: number;
  title: string;
  status: LayerStatus;
  focus: string;
  evidence: EvidenceItem[];
  questions: string[];
}
export interface DeepAnalysisAnswer {
  kind: "deep_analysis";
  schemaVersion: 1;
  missingValueText: string;
  degraded: boolean;
  isStale: boolean;
  stock: { code: string; market: "" | AMarket; name: string };
  dataDate: string | null;
  reportBasis: string;
  layers: DeepLayer[];
  sources: AnswerSource[];
  warnings: string[];
}

export interface PriceAlertItem {
  ruleId: string;
  code: string;
  name: string;
  market: AMarket;
  condition: "above" | "below";
  targetPrice: number;
  actualPrice: number;
  changePercent: number | null;
  createdAt: string;
  triggeredAt: string;
}
export interface PriceAlertFactAnswer {
  kind: "price_alert_fact";
  version: 1;
  eventKey: string;
  occurredAt: string;
  items: PriceAlertItem[];
}

export type StructuredAnswer = StockAnomalyAnswer | DeepAnalysisAnswer | PriceAlertFactAnswer;

export const DEEP_ANALYSIS_LAYERS: readonly { id: string; title: string; evidence: number }[] = [
  { id: "circle_of_competence", title: "能力圈", evidence: 3 },
  { id: "moat_roic", title: "护城河 / ROIC", evidence: 4 },
  { id: "earnings_quality", title: "盈利质量 / 杜邦 / 净现比", evidence: 6 },
  { id: "growth_reinvestment", title: "成长 / 再投资", evidence: 4 },
  { id: "capital_allocation", title: "资本配置", evidence: 4 },
  { id: "valuation_cycle", title: "估值 / 周期正常化", evidence: 4 },
  { id: "expectations_gap", title: "预期差", evidence: 4 },
  { id: "bear_case_close", title: "Bear case / 三问收口", evidence: 4 },
];

export const LAYER_STATUS_LABELS: Record<LayerStatus, string> = {
  available: "数据齐全",
  partial: "部分缺失",
  missing: "数据缺失",
};

// ---- checks ----

class Refused extends Error {}
const refuse = (): never => {
  throw new Refused();
};
const has = (o: Record<string, unknown>, k: string) => Object.prototype.hasOwnProperty.call(o, k);

export function clipText(value: unknown, max: number): string | undefined {
  if (typeof value !== "string") return undefined;
  const t = value.replace(/\s+/g, " ").trim();
  if (t === "") return undefined;
  const cps = [...t];
  return cps.length > max ? cps.slice(0, max).join("") : t;
}

const obj = (v: unknown) => (isRecord(v) ? v : refuse());
const req = (o: Record<string, unknown>, k: string) => (has(o, k) ? o[k] : refuse());
const txt = (o: Record<string, unknown>, k: string, n: number) => clipText(req(o, k), n) ?? refuse();
const txtOrNull = (o: Record<string, unknown>, k: string, n: number) => {
  const v = req(o, k);
  return v === null ? null : (clipText(v, n) ?? refuse());
};
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : refuse());
const numOrNull = (o: Record<string, unknown>, k: string) => {
  const v = req(o, k);
  return v === null ? null : num(v);
};
const bool = (o: Record<string, unknown>, k: string) => {
  const v = req(o, k);
  return typeof v === "boolean" ? v : refuse();
};
const oneOf = <T extends string>(v: unknown, allowed: readonly T[]): T =>
  allowed.includes(v as T) ? (v as T) : refuse();
const list = (o: Record<string, unknown>, k: string, min: number, max: number) => {
  const v = req(o, k);
  if (!Array.isArray(v) || v.length < min || v.length > max) refuse();
  return v as unknown[];
};
const SENTIMENTS = ["positive", "negative", "neutral", "missing"] as const;
const MARKETS = ["sh", "sz", "bj"] as const;
const sixDigits = (s: string) => (/^\d{6}$/.test(s) ? s : refuse());

function httpsUrl(v: unknown, noCredentials: boolean): string {
  if (typeof v !== "string") return refuse();
  let u: URL;
  try {
    u = new URL(v.trim());
  } catch {
    return refuse();
  }
  if (u.protocol !== "https:") refuse();
  if (noCredentials && (u.username !== "" || u.password !== "")) refuse();
  u.hash = "";
  return u.toString();
}

function sources(o: Record<string, unknown>, nameMax: number, dateMax: number, noCredentials: boolean): AnswerSource[] {
  return list(o, "sources", 0, 20).map((s) => {
    const r = obj(s);
    return {
      name: txt(r, "name", nameMax),
      url: httpsUrl(req(r, "url"), noCredentials),
      dataDate: txtOrNull(r, "dataDate", dateMax),
    };
  });
}

function checkAnomaly(o: Record<string, unknown>): StockAnomalyAnswer {
  if (o.kind !== "stock_anomaly" || o.version !== 1) refuse();
  const s = obj(req(o, "stock"));
  const stock = {
    code: sixDigits(txt(s, "code", 6)),
    market: oneOf(req(s, "market"), MARKETS),
    name: txt(s, "name", 60),
    price: numOrNull(s, "price"),
    changePercent: numOrNull(s, "changePercent"),
    isStale: bool(s, "isStale"),
  };
  const dims: AnomalyDimension[] = ["price", "sector", "fund_flow", "news", "dragon_tiger"];
  const points = list(o, "points", 5, 5).map((p): AnomalyPoint => {
    const r = obj(p);
    const chart = req(r, "chartData");
    let chartData: AnomalyChart | null = null;
    if (chart !== null) {
      const c = obj(chart);
      chartData = {
        type: oneOf(req(c, "type"), ["line", "bar", "sector_bar"] as const),
        title: txt(c, "title", 60),
        unit: oneOf(req(c, "unit"), ["CNY", "CNY_AMOUNT", "PERCENT"] as const),
        series: list(c, "series", 0, 100).map((e) => {
          const x = obj(e);
          return {
            label: txt(x, "label", 40),
            value: numOrNull(x, "value"),
            sentiment: oneOf(req(x, "sentiment"), SENTIMENTS),
          };
        }),
      };
    }
    return {
      dimension: oneOf(req(r, "dimension"), dims),
      label: txt(r, "label", 40),
      text: txt(r, "text", 240),
      sentiment: oneOf(req(r, "sentiment"), SENTIMENTS),
      numbers: list(r, "numbers", 0, 12).map((n) => {
        const x = obj(n);
        return {
          label: txt(x, "label", 40),
          value: numOrNull(x, "value"),
          display: txt(x, "display", 40),
          unit: oneOf(req(x, "unit"), ["CNY", "CNY_AMOUNT", "PERCENT", "COUNT"] as const),
          sentiment: oneOf(req(x, "sentiment"), SENTIMENTS),
        };
      }),
      chartData,
    };
  });
  if (new Set(points.map((p) => p.dimension)).size !== 5) refuse();
  return {
    kind: "stock_anomaly",
    version: 1,
    asOf: txt(o, "asOf", 40),
    dataDate: txt(o, "dataDate", 20),
    conclusion: txt(o, "conclusion", 240),
    stock,
    points,
    sources: sources(o, 80, 24, false),
    followUps: list(o, "followUps", 0, 5).map((f) => {
      const r = obj(f);
      return {
        id: oneOf(req(r, "id"), ["fund_flow_detail", "sector_leaders", "recent_dragon_tiger"] as const),
        label: txt(r, "label", 40),
        prompt: txt(r, "prompt", 200),
      };
    }),
  };
}

function checkDeep(o: Record<string, unknown>): DeepAnalysisAnswer {
  if (o.kind !== "deep_analysis" || o.schemaVersion !== 1 || o.missingValueText !== DEEP_ANALYSIS_MISSING_TEXT)
    refuse();
  const s = obj(req(o, "stock"));
  const codeRaw = req(s, "code");
  if (typeof codeRaw !== "string") refuse();
  const code = (codeRaw as string).trim();
  if (code !== "") sixDigits(code);
  const market = oneOf(req(s, "market"), ["", ...MARKETS] as const);
  if ((code === "") !== (market === "")) refuse();
  const layers = list(o, "layers", 8, 8).map((l, i): DeepLayer => {
    const spec = DEEP_ANALYSIS_LAYERS[i];
    const r = obj(l);
    if (r.id !== spec.id || r.order !== i + 1 || r.title !== spec.title) refuse();
    const evidence = list(r, "evidence", spec.evidence, spec.evidence).map((e): EvidenceItem => {
      const x = obj(e);
      const raw = req(x, "rawValue");
      const rawValue = raw === null ? null : typeof raw === "number" ? num(raw) : (clipText(raw, 160) ?? refuse());
      const item: EvidenceItem = {
        label: txt(x, "label", 80),
        value: txt(x, "value", 160),
        rawValue,
        unit: oneOf(req(x, "unit"), ["amount", "percent", "ratio", "per10Shares", "count", "text"] as const),
        period: txtOrNull(x, "period", 40),
        dataDate: txtOrNull(x, "dataDate", 40),
        source: txtOrNull(x, "source", 160),
        missing: bool(x, "missing"),
      };
      if (
        item.missing
          ? item.value !== DEEP_ANALYSIS_MISSING_TEXT || item.rawValue !== null || item.source !== null
          : item.value === DEEP_ANALYSIS_MISSING_TEXT || item.rawValue === null
      )
        refuse();
      return item;
    });
    const status = oneOf(req(r, "status"), ["available", "partial", "missing"] as const);
    const present = evidence.filter((e) => !e.missing).length;
    if (status !== (present === 0 ? "missing" : present === evidence.length ? "available" : "partial")) refuse();
    return {
      id: spec.id,
      order: i + 1,
      title: spec.title,
      status,
      focus: txt(r, "focus", 260),
      evidence,
      questions: list(r, "questions", 3, 3).map((q) => clipText(q, 220) ?? refuse()),
    };
  });
  return {
    kind: "deep_analysis",
    schemaVersion: 1,
    missingValueText: DEEP_ANALYSIS_MISSING_TEXT,
    degraded: bool(o, "degraded"),
    isStale: bool(o, "isStale"),
    stock: { code, market, name: txt(s, "name", 60) },
    dataDate: txtOrNull(o, "dataDate", 40),
    reportBasis: txt(o, "reportBasis", 100),
    layers,
    sources: sources(o, 100, 40, true),
    warnings: list(o, "warnings", 0, 20).map((w) => clipText(w, 240) ?? refuse()),
  };
}

const timeText = (v: unknown) =>
  typeof v === "string" && v.length <= 64 && !Number.isNaN(Date.parse(v)) ? v : refuse();
const positive = (v: unknown) => (num(v) > 0 ? (v as number) : refuse());

function checkPriceAlert(o: Record<string, unknown>): PriceAlertFactAnswer {
  if (o.kind !== "price_alert_fact" || o.version !== 1) refuse();
  const eventKey = req(o, "eventKey");
  if (typeof eventKey !== "string" || !/^[0-9a-f]{64}$/.test(eventKey)) refuse();
  const items = list(o, "items", 1, 500).map((i): PriceAlertItem => {
    const r = obj(i);
    return {
      ruleId: txt(r, "ruleId", 100),
      code: sixDigits(txt(r, "code", 6)),
      name: txt(r, "name", 60),
      market: oneOf(req(r, "market"), MARKETS),
      condition: oneOf(req(r, "condition"), ["above", "below"] as const),
      targetPrice: positive(req(r, "targetPrice")),
      actualPrice: positive(req(r, "actualPrice")),
      changePercent: numOrNull(r, "changePercent"),
      createdAt: timeText(req(r, "createdAt")),
      triggeredAt: timeText(req(r, "triggeredAt")),
    };
  });
  const seen = new Set(items.map((i) => JSON.stringify([i.ruleId, i.triggeredAt])));
  if (seen.size !== items.length) refuse();
  return {
    kind: "price_alert_fact",
    version: 1,
    eventKey: eventKey as string,
    occurredAt: timeText(req(o, "occurredAt")),
    items,
  };
}

const attempt = <T>(check: (o: Record<string, unknown>) => T, o: Record<string, unknown>): T | undefined => {
  try {
    return check(o);
  } catch (e) {
    if (e instanceof Refused) return undefined;
    throw e;
  }
};

export function parseStructuredAnswer(content: string): StructuredAnswer | undefined {
  if (typeof content !== "string") return undefined;
  const t = content.trim();
  if (!t.startsWith("{") || t.length > STRUCTURED_MAX_CHARS) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(t);
  } catch {
    return undefined;
  }
  if (!isRecord(value)) return undefined;
  return attempt(checkAnomaly, value) ?? attempt(checkDeep, value) ?? attempt(checkPriceAlert, value);
}
