// The AI view: the chat timeline with the briefing card and the anomaly panel, and the composer.
import {
  Fragment,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useAnalytics } from "../core/analytics";
import { useEventBus } from "../core/EventBusProvider";
import { useService } from "../core/servicesContext";
import { useDebounced, useTimers } from "../core/timers";
import { localDay, type Briefing } from "./aiClient";
import { AiDisclaimerGate } from "./AiDisclaimerGate";
import { AiAnswerBody, answerCopyText } from "./answerBody";
import type { AiBriefingReference } from "./aiClient";
import { AnomalyPanel } from "./AnomalyPanel";
import { BriefingCard } from "./BriefingCard";
import type { AiStockReference } from "./marketData";
import { AI_DISCLAIMER_TEXT } from "./structured";
import { DeepAnalysisCard, PriceAlertFactCard, StockAnomalyCard } from "./StructuredCards";
import { messageTimeLabel, placeTimeline } from "./timeline";
import {
  AI_QUESTION_MAX,
  AiChatStore,
  chatApiOf,
  type AiChatApi,
  type AiChatMessage,
  type AiChatOptions,
} from "./chatStore";
import { useAiChat } from "./useAiChat";
import "./ai.css";

export const AI_QUICK_QUESTIONS: readonly { label: string; question: string }[] = [
  { label: "早盘速览", question: "帮我梳理今天早盘值得关注的公开市场信息" },
  { label: "隔夜市场", question: "隔夜外围市场有哪些值得关注的公开动态？" },
  { label: "名词解释", question: "用通俗的话解释一下「市盈率」这个名词" },
];

export const AI_COPIED_MS = 1200;
const BOTTOM_SLACK_PX = 28;
const TOP_TRIGGER_PX = 8;

export interface AiPanelProps {
  userId: string | null;
  authenticated: boolean;
  hasWatchlist: boolean;
  stockReferences: readonly AiStockReference[];
  prefill: { id: number | string; text: string } | null;
  // The AI view is the active one (not leaving).
  anomaliesActive: boolean;
  onPrefillConsumed: () => void;
  onRequireLogin: () => void;
  chatApi?: AiChatApi;
}

function CopyToolbar({ message }: { message: AiChatMessage }) {
  const [copied, setCopied] = useState(false);
  const endCopied = useDebounced(() => setCopied(false), AI_COPIED_MS);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(answerCopyText(message));
      setCopied(true);
      endCopied();
    } catch {
      // clipboard refused: nothing to show
    }
  };
  return (
    <div className="ai-toolbar">
      <button type="button" onClick={() => void copy()}>
        {copied ? "已复制" : "复制回答"}
      </button>
      <time>{messageTimeLabel(message.createdAt)}</time>
    </div>
  );
}

export function AiPanel(props: AiPanelProps) {
  const { authenticated, userId } = props;
  const bus = useEventBus();
  const briefingFeed = useService("briefings");
  const briefings = useSyncExternalStore(briefingFeed.subscribe, briefingFeed.getState);
  const anomalyFeed = useService("anomalies");
  const ai = useService("ai");
  const { trackEvent } = useAnalytics();
  const anomalies = useSyncExternalStore(anomalyFeed.subscribe, anomalyFeed.getState);
  const listRef = useRef<HTMLDivElement>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const atBottom = useRef(true);
  // While earlier history loads: the distance of the view's top from the end of the list, which is kept.
  const keepFromBottom = useRef<number | null>(null);
  const [text, setText] = useState(props.prefill?.text ?? "");
  const onRequireLogin = props.onRequireLogin;

  const chatOptions: AiChatOptions = {
    enabled: authenticated,
    userId,
    stockReferences: props.stockReferences,
    onRequireLogin,
    onCompleted: (queryId, latencyMs) => bus.publish("ai.query-completed", { queryId, latencyMs }),
  };
  const [chatStore] = useState(() => new AiChatStore({ api: props.chatApi ?? chatApiOf(ai), bus }, chatOptions));
  const chat = useAiChat(chatStore, chatOptions);
  const busy = chat.requestState !== "idle";

  const ask = useCallback(
    (question?: string, briefing?: AiBriefingReference, stock?: AiStockReference) => {
      const q = (question ?? text).trim();
      if (!authenticated) return onRequireLogin();
      if (q === "" || q.length > AI_QUESTION_MAX || busy) return;
      setText("");
      atBottom.current = true;
      trackEvent("ai_query", { source: stock ? "stock_context" : "free_input" });
      void chat.send(q, briefing, stock);
    },
    [authenticated, busy, chat, onRequireLogin, text, trackEvent],
  );

  // Prefill: the text on the next tick, the focus on the one after. Consuming it clears the App's prefill, so the
  // timers only stop when the panel goes away.
  const lastPrefill = useRef(props.prefill?.id);
  const consumed = useRef(props.onPrefillConsumed);
  consumed.current = props.onPrefillConsumed;
  const prefillTimers = useTimers();
  const prefill = props.prefill;
  useEffect(() => {
    if (!prefill) return;
    const fresh = lastPrefill.current !== prefill.id;
    lastPrefill.current = prefill.id;
    prefillTimers.timeout(() => {
      if (fresh) setText(prefill.text);
      consumed.current();
      prefillTimers.timeout(() => {
        const el = textRef.current;
        if (!el) return;
        el.focus();
        el.setSelectionRange(el.value.length, el.value.length);
      }, 0);
    }, 0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prefill?.id]);

  // Composer height follows its content between 20 and 60 px.
  useLayoutEffect(() => {
    const el = textRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(60, Math.max(20, el.scrollHeight))}px`;
  }, [text]);

  // Scrolling: stick to the bottom unless the user scrolled away or earlier history is loading. While earlier
  // history loads, every change above the view (the spinner, the page, the spinner's end) is made up for before it is
  // painted, so the same message stays in view: the engine has no scroll anchoring to do it.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    if (keepFromBottom.current !== null) {
      el.scrollTop = el.scrollHeight - keepFromBottom.current;
      if (!chat.historyLoading) keepFromBottom.current = null;
      return;
    }
    if (chat.historyLoading || !atBottom.current) return;
    el.scrollTop = el.scrollHeight;
  }, [chat.messages, chat.historyLoading, chat.hasMore]);

  useEffect(() => {
    const key = `tidewell_ai_entered_${localDay(Date.now())}`;
    let first = false;
    try {
      first = window.sessionStorage.getItem(key) !== "1";
      window.sessionStorage.setItem(key, "1");
    } catch {
      first = false;
    }
    if (!first) return;
    const frame = requestAnimationFrame(() => {
      const el = listRef.current;
      if (el) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  const onScroll = () => {
    const el = listRef.current;
    if (!el) return;
    atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < BOTTOM_SLACK_PX;
    if (el.scrollTop <= TOP_TRIGGER_PX && !chat.historyLoading && chat.hasMore) {
      keepFromBottom.current = el.scrollHeight - el.scrollTop;
      void chat.loadEarlier();
    }
  };

  const placement = placeTimeline(chat.messages, briefings.briefings, anomalies.alerts);
  const briefingCard = briefings.briefings.length > 0 && (
    <BriefingCard
      key="briefing"
      briefings={briefings.briefings as Briefing[]}
      loading={briefings.loading}
      authenticated={authenticated}
      hasWatchlist={props.hasWatchlist}
      onMarkRead={(day, slot) => void briefingFeed.markRead(day, slot)}
      onFollowUp={(q, b) => ask(q, b)}
      onRequireLogin={onRequireLogin}
    />
  );
  const anomalyPanel = anomalies.alerts.length > 0 && (
    <AnomalyPanel
      key="anomaly"
      authenticated={authenticated}
      active={props.anomaliesActive}
      alerts={anomalies.alerts}
      loading={anomalies.loading}
      loadingMore={anomalies.loadingMore}
      hasMore={anomalies.hasMore}
      hasWatchlist={props.hasWatchlist}
      onLoadMore={() => void anomalyFeed.loadMore()}
      onMarkRead={(ids) => void anomalyFeed.markRead(ids)}
      onRequireLogin={onRequireLogin}
    />
  );
  const cardsAt = (index: number): ReactNode[] => {
    const out: ReactNode[] = [];
    const b = placement.briefing?.index === index ? briefingCard : null;
    const a = placement.anomaly?.index === index ? anomalyPanel : null;
    if (placement.anomalyFirst) out.push(a, b);
    else out.push(b, a);
    return out.filter(Boolean);
  };

  const renderMessage = (m: AiChatMessage) => {
    if (m.role === "user") {
      return (
        <div className="ai-message user" key={m.id}>
          <p>{m.content}</p>
        </div>
      );
    }
    let body: ReactNode;
    if (m.status === "pending" && chat.requestState === "sending")
      body = <p className="ai-status">正在为您准备精确的信息…</p>;
    else if (m.status === "error")
      body = (
        <div className="ai-failure">
          {m.failure && <span className="ai-failure-reason">{m.failure}</span>}
          <button type="button" className="ai-retry" onClick={() => chat.retry(m)}>
            生成失败 · 点击重试
          </button>
        </div>
      );
    else if (m.structured?.kind === "stock_anomaly")
      body = <StockAnomalyCard analysis={m.structured} onFollowUp={(p) => ask(p)} />;
    else if (m.structured?.kind === "deep_analysis") body = <DeepAnalysisCard analysis={m.structured} />;
    else if (m.structured?.kind === "price_alert_fact")
      body = <PriceAlertFactCard notice={m.structured} onFollowUp={(q, s) => ask(q, undefined, s)} />;
    else body = <AiAnswerBody content={m.content} />;
    const plain = !m.structured && m.status !== "error" && m.status !== "pending";
    return (
      <div className={`ai-message assistant status-${m.status}`} key={m.id}>
        {body}
        {m.status === "streaming" && <span className="ai-cursor" aria-hidden="true" />}
        {m.status === "stopped" && <p className="ai-stopped">已停止</p>}
        {plain && (m.status === "done" || m.status === "blocked") && (
          <p className="ai-disclaimer">{AI_DISCLAIMER_TEXT}</p>
        )}
        {m.content !== "" && m.status !== "pending" && m.status !== "streaming" && <CopyToolbar message={m} />}
      </div>
    );
  };

  return (
    <AiDisclaimerGate userId={userId} ack={ai.ackDisclaimer}>
      <div className="ai-panel">
        <div className="ai-list" ref={listRef} onScroll={onScroll}>
          {chat.historyLoading && (
            <div className="ai-spinner" role="status">
              加载历史记录
            </div>
          )}
          {!chat.hasMore && chat.messages.length > 0 && <div className="ai-divider">上滑查看历史记录</div>}
          {chat.messages.length === 0 && !chat.historyLoading && (
            <div className="ai-welcome">
              <h2>我是Tidemark AI</h2>
              {AI_QUICK_QUESTIONS.map((q) => (
                <button type="button" key={q.label} onClick={() => ask(q.question)}>
                  <span aria-hidden="true">↳</span> {q.label}
                </button>
              ))}
            </div>
          )}
          {cardsAt(0)}
          {chat.messages.map((m, i) => (
            <Fragment key={m.id}>
              {renderMessage(m)}
              {cardsAt(i + 1)}
            </Fragment>
          ))}
        </div>
        <div className="ai-composer">
          <textarea
            ref={textRef}
            rows={1}
            maxLength={AI_QUESTION_MAX}
            value={text}
            disabled={!authenticated || busy}
            placeholder={authenticated ? "尽管问…" : "登录后可使用 AI 助手"}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                ask();
              }
            }}
          />
          {busy ? (
            <button type="button" className="ai-stop" onClick={chat.stop}>
              停止生成
            </button>
          ) : (
            <button type="button" className="ai-send" disabled={text.trim() === ""} onClick={() => ask()}>
              发送
            </button>
          )}
          {!authenticated && (
            <button type="button" className="ai-login-gate" onClick={onRequireLogin}>
              登录后使用 AI 助手
            </button>
          )}
        </div>
      </div>
    </AiDisclaimerGate>
  );
}
