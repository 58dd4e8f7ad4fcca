// The main window's side of a clicked alert toast: list the native queue (at start and on each wake-up), take up
// the signed-in owner's first record, open its detail in the market view, and acknowledge it once the detail is
// on screen and uncovered.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../core/latest";
import { createTimerSet } from "../core/timers";
import { parseAShareCode } from "../market/identity";
import type { AssetKey } from "../market/identity";
import {
  ackPendingNavigation,
  listPendingNavigations,
  onNavigationWakeup,
  type PendingNavigation,
} from "./notificationBridge";

export const ACK_DELAY_MS = 200;
export const ACK_POLL_MS = 50;
export const ACK_RETRY_MS = 1_500;

export interface NotificationDetailRecord extends AssetKey {
  assetId: string;
  code: string;
  name: string;
  price: number;
  changePercent: number;
  prevClose: number;
  changeAmount: number;
  order: number;
}

// The detail of a security that need not be in the watchlist.
export function notificationDetailRecord(record: PendingNavigation): NotificationDetailRecord {
  const asset = parseAShareCode(record.code);
  if (!asset) throw new Error(`通知包含无效证券代码: ${record.code}`);
  const changePercent = record.changePercent ?? 0;
  const divisor = 1 + changePercent / 100;
  const prevClose = divisor > 0 ? record.price / divisor : record.price;
  return {
    ...asset,
    assetId: `${asset.market}:${asset.symbol}`,
    code: asset.symbol,
    name: record.name,
    price: record.price,
    changePercent,
    prevClose,
    changeAmount: record.price - prevClose,
    order: Number.MAX_SAFE_INTEGER,
  };
}

export interface NavigationBridge {
  list: () => Promise<PendingNavigation[]>;
  ack: (id: string) => Promise<void>;
  onWakeup: (handler: () => void) => Promise<() => void>;
  track: (event: string, props: Record<string, unknown>) => void;
  // Beyond the inputs (the detail open in the shown market view, nothing over it): its layer is on the page.
  detailOnScreen?: () => boolean;
}

export const shellNavigationBridge = (track: NavigationBridge["track"]): NavigationBridge => ({
  list: listPendingNavigations,
  ack: ackPendingNavigation,
  onWakeup: onNavigationWakeup,
  track,
});

export interface NavigationInputs {
  settled: boolean;
  userId: string | null;
  needsBinding: boolean;
  shownView: string;
  leaving: boolean;
  detailOpen: boolean;
  selectedCode: string | null;
  detailNotificationId: string | null;
  // Search panel, support dialog, skin picker, alert editor or row menu.
  overlayOpen: boolean;
}

export interface NavigationActions {
  // Close the overlays and switch to the market view (source "alert_notification").
  select(record: PendingNavigation): void;
  open(record: PendingNavigation, detail: NotificationDetailRecord): void;
  // Close the detail if it was opened for this record.
  dropped(record: PendingNavigation): void;
}

export function useNotificationNavigation(
  inputs: NavigationInputs,
  actions: NavigationActions,
  bridge: NavigationBridge,
) {
  const [pending, setPending] = useState<PendingNavigation[]>([]);
  const [active, setActive] = useState<PendingNavigation | null>(null);
  const lists = useLatest();
  const actionsRef = useRef(actions);
  actionsRef.current = actions;
  const bridgeRef = useRef(bridge);
  bridgeRef.current = bridge;

  const list = useCallback(
    async (failure = "[app] 读取待处理通知导航失败") => {
      const isLatest = lists.begin();
      try {
        const records = await bridgeRef.current.list();
        if (!isLatest()) return;
        setPending(
          records.filter((r) => {
            if (parseAShareCode(r.code)) return true;
            console.warn(`[app] 通知包含无效证券代码: ${r.code}`);
            return false;
          }),
        );
      } catch (error) {
        console.warn(failure, error);
      }
    },
    [lists],
  );

  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    void (async () => {
      try {
        const off = await bridgeRef.current.onWakeup(() => void list());
        if (live) stop = off;
        else off();
      } catch (error) {
        console.warn("[app] 监听通知导航失败", error);
      }
      if (live) await list();
    })();
    return () => {
      live = false;
      stop?.();
    };
  }, [list]);

  const {
    settled,
    userId,
    needsBinding,
    shownView,
    leaving,
    detailOpen,
    selectedCode,
    detailNotificationId,
    overlayOpen,
  } = inputs;

  // Selecting.
  useEffect(() => {
    if (!settled || !userId || needsBinding || active) return;
    const next = pending.find((r) => r.ownerUserId === userId);
    if (!next) return;
    actionsRef.current.select(next);
    setActive(next);
    bridgeRef.current.track("alert_notify_click", { code: next.code, market: next.market });
  }, [pending, active, userId, settled, needsBinding]);

  // Opening.
  useEffect(() => {
    if (!active || !settled || userId !== active.ownerUserId || needsBinding) return;
    if (shownView !== "market" || leaving) return;
    actionsRef.current.open(active, notificationDetailRecord(active));
  }, [active, shownView, leaving, userId, settled, needsBinding]);

  // Acknowledging.
  const ackReady =
    active !== null &&
    active.ownerUserId === userId &&
    detailNotificationId === active.notificationId &&
    selectedCode === active.code &&
    shownView === "market" &&
    !leaving &&
    detailOpen &&
    !overlayOpen;
  useEffect(() => {
    if (!ackReady || !active) return;
    // The waits of this acknowledgement; disposed once it is no longer due, which also ends an attempt under way.
    const timers = createTimerSet();
    const attempt = async () => {
      if (timers.disposed) return;
      if (bridgeRef.current.detailOnScreen?.() === false) {
        timers.timeout(() => void attempt(), ACK_POLL_MS);
        return;
      }
      try {
        await bridgeRef.current.ack(active.notificationId);
      } catch (error) {
        if (timers.disposed) return;
        console.warn("[app] 确认通知导航失败，将重试", error);
        timers.timeout(() => void attempt(), ACK_RETRY_MS);
        return;
      }
      if (timers.disposed) return;
      lists.cancel();
      setPending((list) => list.filter((r) => r.notificationId !== active.notificationId));
      setActive((current) => (current?.notificationId === active.notificationId ? null : current));
      void list("[app] 确认后刷新通知导航失败");
    };
    timers.timeout(() => void attempt(), ACK_DELAY_MS);
    return () => timers.dispose();
  }, [ackReady, active, list, lists]);

  // Dropping.
  useEffect(() => {
    if (!active || !settled) return;
    if (userId === active.ownerUserId && !needsBinding) return;
    setActive(null);
    actionsRef.current.dropped(active);
  }, [active, settled, userId, needsBinding, detailNotificationId]);

  const drop = useCallback(() => setActive(null), []);
  return { active, pending, drop };
}
