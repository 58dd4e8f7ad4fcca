// What the AI view reads of the briefings and the anomaly notices. The feeds' stores serve them; the provider hands
// them to the view.
import type { AnomalyAlert, Briefing } from "./aiClient";

interface Readable<S> {
  subscribe(listener: () => void): () => void;
  getState(): S;
}

export interface BriefingFeed extends Readable<{ briefings: readonly Briefing[]; loading: boolean }> {
  markRead(day: string, slot: string): Promise<void>;
}

export interface AnomalyFeed extends Readable<{
  alerts: readonly AnomalyAlert[];
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
}> {
  loadMore(): Promise<void>;
  markRead(ids: readonly number[]): Promise<void>;
}

declare module "../core/servicesContext" {
  interface Services {
    briefings: BriefingFeed;
    anomalies: AnomalyFeed;
  }
}
