// The history panel: the matched earlier stretch, the announcements around its start and the question for the AI.
import type { KlinePeriod } from "../market/kline";
import { beijingMonthDay } from "./format";
import {
  PERIOD_LONG_LABEL,
  beijingDate,
  historyQuestion,
  stripNamePrefix,
  type HistoryNewsItem,
  type SimilarityMatch,
} from "./similarity";

export type HistoryState = "idle" | "loading" | "ready" | "error";

export function SimilarityPanel({
  stock,
  period,
  match,
  news,
  state,
  error,
  onClose,
  onRetry,
  onAskAi,
}: {
  stock: { name: string; code: string };
  period: KlinePeriod;
  match: SimilarityMatch | null;
  news: readonly HistoryNewsItem[];
  state: HistoryState;
  error: string;
  onClose(): void;
  onRetry(): void;
  onAskAi(question: string): void;
}) {
  const range = match && `${beijingDate(match.sourceStartTs)}\u2014${beijingDate(match.sourceEndTs)}`;
  return (
    <section className="similarity-panel" aria-label="历史相似走势回顾">
      <div className="similarity-head">
        <span className="similarity-title">当时的消息</span>
        {match && <span className="similarity-range mono">{`${range} · ${PERIOD_LONG_LABEL[period]}`}</span>}
        <span className="similarity-actions">
          {match && (
            <button
              type="button"
              className="similarity-ask"
              onClick={() => onAskAi(historyQuestion(stock, period, match, news))}
            >
              问 AI ↳
            </button>
          )}
          <button type="button" className="similarity-close" aria-label="收起历史相似回顾" onClick={onClose}>
            收起
          </button>
        </span>
      </div>
      {state === "loading" && <div className="similarity-status">正在检索同期公开公告…</div>}
      {state === "error" && (
        <div className="similarity-status">
          <span>{error}</span>
          <button type="button" className="detail-retry" onClick={onRetry}>
            {match ? "重试资讯" : "重试"}
          </button>
        </div>
      )}
      {state === "ready" && news.length === 0 && (
        <div className="similarity-status">相似段起点前后 7 日暂无公开公告</div>
      )}
      {state === "ready" && news.length > 0 && (
        <ul className="similarity-news">
          {news.slice(0, 3).map((item) => (
            <li key={item.id}>
              <span className="news-date mono">{beijingMonthDay(item.publishedAt)}</span>
              <span className="news-title" title={item.title}>
                {stripNamePrefix(item.title, stock.name)}
              </span>
              <span className="news-category">{item.category || item.source}</span>
            </li>
          ))}
        </ul>
      )}
      <p className="similarity-note">灰蓝虚线仅叠加归一化历史形态；不含后续收益、概率或方向推断。</p>
    </section>
  );
}
