// The frame's answers to the account: a sign-out closes what belongs to the account, a session taken over elsewhere
// lands on the account view with a toast, a required phone binding holds the account view, and a clicked alert
// notification of the signed-in owner opens its security's detail in the market view.
import { useEffect, type RefObject } from "react";
import type { AuthClient } from "../auth/authClient";
import { useAnalytics } from "../core/analytics";
import { shellNavigationBridge, useNotificationNavigation } from "../alerts/useNotificationNavigation";
import type { MarketOverride } from "../detail/StockDetail";
import type { ViewId } from "../nav/IconRail";
import { navigationInputs, type FrameState } from "./frameState";
import { SUPERSEDED_TOAST } from "./texts";
import type { FrameStore } from "./useFrame";

export interface AccountReactionsDeps {
  auth: Pick<AuthClient, "onAuthStateChange">;
  account: { settled: boolean; userId: string | null; needsBinding: boolean };
  switchView(view: ViewId, source: string): void;
  clearAccountMessage(): void;
  showToast(message: string, ms: number): void;
  // Whether the detail layer is on the page.
  detailPresent: RefObject<boolean>;
}

export function useAccountReactions(frame: FrameState, store: FrameStore, deps: AccountReactionsDeps): void {
  const { auth, account, switchView, clearAccountMessage, showToast, detailPresent } = deps;
  const { dispatch } = store;
  const { trackEvent } = useAnalytics();
  const navigation = useNotificationNavigation(
    navigationInputs(frame, account),
    {
      select: () => {
        dispatch({ type: "notificationTaken" });
        switchView("market", "alert_notification");
      },
      open: (record, detail) =>
        dispatch({
          type: "openDetail",
          detail: {
            from: "notification",
            notificationId: record.notificationId,
            record: detail,
            override: detail.market as MarketOverride,
          },
        }),
      dropped: (record) => dispatch({ type: "notificationDropped", notificationId: record.notificationId }),
    },
    { ...shellNavigationBridge(trackEvent), detailOnScreen: () => detailPresent.current === true },
  );

  const dropNotice = navigation.drop;
  useEffect(() => {
    const { data } = auth.onAuthStateChange((event) => {
      if (event === "SIGNED_OUT") {
        dispatch({ type: "signedOut" });
        dropNotice();
      } else if (event === "SESSION_SUPERSEDED") {
        store.supersede();
        dropNotice();
        clearAccountMessage();
        showToast(SUPERSEDED_TOAST, 3000);
      }
    });
    return () => data.subscription.unsubscribe();
  }, [auth, store, dispatch, dropNotice, clearAccountMessage, showToast]);

  const { needsBinding } = account;
  useEffect(() => {
    if (needsBinding) switchView("user", "phone_binding_required");
  }, [needsBinding, switchView]);
}
