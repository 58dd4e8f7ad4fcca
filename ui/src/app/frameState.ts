// The frame's state as one reducer: the view and its switching phase, the overlays (search panel, skin picker,
// support dialog, row menu, alert editor) and the open detail, with the actions that change them together.
import type { NotificationDetailRecord } from "../alerts/useNotificationNavigation";
import type { NavigationInputs } from "../alerts/useNotificationNavigation";
import type { DetailStock, MarketOverride } from "../detail/StockDetail";
import type { ViewId } from "../nav/IconRail";
import type { WatchlistItem } from "../watchlist/useStocks";

// The active view (what the rail highlights) moves at once; the shown view follows once the old one has faded out.
export type Phase = "idle" | "exiting" | "entering";

export interface ViewState {
  activeView: ViewId;
  shownView: ViewId;
  phase: Phase;
}

export type ViewAction =
  | { type: "switchView"; view: ViewId }
  | { type: "viewShown" }
  | { type: "viewSettled" }
  | { type: "jump"; view: ViewId };

export function viewReducer(s: ViewState, a: ViewAction): ViewState {
  switch (a.type) {
    case "switchView":
      return a.view === s.activeView ? s : { ...s, activeView: a.view, phase: "exiting" };
    case "viewShown":
      return { activeView: s.activeView, shownView: s.activeView, phase: "entering" };
    case "viewSettled":
      return s.phase === "idle" ? s : { ...s, phase: "idle" };
    case "jump":
      return s.activeView === a.view && s.shownView === a.view && s.phase === "idle"
        ? s
        : { activeView: a.view, shownView: a.view, phase: "idle" };
  }
}

// The detail layer's security: a watchlist row (by asset id, read live from the list), an index of the index
// bar, or the security of a clicked alert notification.
export type Detail =
  | { from: "none" }
  | { from: "row"; rowId: string }
  | { from: "index"; record: DetailStock; override: MarketOverride }
  | { from: "notification"; notificationId: string; record: NotificationDetailRecord; override: MarketOverride };

export interface RowMenu {
  x: number;
  y: number;
  row: WatchlistItem;
  // A new menu for each opening, even on the same row.
  key: number;
}

export interface FrameState {
  view: ViewState;
  search: boolean;
  skinPicker: boolean;
  support: boolean;
  menu: RowMenu | null;
  menuCount: number;
  // The asset id of the row the alert editor works on.
  alertRow: string | null;
  detail: Detail;
}

export type FrameAction =
  | ViewAction
  | { type: "openSearch" }
  | { type: "closeSearch" }
  | { type: "setSkinPicker"; open: boolean }
  | { type: "toggleSkinPicker" }
  | { type: "openSupport" }
  | { type: "closeSupport" }
  | { type: "openMenu"; x: number; y: number; row: WatchlistItem }
  | { type: "closeMenu" }
  | { type: "openAlertEditor"; assetId: string }
  | { type: "closeAlertEditor" }
  | { type: "openDetail"; detail: Exclude<Detail, { from: "none" }> }
  | { type: "closeDetail" }
  // A clicked notification was taken up: the overlays close before the switch to the market view.
  | { type: "notificationTaken" }
  // The notification whose detail may be open was dropped.
  | { type: "notificationDropped"; notificationId: string }
  | { type: "signedOut" }
  | { type: "superseded" };

const NO_DETAIL: Detail = { from: "none" };

export const initialFrame = (view: ViewId = "market"): FrameState => ({
  view: { activeView: view, shownView: view, phase: "idle" },
  search: false,
  skinPicker: false,
  support: false,
  menu: null,
  menuCount: 0,
  alertRow: null,
  detail: NO_DETAIL,
});

// The state with `patch` applied; the same state when nothing changes, so that nobody renders again for it.
function change(s: FrameState, patch: Partial<FrameState>): FrameState {
  const keys = Object.keys(patch) as (keyof FrameState)[];
  return keys.every((k) => Object.is(s[k], patch[k])) ? s : { ...s, ...patch };
}

export function frameReducer(s: FrameState, a: FrameAction): FrameState {
  switch (a.type) {
    case "switchView": {
      const view = viewReducer(s.view, a);
      if (view === s.view) return s;
      return change(s, { view, search: false, skinPicker: false, detail: NO_DETAIL, alertRow: null, menu: null });
    }
    case "viewShown":
    case "viewSettled":
    case "jump":
      return change(s, { view: viewReducer(s.view, a) });
    case "openSearch":
      return change(s, { search: true });
    case "closeSearch":
      return change(s, { search: false });
    case "setSkinPicker":
      return change(s, { skinPicker: a.open });
    case "toggleSkinPicker":
      return change(s, { skinPicker: !s.skinPicker });
    case "openSupport":
      return change(s, { support: true });
    case "closeSupport":
      return change(s, { support: false });
    case "openMenu":
      return change(s, { menu: { x: a.x, y: a.y, row: a.row, key: s.menuCount + 1 }, menuCount: s.menuCount + 1 });
    case "closeMenu":
      return change(s, { menu: null });
    case "openAlertEditor":
      return change(s, { alertRow: a.assetId });
    case "closeAlertEditor":
      return change(s, { alertRow: null });
    case "openDetail":
      // A row or a notification is opened from the list or over it; the row menu goes with it.
      return change(s, { detail: a.detail, menu: a.detail.from === "index" ? s.menu : null });
    case "closeDetail":
      return change(s, { detail: NO_DETAIL });
    case "notificationTaken":
      return change(s, { search: false, support: false, skinPicker: false, alertRow: null, menu: null });
    case "notificationDropped":
      return s.detail.from === "notification" && s.detail.notificationId === a.notificationId
        ? change(s, { detail: NO_DETAIL })
        : s;
    case "signedOut":
      return change(s, { support: false, detail: NO_DETAIL, alertRow: null, menu: null });
    case "superseded":
      return change(s, {
        view: viewReducer(s.view, { type: "jump", view: "user" }),
        search: false,
        support: false,
        skinPicker: false,
        detail: NO_DETAIL,
        alertRow: null,
        menu: null,
      });
  }
}

export const detailOpen = (s: FrameState) => s.detail.from !== "none";

// The page analytics names.
export const pageName = (s: FrameState) => (detailOpen(s) ? "detail" : s.search ? "search" : s.view.activeView);

// What the notification navigation needs of the frame.
export function navigationInputs(
  s: FrameState,
  account: { settled: boolean; userId: string | null; needsBinding: boolean },
): NavigationInputs {
  const d = s.detail;
  return {
    ...account,
    shownView: s.view.shownView,
    leaving: s.view.phase === "exiting",
    detailOpen: d.from !== "none",
    selectedCode: d.from === "notification" ? d.record.code : d.from === "row" ? d.rowId : null,
    detailNotificationId: d.from === "notification" ? d.notificationId : null,
    overlayOpen: s.search || s.support || s.skinPicker || s.alertRow !== null || s.menu !== null,
  };
}
