// The anomaly alerts on the user's watchlist, inside the chat timeline.
import { useEffect, useRef, useState } from "react";
import { useAnalytics } from "../core/analytics";
import type { AnomalyAlert } from "./aiClient";
import { AI_DISCLAIMER_SHORT } from "./aiClient";

export const ANOMALY_TYPE_LABELS: Readonly<Record<string, string>> = {
  fund_inflow: "资金流入",
  fund_outflow: "资金流出",
  limit_up: "涨停",
  limit_down: "跌停",
  dragon_tiger: "龙虎榜",
  important_announcement: "重要公告",
  // The server's own notices of a move past its threshold from the previous close.
  surge: "大涨",
  plunge: "大跌",
};

const BEIJING = new Intl.DateTimeFormat("en-GB", {
  timeZone: "Asia/Shanghai",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

// "MM/DD HH:mm" in Beijing time; empty when unreadable.
export function anomalyTime(text: unknown): string {
  const d = new Date(typeof text === "string" ? text : NaN);
  if (Number.isNaN(d.getTime())) return "";
  const p = Object.fromEntries(BEIJING.formatToParts(d).map((x) => [x.type, x.value]));
  return `${p.month}/${p.day} ${p.hour}:${p.minute}`;
}

export interface AnomalyPanelProps {
  authenticated: boolean;
  active: boolean;
  alerts: readonly AnomalyAlert[];
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  hasWatchlist: boolean;
  onLoadMore: () => void;
  onMarkRead: (ids: number[]) => void;
  onRequireLogin: () => void;
}

export function AnomalyPanel(props: AnomalyPanelProps) {
  const { alerts, authenticated, active } = props;
  const [expanded, setExpanded] = useState(false);
  const { trackOncePerSession } = useAnalytics();
  const markRef = useRef(props.onMarkRead);
  markRef.current = props.onMarkRead;
  const unreadIds = alerts.filter((a) => a.unread).map((a) => Number(a.id));
  const unreadKey = unreadIds.join(",");

  useEffect(() => {
    if (!expanded || !authenticated || !active || alerts.length === 0) return;
    trackOncePerSession("anomaly_view");
    if (unreadIds.length > 0) markRef.current(unreadIds);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [expanded, authenticated, active, alerts.length > 0, unreadKey]);

  if (alerts.length === 0) return null;
  const first = alerts[0];
  return (
    <section className={`ai-anomaly-panel${expanded ? " expanded" : ""}`}>
      <button type="button" className="ai-anomaly-head" aria-expanded={expanded} onClick={() => setExpanded((v) => !v)}>
        <span>{expanded ? "异动盯梢" : `异动盯梢 · ${typeof first.summary === "string" ? first.summary : ""}`}</span>
        {unreadIds.length > 0 && <span className="ai-dot" aria-label="有新异动" />}
        <span className="ai-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {!props.hasWatchlist ? (
        <p className="ai-anomaly-hint">添加自选股后开始盯梢</p>
      ) : (
        expanded && (
          <div className="ai-anomaly-body">
            <ul>
              {alerts.map((a) => (
                <li key={a.id} className={a.unread ? "unread" : undefined}>
                  <span className="ai-anomaly-type">
                    {Object.hasOwn(ANOMALY_TYPE_LABELS, String(a.type)) ? ANOMALY_TYPE_LABELS[String(a.type)] : ""}
                  </span>
                  <time>{anomalyTime(a.created_at)}</time>
                  <p>{a.summary}</p>
                </li>
              ))}
            </ul>
            {props.hasMore && (
              <button type="button" disabled={props.loadingMore} onClick={props.onLoadMore}>
                {props.loadingMore ? "正在加载…" : "加载更多历史"}
              </button>
            )}
            <p className="ai-disclaimer">{AI_DISCLAIMER_SHORT}</p>
          </div>
        )
      )}
    </section>
  );
}
