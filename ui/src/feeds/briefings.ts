// Today's market briefings (or yesterday's when today has none), polled while the AI view is current.
import { useCallback, useEffect, useRef, useState } from "react";
import { usePageVisible } from "../core/usePageVisible";
import { fetchAiBriefings, localDay, markAiBriefingRead, type Briefing } from "../ai/aiClient";

export { localDay, type Briefing } from "../ai/aiClient";

export const BRIEFING_POLL_MS = 60_000;
const DAY_MS = 86_400_000;

export interface BriefingsApi {
  fetch: (day: string) => Promise<{ briefings?: unknown }>;
  markRead: (day: string, slot: string) => Promise<unknown>;
  now: () => number;
}

const defaultApi: BriefingsApi = { fetch: fetchAiBriefings, markRead: markAiBriefingRead, now: () => Date.now() };


const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const textOrAbsent = (v: unknown) => v === undefined || isText(v);
const listOrAbsent = (v: unknown, item: (x: unknown) => boolean) => v === undefined || (Array.isArray(v) && v.every(item));

// A briefing as the AI view may show it: day and slot texts; title and content texts, points a list of texts,
// sources a list of {name, url} texts, unread a yes or no, each when given. A briefing that breaks a rule is dropped.
export function acceptBriefing(raw: unknown): Briefing | undefined {
  if (!isRecord(raw) || !isText(raw.day) || !isText(raw.slot)) return undefined;
  if (!textOrAbsent(raw.title) || !textOrAbsent(raw.content) || !listOrAbsent(raw.points, isText)) return undefined;
  if (!listOrAbsent(raw.sources, (s) => isRecord(s) && isText(s.name) && isText(s.url))) return undefined;
  if (raw.unread !== undefined && typeof raw.unread !== "boolean") return undefined;
  return { ...raw, day: raw.day, slot: raw.slot, unread: raw.unread === true };
}

const listOf = (reply: { briefings?: unknown }): Briefing[] =>
  Array.isArray(reply?.briefings) ? reply.briefings.flatMap((b) => acceptBriefing(b) ?? []) : [];

export function useBriefings(active: boolean, userId: string | null, api: BriefingsApi = defaultApi) {
  const [briefings, setBriefings] = useState<Briefing[]>([]);
  const [loading, setLoading] = useState(false);
  const identity = useRef<string | null>(null);
  const apiRef = useRef(api);
  apiRef.current = api;
  identity.current = userId;

  const reload = useCallback(async () => {
    const u = identity.current;
    if (!u) return;
    try {
      const now = apiRef.current.now();
      let list = listOf(await apiRef.current.fetch(localDay(now)));
      if (list.length === 0) list = listOf(await apiRef.current.fetch(localDay(now - DAY_MS)));
      if (identity.current === u) setBriefings(list);
    } catch {
      // the old list stays
    } finally {
      if (identity.current === u) setLoading(false);
    }
  }, []);

  useEffect(() => {
    setBriefings([]);
    if (!userId) {
      setLoading(false);
      return;
    }
    const timer = setTimeout(() => {
      setLoading(true);
      void reload();
    }, 0);
    return () => clearTimeout(timer);
  }, [userId, reload]);

  // Polled while the AI view shows in a visible window; a window shown again loads at once.
  const visible = usePageVisible();
  const paused = useRef(false);
  useEffect(() => {
    if (!active || !userId) return;
    if (!visible) {
      paused.current = true;
      return;
    }
    if (paused.current) void reload();
    paused.current = false;
    const timer = setInterval(() => void reload(), BRIEFING_POLL_MS);
    return () => clearInterval(timer);
  }, [active, userId, visible, reload]);

  const markRead = useCallback(async (day: string, slot: string) => {
    try {
      await apiRef.current.markRead(day, slot);
      setBriefings((list) => list.map((b) => (b.day === day && b.slot === slot ? { ...b, unread: false } : b)));
    } catch {
      // stays unread
    }
  }, []);

  return { briefings, loading, hasUnread: briefings.some((b) => b.unread === true), reload, markRead };
}
