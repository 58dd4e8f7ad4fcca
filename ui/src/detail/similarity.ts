// The look back at history: the earlier stretch whose closes moved most like the latest one, the announcements
// published around its start, and the question handed to the AI assistant.
import { isRecord } from "../core/guards";
import { isInHost as shellIsInHost } from "../shell";
import { fetchStockNews, type Unchecked } from "../shell/program";
import type { KlineBar, KlinePeriod } from "../market/kline";

export interface SimilarityMatch {
  sourceStartTs: number;
  sourceEndTs: number;
  currentStartTs: number;
  currentEndTs: number;
  overlayPoints: { timestamp: number; value: number }[];
}

export interface HistoryNewsItem {
  id: string;
  title: string;
  publishedAt: number;
  source: string;
  category: string;
}

export type HistoryPeriod = Exclude<KlinePeriod, "minute">;

export const SIMILARITY_WINDOW: Record<HistoryPeriod, number> = { day: 20, week: 16, month: 12 };
export const MIN_WINDOW = 8;
const STEP_WEIGHT = 0.35;
const DAY_MS = 86_400_000;
const BEIJING_OFFSET_MS = 8 * 3_600_000;
export const HISTORY_NEWS_LIMIT = 6;
export const QUESTION_MAX = 200;

const shape = (closes: readonly number[], from: number, w: number): number[] => {
  const base = closes[from];
  const out = new Array<number>(w);
  for (let i = 0; i < w; i++) out[i] = closes[from + i] / base - 1;
  return out;
};

export function shapeDistance(l: readonly number[], c: readonly number[]): number {
  const w = l.length;
  if (w === 0 || c.length !== w) return Infinity;
  let sum = 0;
  for (let i = 0; i < w; i++) {
    const level = l[i] - c[i];
    const step = i === 0 ? 0 : l[i] - l[i - 1] - (c[i] - c[i - 1]);
    sum += level * level + STEP_WEIGHT * step * step;
  }
  return sum / w;
}

export function findSimilarPattern(
  bars: readonly Pick<KlineBar, "ts" | "close">[],
  size: number,
): SimilarityMatch | null {
  const usable = bars
    .filter((b) => Number.isFinite(b.ts) && b.ts > 0 && Number.isFinite(b.close) && b.close > 0)
    .sort((a, b) => a.ts - b.ts);
  const n = usable.length;
  const w = Math.min(Math.max(MIN_WINDOW, Math.floor(size)), Math.floor(n / 2));
  if (!(w >= MIN_WINDOW)) return null;
  const closes = usable.map((b) => b.close);
  const s = n - w;
  const latest = shape(closes, s, w);
  let best = -1;
  let bestDistance = Infinity;
  for (let g = 0; g + w <= s; g++) {
    const d = shapeDistance(latest, shape(closes, g, w));
    if (d < bestDistance) {
      bestDistance = d;
      best = g;
    }
  }
  if (best < 0) return null;
  const matched = shape(closes, best, w);
  const first = closes[s];
  return {
    sourceStartTs: usable[best].ts,
    sourceEndTs: usable[best + w - 1].ts,
    currentStartTs: usable[s].ts,
    currentEndTs: usable[n - 1].ts,
    overlayPoints: matched.map((v, i) => ({ timestamp: usable[s + i].ts, value: first * (1 + v) })),
  };
}

// YYYY-MM-DD of the Beijing calendar day of an instant.
export function beijingDate(ms: number): string {
  return new Date(ms + BEIJING_OFFSET_MS).toISOString().slice(0, 10);
}

const trimText = (v: unknown) => (typeof v === "string" ? v.replace(/^[\s\u3000\ufeff]+|[\s\u3000\ufeff]+$/g, "") : "");

export interface HistoryNewsDeps {
  fetchStockNews: Unchecked<typeof fetchStockNews>;
  isInHost: () => boolean;
}

export function createHistoryNewsLoader(deps: HistoryNewsDeps) {
  return async function loadHistoryNews(code: string, t: number): Promise<HistoryNewsItem[]> {
    if (typeof code !== "string" || !/^[0-9]{6}$/.test(code)) throw new Error("股票代码格式无效");
    if (typeof t !== "number" || !Number.isFinite(t) || t <= 0) throw new Error("历史日期无效");
    if (!deps.isInHost()) throw new Error("历史资讯仅在桌面客户端中可用");
    const reply = await deps.fetchStockNews({
      code,
      startDate: beijingDate(t - 7 * DAY_MS),
      endDate: beijingDate(t + 7 * DAY_MS),
    });
    if (!Array.isArray(reply)) throw new Error("历史资讯返回格式异常");
    const items: HistoryNewsItem[] = [];
    for (const e of reply) {
      if (!isRecord(e)) continue;
      const id = trimText(e.id);
      const title = trimText(e.title);
      const publishedAt = e.publishedAt;
      if (!id || !title || typeof publishedAt !== "number" || !Number.isFinite(publishedAt) || publishedAt <= 0)
        continue;
      items.push({
        id,
        title,
        publishedAt,
        source: trimText(e.source) || "东方财富公告",
        category: trimText(e.category),
      });
    }
    // Array sort is stable: equal distances keep the command's order.
    items.sort((a, b) => Math.abs(a.publishedAt - t) - Math.abs(b.publishedAt - t));
    return items.slice(0, HISTORY_NEWS_LIMIT);
  };
}

export const loadHistoryNews = createHistoryNewsLoader({
  fetchStockNews,
  isInHost: () => shellIsInHost(),
});

export const PERIOD_LONG_LABEL: Record<KlinePeriod, string> = { minute: "分时", day: "日K", week: "周K", month: "月K" };

// A title without its leading "{name}:" or "{name}：".
export function stripNamePrefix(title: string, name: string): string {
  let t = title;
  if (name && (t.startsWith(`${name}:`) || t.startsWith(`${name}：`))) t = t.slice(name.length + 1);
  return trimText(t);
}

export function historyQuestion(
  stock: { name: string; code: string },
  period: KlinePeriod,
  match: SimilarityMatch,
  news: readonly HistoryNewsItem[],
): string {
  const span = `${beijingDate(match.sourceStartTs)}至${beijingDate(match.sourceEndTs)}`;
  const head = `请只回顾公开事实，不预测：${stock.name}(${stock.code})当前${PERIOD_LONG_LABEL[period]}形态与${span}最相似。`;
  const tail = "请说明当时发生了什么，不讨论后续收益、上涨概率或未来方向。";
  let middle =
    news.length > 0
      ? `同期公告：${news
          .slice(0, 2)
          .map((n) => stripNamePrefix(n.title, stock.name))
          .join("；")}。`
      : "同期未检索到公开公告。";
  const room = Math.max(0, QUESTION_MAX - head.length - tail.length);
  if (middle.length > room) middle = `${middle.slice(0, Math.max(0, room - 1))}…`;
  return (head + middle + tail).slice(0, QUESTION_MAX);
}
