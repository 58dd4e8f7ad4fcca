// The day's market briefing in three slots, with its sources and a follow-up question box.
import { useEffect, useRef, useState } from "react";
import { useAnalytics } from "../core/analytics";
import { isSafeWebUrl } from "../messages/messageApi";
import { localDay, type Briefing } from "./aiClient";
import { openExternalUrl } from "./answerBody";
import { AI_DISCLAIMER_TEXT } from "./structured";

export const BRIEFING_SLOTS: readonly { slot: "am" | "noon" | "close"; label: string }[] = [
  { slot: "am", label: "9:00" },
  { slot: "noon", label: "12:00" },
  { slot: "close", label: "15:00" },
];

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const str = (v: unknown) => (typeof v === "string" ? v : "");
const sourcesOf = (v: unknown): { name: string; url: string }[] =>
  Array.isArray(v)
    ? v.filter((s) => typeof s === "object" && s !== null).map((s) => ({ name: str(s.name), url: str(s.url) }))
    : [];

export function currentBriefing(briefings: readonly Briefing[], selected: string | null) {
  const bySlot = (s: string) => briefings.find((b) => b.slot === s);
  const slot = selected && bySlot(selected) ? selected : (["close", "noon", "am"].find((s) => bySlot(s)) ?? "am");
  return { slot, briefing: bySlot(slot) ?? briefings.at(-1) };
}

export interface BriefingCardProps {
  briefings: readonly Briefing[];
  loading: boolean;
  authenticated: boolean;
  hasWatchlist: boolean;
  onMarkRead: (day: string, slot: string) => void;
  onFollowUp: (question: string, briefing: { day: string; slot: string }) => void;
  onRequireLogin: () => void;
  now?: () => number;
}

export function BriefingCard(props: BriefingCardProps) {
  const { briefings, loading, authenticated, onMarkRead } = props;
  const [selected, setSelected] = useState<string | null>(null);
  const { trackOncePerSession } = useAnalytics();
  const [expanded, setExpanded] = useState(
    () => authenticated && (window.innerWidth > 300 || window.innerHeight > 220),
  );
  const [asking, setAsking] = useState(false);
  const [question, setQuestion] = useState("");
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [narrow, setNarrow] = useState(() => window.innerWidth <= 300);
  const inputRef = useRef<HTMLInputElement>(null);
  const { slot, briefing } = currentBriefing(briefings, selected);
  const markRef = useRef(onMarkRead);
  markRef.current = onMarkRead;

  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth <= 300);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const unreadKey = briefings
    .filter((b) => b.unread)
    .map((b) => `${b.day}|${b.slot}`)
    .join(",");
  useEffect(() => {
    if (!expanded || !authenticated || !briefing) return;
    trackOncePerSession("briefing_view", `briefing_view:${briefing.day}:${slot}`, { briefing_type: slot });
    for (const b of briefings) if (b.unread) markRef.current(b.day, b.slot);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [expanded, authenticated, briefing?.day, slot, unreadKey]);

  useEffect(() => {
    if (asking) inputRef.current?.focus();
  }, [asking]);

  if (!authenticated || loading || briefings.length === 0 || !briefing) return null;

  const today = localDay(props.now ? props.now() : Date.now());
  const dayLabel = briefing.day === today ? "今日速览" : "昨日速览";
  const title = str(briefing.title);
  const points = texts(briefing.points);
  const sources = sourcesOf(briefing.sources);

  const submit = () => {
    const q = question.trim();
    if (q === "") return;
    props.onFollowUp(q, { day: briefing.day, slot: briefing.slot });
    setQuestion("");
    setAsking(false);
    setExpanded(false);
  };

  return (
    <section className={`ai-briefing-card${expanded ? " expanded" : ""}`}>
      <button
        type="button"
        className="ai-briefing-head"
        aria-expanded={expanded}
        onClick={() => setExpanded((v) => !v)}
      >
        <span>{expanded ? dayLabel : `${dayLabel} · ${title}`}</span>
        {!expanded && briefing.unread && <span className="ai-dot" aria-label="未读" />}
        <span className="ai-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {expanded && (
        <div className="ai-briefing-body">
          <div className="ai-slot-tabs" role="tablist" aria-label="速览时段">
            {BRIEFING_SLOTS.map((s) => {
              const b = briefings.find((x) => x.slot === s.slot);
              const name = `${s.label} 时段${b?.unread ? "，未读" : ""}${b ? "" : "，尚未生成"}`;
              return (
                <button
                  type="button"
                  role="tab"
                  key={s.slot}
                  aria-selected={s.slot === slot}
                  aria-label={name}
                  disabled={!b}
                  title={b ? undefined : `${s.label} 时段尚未生成`}
                  className={s.slot === slot ? "current" : undefined}
                  onClick={() => {
                    setSelected(s.slot);
                    if (b?.unread) onMarkRead(b.day, b.slot);
                  }}
                >
                  {narrow ? s.label.split(":")[0] : s.label}
                  {b?.unread && <span className="ai-dot" aria-hidden="true" />}
                </button>
              );
            })}
            <span
              className="ai-slot-marker"
              style={{ transform: `translateX(${BRIEFING_SLOTS.findIndex((s) => s.slot === slot) * 100}%)` }}
            />
          </div>
          <h3>{title}</h3>
          {points.length > 0 && (
            <ul className="ai-briefing-points">
              {points.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          )}
          <p className="ai-briefing-content">{str(briefing.content)}</p>
          <div className="ai-tags">
            {points.slice(0, 2).map((p, i) => (
              <span key={i} className="ai-tag">
                {[...p].slice(0, 8).join("")}
              </span>
            ))}
          </div>
          <div className="ai-briefing-actions">
            {sources.length > 0 && (
              <button type="button" aria-expanded={sourcesOpen} onClick={() => setSourcesOpen((v) => !v)}>
                {`信息来源 ${sources.length}`}
              </button>
            )}
            <button type="button" onClick={() => setAsking(true)}>
              追问 ↳
            </button>
          </div>
          {sourcesOpen && sources.length > 0 && (
            <ul className="ai-briefing-sources">
              {sources.map((s, i) => (
                <li key={i}>
                  <button
                    type="button"
                    disabled={!isSafeWebUrl(s.url)}
                    title={s.url}
                    onClick={() => void openExternalUrl(s.url)}
                  >
                    {s.name}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {asking && (
            <input
              ref={inputRef}
              className="ai-briefing-question"
              maxLength={200}
              placeholder="对这条速览有疑问?直接问"
              value={question}
              onChange={(e) => setQuestion(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  submit();
                }
              }}
            />
          )}
          <p className="ai-disclaimer">{AI_DISCLAIMER_TEXT}</p>
        </div>
      )}
    </section>
  );
}
