// Records shared by the alert rules, the alert service and the alert-fact outbox.
import type { AlertNotificationNavigation } from "../shell/records";

export interface AlertRule {
  readonly id: string;
  readonly user_id: string;
  readonly code: string;
  readonly condition: string;
  readonly target_price: number;
  readonly status: string;
  readonly triggered_at: string | null;
  readonly triggered_price: number | null;
  readonly note: string | null;
  readonly created_at: string;
  readonly updated_at: string;
}

export type { TriggeredAlertBatch, TriggeredAlertItem } from "../core/events";
export type { AlertNotificationNavigation } from "../shell/records";

export interface NotificationPayload {
  title: string;
  body: string;
  focusOnClick?: boolean;
  navigation?: AlertNotificationNavigation;
}
