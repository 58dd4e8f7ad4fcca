// The window bus's events: each name with the payload its publisher sends. The bus is typed by this map, so a
// subscriber reads the payload type from here and cannot name an event that is not in it.
import type { GatewayQuote } from "./quote";

export interface TriggeredAlertItem {
  ruleId: string;
  code: string;
  name: string;
  market: string;
  condition: string;
  targetPrice: number;
  actualPrice: number;
  changePercent?: number;
  createdAt: string;
  triggeredAt: string;
}

export interface TriggeredAlertBatch {
  userId: string;
  eventKey: string;
  items: TriggeredAlertItem[];
}

export interface AlertTriggered {
  ruleId: string;
  code: string;
  condition: string;
  target_price: number;
  actualPrice: number;
}

export interface AlertCreated {
  ruleId: string;
  code: string;
  condition: string;
  target_price: number;
}

export interface QuotesUpdated {
  // The stock ids ("sh600519") of the quotes, in their order.
  codes: readonly string[];
  quotes: readonly GatewayQuote[];
}

export interface AppEvents {
  "auth.signed-in": { userId: string; email: string };
  "auth.signed-out": { userId: string };
  "market.quote-updated": QuotesUpdated;
  "circuit-breaker.opened": { source: string; failureRate: number };
  "circuit-breaker.closed": { source: string };
  "alert.created": AlertCreated;
  "alert.re-enabled": { ruleId: string };
  "alert.triggered": AlertTriggered;
  "alert.triggered-batch": TriggeredAlertBatch;
  "ai.query-completed": { queryId: string; latencyMs: number };
  // The backend's reply record, checked by the chat before it is shown.
  "ai.message-created": { userId: string; message: unknown };
  "updater.check-requested": Record<string, never>;
  "updater.update-available": { version: string };
}

export type AppEventName = keyof AppEvents;
