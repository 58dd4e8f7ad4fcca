// Analytics for tests: records what views report and sends nothing.
import type { Analytics } from "../core/analytics/analytics";

export interface RecordingAnalytics extends Analytics {
  // trackEvent's calls, in order.
  tracked: [event: string, props: Record<string, unknown> | undefined][];
  // trackOncePerSession's calls, in order.
  once: [event: string, key: string, props: Record<string, unknown> | undefined][];
  added: { code: string; market: string; source?: string }[];
  pages: (string | undefined)[];
}

export function recordingAnalytics(): RecordingAnalytics {
  const a: RecordingAnalytics = {
    tracked: [],
    once: [],
    added: [],
    pages: [],
    trackEvent: (event, props) => void a.tracked.push([event, props]),
    trackOncePerSession: (event, key = event, props) => void a.once.push([event, key, props]),
    trackWatchlistAdd: (props) => void a.added.push(props),
    setAnalyticsPage: (page) => void a.pages.push(page),
    startAnalytics: () => undefined,
    flushAnalytics: async () => undefined,
    listenForwardedEvents: () => () => undefined,
    queued: () => [],
  };
  return a;
}
