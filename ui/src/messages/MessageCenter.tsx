// The message list: loads on display, marks what it shows as read on the next frame, and opens plain web links in
// the system browser.
import { useEffect, useState } from "react";
import { KIND_LABELS, isSafeWebUrl, openSafeWebUrl } from "./messageApi";
import type { MessageCenterState } from "./useMessageCenter";
import "./messages.css";

const pad = (n: number) => String(n).padStart(2, "0");

// "3月5日 09:05" in local time; empty when unreadable.
export function messageTime(text: string): string {
  const d = new Date(text);
  if (!Number.isFinite(d.getTime())) return "";
  return `${d.getMonth() + 1}月${d.getDate()}日 ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function MessageCenter({
  center,
  open,
}: {
  center: MessageCenterState;
  open?: (url: string) => Promise<unknown>;
}) {
  const { messages, loading, loadingMore, loaded, hasMore, error, loadInitial, loadMore, markDisplayedRead } = center;
  const [linkError, setLinkError] = useState<string | null>(null);

  useEffect(() => {
    void loadInitial();
  }, [loadInitial]);

  const unreadKey = messages
    .filter((m) => m.unread)
    .map((m) => m.id)
    .join(",");
  useEffect(() => {
    if (unreadKey === "") return;
    const ids = unreadKey.split(",").map(Number);
    const frame = requestAnimationFrame(() => void markDisplayedRead(ids));
    return () => cancelAnimationFrame(frame);
  }, [unreadKey, markDisplayedRead]);

  if (loading && messages.length === 0) return <div className="message-center-loading">消息加载中…</div>;

  const onOpen = async (url: string) => {
    setLinkError(null);
    try {
      if (!(await openSafeWebUrl(url, open))) setLinkError("该链接不是可安全打开的网页地址");
    } catch {
      setLinkError("无法打开系统浏览器，请稍后重试");
    }
  };

  return (
    <section className="message-center" aria-label="消息中心">
      <h2 className="message-center-title">消息中心</h2>
      {error && (
        <div className="message-center-error" role="alert">
          <span>{error}</span>
          <button type="button" onClick={() => void loadInitial()}>
            重试
          </button>
        </div>
      )}
      {linkError && (
        <div className="message-center-link-error" role="alert">
          {linkError}
        </div>
      )}
      {loaded && messages.length === 0 && !error ? (
        <div className="message-center-empty">暂无消息</div>
      ) : (
        <ul className="message-list">
          {messages.map((m) => (
            <li key={m.id} className={m.unread ? "message unread" : "message"} data-message-id={m.id}>
              <div className="message-meta">
                <span className={`message-kind ${m.kind}`}>{KIND_LABELS[m.kind]}</span>
                <time dateTime={m.created_at}>{messageTime(m.created_at)}</time>
              </div>
              <div className="message-title">
                {m.unread && <span className="message-dot" role="img" aria-label="未读" />}
                {m.title}
              </div>
              <div className="message-body">{m.body}</div>
              {m.link_url !== null && isSafeWebUrl(m.link_url) && (
                <button type="button" className="message-link" onClick={() => void onOpen(m.link_url!)}>
                  在系统浏览器中打开
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {hasMore && (
        <button type="button" className="message-more" disabled={loadingMore} onClick={() => void loadMore()}>
          {loadingMore ? "加载中…" : "查看更多"}
        </button>
      )}
    </section>
  );
}
