// Today's market briefings (or yesterday's when today has none), polled while the AI view is current.
import { useCallback, useEffect, useRef, useState } from "react";
import { usePageVisible } from "../core/usePageVisible";
import { fetchAiBriefings, markAiBriefingRead } from "../ai/aiClient";

export const BRIEFING_POLL_MS = 60_000;
const DAY_MS = 86_400_000;

export interface Briefing {
  day: string;
  slot: string;
  unread: boolean;
  [field: string]: unknown;
}

export interface BriefingsApi {
  fetch: (day: string) => Promise<{ briefings?: unknown }>;
  markRead: (day: string, slot: string) => Promise<unknown>;
  now: () => number;
}

const defaultApi: BriefingsApi = { fetch: fetchAiBriefings, markRead: markAiBriefingRead, now: () => Date.now() };

const pad = (n: number) => String(n).padStart(2, "0");
export function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const listOf = (reply: { briefings?: unknown }): Briefing[] =>
  Array.isArray(reply?.briefings) ? (reply.briefings as Briefing[]).filter((b) => typeof b === "object" && b !== null) : [];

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
