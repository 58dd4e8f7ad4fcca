// Value formats, chart geometry and the plain-text forms of structured answers.
import { parseAShareCode } from "../market/identity";
import {
  AI_DISCLAIMER_TEXT,
  LAYER_STATUS_LABELS,
  type AnomalyPoint,
  type ChartEntry,
  type DeepAnalysisAnswer,
  type EvidenceItem,
  type PriceAlertFactAnswer,
  type PriceAlertItem,
  type StockAnomalyAnswer,
} from "./structured";
import type { AiStockReference } from "./marketData";

const pad = (n: number) => String(n).padStart(2, "0");

export const formatPrice = (v: number | null) => (v === null ? "无" : v.toFixed(2));
export const formatChange = (v: number | null) => (v === null ? "无" : `${v > 0 ? "+" : ""}${v.toFixed(2)}%`);
export const signClass = (v: number | null) =>
  v === null ? "missing" : v > 0 ? "positive" : v < 0 ? "negative" : "neutral";

export function formatChartValue(value: number, unit: "CNY" | "CNY_AMOUNT" | "PERCENT"): string {
  if (unit === "PERCENT") return `${value > 0 ? "+" : ""}${value.toFixed(2)}%`;
  if (unit === "CNY") return value.toFixed(2);
  const sign = value > 0 ? "+" : value < 0 ? "-" : "";
  const a = Math.abs(value);
  if (a >= 100_000_000) return `${sign}${(a / 1e8).toFixed(2)}亿`;
  if (a >= 10_000) return `${sign}${Math.round(a / 1e4)}万`;
  return `${sign}${Math.round(a)}`;
}

const finite = (series: readonly ChartEntry[]) =>
  series.filter((e): e is ChartEntry & { value: number } => typeof e.value === "number" && Number.isFinite(e.value));

export function linePoints(series: readonly ChartEntry[]): { x: number; y: number }[] {
  const entries = finite(series);
  if (entries.length === 0) return [];
  const values = entries.map((e) => e.value);
  const max = Math.max(...values);
  const min = Math.min(...values);
  const range = max === min ? Math.max(Math.abs(max) * 0.01, 1) : max - min;
  const step = entries.length > 1 ? 304 / (entries.length - 1) : 0;
  return entries.map((e, i) => ({ x: round2(8 + i * step), y: round2(10 + ((max - e.value) / range) * 72) }));
}

const round2 = (v: number) => Math.round(v * 100) / 100;
export const coord = (v: number) => v.toFixed(2);

export function barRects(series: readonly ChartEntry[]) {
  const entries = finite(series);
  const n = entries.length;
  if (n === 0) return [];
  const slot = 320 / n;
  const width = Math.min(28, 0.56 * slot);
  const largest = Math.max(1, ...entries.map((e) => Math.abs(e.value)));
  return entries.map((e, i) => {
    const height = Math.max(2, (Math.abs(e.value) / largest) * 38);
    const x = i * slot + (slot - width) / 2;
    return { entry: e, x, width, height, y: e.value >= 0 ? 52 - height : 52, labelX: i * slot + slot / 2 };
  });
}

export function sectorRows(series: readonly ChartEntry[]) {
  const entries = finite(series);
  const largest = Math.max(1, ...entries.map((e) => Math.abs(e.value)));
  return entries.map((e) => ({ entry: e, percent: Math.max(4, (Math.abs(e.value) / largest) * 50) }));
}

export function sentimentWord(point: AnomalyPoint): string {
  const s = point.sentiment;
  if (s === "missing") return "无";
  if (s === "neutral") return "中性";
  const up = s === "positive";
  if (point.dimension === "fund_flow") return up ? "净流入" : "净流出";
  if (point.dimension === "dragon_tiger") return up ? "净买入" : "净卖出";
  return up ? "上涨" : "下跌";
}

const sourceLines = (sources: readonly { name: string; url: string; dataDate?: string | null }[], withDate: boolean) =>
  sources.map((s) => `- ${s.name}${withDate && s.dataDate ? `（${s.dataDate}）` : ""}: ${s.url}`);

export function stockAnomalyText(a: StockAnomalyAnswer): string {
  const lines = [`${a.stock.name}（${a.stock.market.toUpperCase()}${a.stock.code}）`];
  lines.push(
    a.stock.price === null
      ? "最新价 无，涨跌幅 无"
      : `最新价 ${formatPrice(a.stock.price)}，涨跌幅 ${formatChange(a.stock.changePercent)}`,
  );
  lines.push("", `结论：${a.conclusion}`);
  for (const p of a.points) {
    const nums = p.numbers.length > 0 ? `（${p.numbers.map((n) => `${n.label} ${n.display}`).join("；")}）` : "";
    lines.push(`- ${p.label}：${p.text}${nums}`);
  }
  if (a.sources.length > 0) lines.push("", "来源", ...sourceLines(a.sources, false));
  lines.push("", AI_DISCLAIMER_TEXT);
  return lines.join("\n");
}

export function evidenceNote(e: EvidenceItem): string {
  const parts: string[] = [];
  if (e.period) parts.push(`报告期 ${e.period}`);
  if (e.dataDate && e.dataDate !== e.period) parts.push(`数据日 ${e.dataDate}`);
  if (e.source) parts.push(e.source);
  return parts.join(" · ");
}

export const deepStockLabel = (a: DeepAnalysisAnswer) =>
  a.stock.code === "" || a.stock.market === "" ? "未识别标的" : `${a.stock.market.toUpperCase()}${a.stock.code}`;

export function deepAnalysisText(a: DeepAnalysisAnswer): string {
  const lines = [`${a.stock.name}（${deepStockLabel(a)}）`, `报告依据：${a.reportBasis}`];
  for (const l of a.layers) {
    lines.push("", `${pad(l.order)}. ${l.title}｜${LAYER_STATUS_LABELS[l.status]}`, l.focus, "证据");
    for (const e of l.evidence) {
      const note = evidenceNote(e);
      lines.push(`- ${e.label}：${e.value}${note ? `（${note}）` : ""}`);
    }
    lines.push("该想的问题", ...l.questions.map((q) => `- ${q}`));
  }
  if (a.warnings.length > 0) lines.push("", "数据提示", ...a.warnings);
  if (a.sources.length > 0) lines.push("", "来源", ...sourceLines(a.sources, true));
  lines.push("", AI_DISCLAIMER_TEXT);
  return lines.join("\n");
}

const verb = (i: PriceAlertItem) => (i.condition === "above" ? "涨到" : "跌到");
const monthDay = (iso: string) => {
  const d = new Date(iso);
  return `${d.getMonth() + 1}/${d.getDate()}`;
};

export function priceAlertFactLine(i: PriceAlertItem): string {
  const arrow = i.condition === "above" ? "📈" : "📉";
  const set = `触发你 ${monthDay(i.createdAt)} 设的提醒（${verb(i)} ${i.targetPrice.toFixed(2)}）`;
  return `${arrow} ${i.name} 已${verb(i)} ${i.actualPrice.toFixed(2)}，${set}`;
}

export const priceAlertHeader = (n: number) => (n === 1 ? "价格提醒已触发" : `${n} 条价格提醒已触发`);

export function priceAlertTime(iso: string, now = Date.now()): string {
  const d = new Date(iso);
  const t = new Date(now);
  const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const today = d.getFullYear() === t.getFullYear() && d.getMonth() === t.getMonth() && d.getDate() === t.getDate();
  return today ? hm : `${d.getMonth() + 1}/${d.getDate()} ${hm}`;
}

export function priceAlertFactText(a: PriceAlertFactAnswer): string {
  const lines = a.items.map(priceAlertFactLine);
  if (a.items.length > 1) lines.unshift(priceAlertHeader(a.items.length));
  return lines.join("\n");
}

export function priceAlertQuestion(i: PriceAlertItem): { question: string; stock: AiStockReference } {
  const tail =
    i.changePercent === null || i.changePercent === 0
      ? "今天为什么出现异动？"
      : i.changePercent > 0
        ? "今天为什么上涨？"
        : "今天为什么下跌？";
  const key = parseAShareCode(i.code, i.market);
  const stock = { code: i.code, name: i.name, market: i.market } as AiStockReference;
  if (key) stock.instrumentType = key.instrumentType;
  return { question: `${i.name}(${i.code})${tail}`, stock };
}
