// Desktop notifications through the shell's alert-toast command, with the permission asked at most once per window,
// and the queue of clicked alert toasts that the native side keeps for the main window.
import { isFiniteNumber, isNonEmptyText, isRecord } from "../core/guards";
import { isInHost, listen } from "../shell";
import {
  ackPendingNotificationNavigation,
  listPendingNotificationNavigations,
  sendAlertNotification,
  type SendAlertNotificationArgs,
} from "../shell/program";
import type { PendingNavigation } from "../shell/records";
import type { NotificationPayload } from "./types";

export type { PendingNavigation } from "../shell/records";

type Permission = "unknown" | "granted" | "denied";
let permission: Permission = "unknown";
let asking: Promise<boolean> | null = null;

// For tests: a fresh window.
export function resetNotificationPermission(): void {
  permission = "unknown";
  asking = null;
}

async function permitted(): Promise<boolean> {
  if (permission !== "unknown") return permission === "granted";
  asking ??= (async () => {
    try {
      const { isPermissionGranted, requestPermission } = await import("../shell/notification");
      let granted = (await isPermissionGranted()) === true;
      if (!granted) granted = (await requestPermission()) === "granted";
      permission = granted ? "granted" : "denied";
    } catch (error) {
      console.warn("[notification] 权限探测失败，降级为 console 输出", error);
      permission = "denied";
    }
    return permission === "granted";
  })();
  return asking;
}

export async function sendDesktopNotification(
  payload: NotificationPayload,
  isCurrent: () => boolean = () => true,
): Promise<void> {
  try {
    if (!isCurrent()) return;
    if (!isInHost()) {
      console.info("[notification:dev]", payload.title, "-", payload.body);
      return;
    }
    const ok = await permitted();
    if (!isCurrent()) return;
    if (!ok) {
      console.info("[notification:denied]", payload.title, "-", payload.body);
      return;
    }
    const args: SendAlertNotificationArgs = {
      title: payload.title,
      body: payload.body,
      focusOnClick: payload.focusOnClick === true,
    };
    if (payload.navigation) args.navigation = payload.navigation;
    await sendAlertNotification(args);
  } catch (error) {
    console.warn("[notification] 发送失败，降级为 console", error, payload);
  }
}

const CODE = /^(?:[0-9]{4,6}|[A-Z][A-Z0-9.]{0,9})$/;
const MARKETS = ["sh", "sz", "bj", "hk", "us"];

// The record as the interface accepts it, or undefined.
export function acceptPendingRecord(raw: unknown): PendingNavigation | undefined {
  if (!isRecord(raw)) return undefined;
  const { notificationId, ownerUserId, code, name, market, price, changePercent, triggeredAt } = raw;
  if (!isNonEmptyText(notificationId) || !isNonEmptyText(ownerUserId)) return undefined;
  if (typeof code !== "string" || !CODE.test(code)) return undefined;
  if (typeof name !== "string" || name.trim() === "") return undefined;
  if (typeof market !== "string" || !MARKETS.includes(market)) return undefined;
  if (!isFiniteNumber(price) || price <= 0) return undefined;
  if (!("changePercent" in raw) || (changePercent !== null && !isFiniteNumber(changePercent))) return undefined;
  if (!isNonEmptyText(triggeredAt) || !Number.isFinite(Date.parse(triggeredAt))) return undefined;
  return {
    notificationId,
    ownerUserId,
    code,
    name: name.trim(),
    market,
    price,
    changePercent: changePercent as number | null,
    triggeredAt,
  };
}

export async function listPendingNavigations(): Promise<PendingNavigation[]> {
  if (!isInHost()) return [];
  const list: unknown = await listPendingNotificationNavigations();
  if (!Array.isArray(list)) return [];
  return list.map(acceptPendingRecord).filter((r): r is PendingNavigation => r !== undefined);
}

export async function ackPendingNavigation(notificationId: string): Promise<void> {
  if (!notificationId) throw new Error("notificationId is required");
  if (!isInHost()) return;
  await ackPendingNotificationNavigation({ notificationId });
}

export async function onNavigationWakeup(handler: () => void): Promise<() => void> {
  if (!isInHost()) return () => undefined;
  return listen("notification-navigation-wakeup", () => handler());
}
