// Today's market briefings (or yesterday's when today has none), polled while the AI view is current.
import { isRecord, isText } from "../core/guards";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { createPoller } from "../core/poller";
import { Store } from "../core/store";
import { useTimers } from "../core/timers";
import { localDay, type AiApi, type Briefing } from "../ai/aiClient";

export { localDay, type Briefing } from "../ai/aiClient";

export const BRIEFING_POLL_MS = 60_000;
const DAY_MS = 86_400_000;

export interface BriefingsApi {
  fetch: (day: string) => Promise<{ briefings?: unknown }>;
  markRead: (day: string, slot: string) => Promise<unknown>;
  now: () => number;
}

export const backendBriefingsApi = (ai: Pick<AiApi, "fetchBriefings" | "markBriefingRead">): BriefingsApi => ({
  fetch: ai.fetchBriefings,
  markRead: ai.markBriefingRead,
  now: () => Date.now(),
});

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

export interface BriefingsState {
  briefings: Briefing[];
  loading: boolean;
}

// The list of the followed user: a reload keeps the old list on a failure, and a reply for another user is dropped.
export class BriefingsStore extends Store<BriefingsState> {
  private userId: string | null = null;

  constructor(private readonly api: BriefingsApi) {
    super({ briefings: [], loading: false });
  }

  // A new user starts from an empty list; signed out there is nothing to load.
  follow(userId: string | null): void {
    this.userId = userId;
    this.patch(userId ? { briefings: [] } : { briefings: [], loading: false });
  }

  // The first load of the followed user: marked as loading until it ends.
  loadFirst(): void {
    this.patch({ loading: true });
    void this.reload();
  }

  reload = async (): Promise<void> => {
    const u = this.userId;
    if (!u) return;
    try {
      const now = this.api.now();
      let list = listOf(await this.api.fetch(localDay(now)));
      if (list.length === 0) list = listOf(await this.api.fetch(localDay(now - DAY_MS)));
      if (this.userId === u) this.patch({ briefings: list });
    } catch {
      // the old list stays
    } finally {
      if (this.userId === u) this.patch({ loading: false });
    }
  };

  markRead = async (day: string, slot: string): Promise<void> => {
    try {
      await this.api.markRead(day, slot);
      this.patch({ briefings: this.state.briefings.map((b) => (b.day === day && b.slot === slot ? { ...b, unread: false } : b)) });
    } catch {
      // stays unread
    }
  };
}

// Runs the given store (or one of its own over `api`) for `userId`: the first load on the next tick, then polled
// while the AI view shows in a visible window; a window shown again loads at once.
export function useBriefings(active: boolean, userId: string | null, source: BriefingsStore | BriefingsApi) {
  const [store] = useState(() => (source instanceof BriefingsStore ? source : new BriefingsStore(source)));
  const state = useSyncExternalStore(store.subscribe, store.getState);

  const timers = useTimers();
  useEffect(() => {
    store.follow(userId);
    if (!userId) return;
    return timers.timeout(() => store.loadFirst(), 0);
  }, [store, userId, timers]);

  useEffect(() => {
    if (!active || !userId) return;
    const poller = createPoller({ every: BRIEFING_POLL_MS, whileHidden: "pause", onShown: "runOnce" }, () => store.reload());
    return () => poller.dispose();
  }, [store, active, userId]);

  return useMemo(
    () => ({ ...state, hasUnread: state.briefings.some((b) => b.unread === true), reload: store.reload, markRead: store.markRead }),
    [store, state],
  );
}
