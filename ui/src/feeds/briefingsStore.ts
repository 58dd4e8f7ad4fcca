// The briefings store: today's market briefings of the signed-in user (or yesterday's when today has none), polled
// while the AI view is current.
import { createPoller, type Poller } from "../core/poller";
import { Store } from "../core/store";
import { createTimerSet, type Cancel } from "../core/timers";
import { localDay, type Briefing } from "../ai/aiClient";
import { briefingsOf, type BriefingsApi } from "./briefings";

export const BRIEFING_POLL_MS = 60_000;
const DAY_MS = 86_400_000;

interface Shown {
  active: boolean;
  userId: string | null;
}

export interface BriefingsState {
  briefings: Briefing[];
  loading: boolean;
}

// The list of the followed user: a reload keeps the old list on a failure, and a reply for another user is dropped.
// While it runs, the user shown gets a first load on the next tick, then a reload every 60 s while the AI view shows
// in a visible window; a window shown again loads at once.
export class BriefingsStore extends Store<BriefingsState> {
  private userId: string | null = null;
  private running = false;
  // What the frame shows (the signed-in user, the AI view current or not), and what the store acts on.
  private wanted: Shown = { active: false, userId: null };
  private applied: Shown | null = null;
  private readonly timers = createTimerSet();
  private cancelFirstLoad: Cancel = () => undefined;
  private poller: Poller | null = null;

  constructor(private readonly api: BriefingsApi) {
    super({ briefings: [], loading: false });
  }

  start(): void {
    this.running = true;
    this.apply();
  }

  // Forgets what was shown: after a later start() the user shown loads afresh.
  stop(): void {
    this.running = false;
    this.applied = null;
    this.cancelFirstLoad();
    this.poller?.dispose();
    this.poller = null;
  }

  show(active: boolean, userId: string | null): void {
    this.wanted = { active, userId };
    if (this.running) this.apply();
  }

  private apply(): void {
    const was = this.applied;
    const { active, userId } = this.wanted;
    if (was && was.active === active && was.userId === userId) return;
    this.applied = this.wanted;
    if (!was || was.userId !== userId) {
      this.cancelFirstLoad();
      this.follow(userId);
      if (userId) this.cancelFirstLoad = this.timers.timeout(() => this.loadFirst(), 0);
    }
    this.poller?.dispose();
    this.poller = null;
    if (active && userId)
      this.poller = createPoller({ every: BRIEFING_POLL_MS, whileHidden: "pause", onShown: "runOnce" }, () =>
        this.reload(),
      );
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
      let list = briefingsOf(await this.api.fetch(localDay(now)));
      if (list.length === 0) list = briefingsOf(await this.api.fetch(localDay(now - DAY_MS)));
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
      this.patch({
        briefings: this.state.briefings.map((b) => (b.day === day && b.slot === slot ? { ...b, unread: false } : b)),
      });
    } catch {
      // stays unread
    }
  };
}
