import { describe, expect, it } from "vitest";
import type { NotificationDetailRecord } from "../alerts/useNotificationNavigation";
import type { WatchlistItem } from "../watchlist/useStocks";
import {
  frameReducer,
  initialFrame,
  navigationInputs,
  pageName,
  type Detail,
  type FrameAction,
  type FrameState,
} from "./frameState";

const row = { assetId: "sh:600519", code: "600519", name: "贵州茅台" } as WatchlistItem;
const record = { assetId: "sz:000001", code: "000001", market: "sz", name: "平安银行" } as NotificationDetailRecord;
const fromRow: Detail = { from: "row", rowId: "sh:600519" };
const fromNotice: Detail = { from: "notification", notificationId: "n1", record, override: "sz" };

// Every overlay open over the market view, and the detail of `detail`.
const busy = (detail: Detail = fromRow): FrameState => ({
  ...initialFrame("market"),
  search: true,
  skinPicker: true,
  support: true,
  menu: { x: 1, y: 2, row, key: 1 },
  menuCount: 1,
  alertRow: "sh:600519",
  detail,
});

// What of the state each action leaves open.
const open = (s: FrameState) => ({
  view: `${s.view.activeView}/${s.view.shownView}/${s.view.phase}`,
  overlays: (["search", "skinPicker", "support", "menu", "alertRow"] as const).filter((k) => Boolean(s[k])).join(" "),
  detail: s.detail.from,
});

describe("frame reducer", () => {
  it.each<[string, FrameState, FrameAction, ReturnType<typeof open>]>([
    [
      "a view switch closes all but the support dialog",
      busy(),
      { type: "switchView", view: "ai" },
      { view: "ai/market/exiting", overlays: "support", detail: "none" },
    ],
    [
      "a switch to the active view changes nothing",
      busy(),
      { type: "switchView", view: "market" },
      { view: "market/market/idle", overlays: "search skinPicker support menu alertRow", detail: "row" },
    ],
    [
      "a sign-out closes the detail, the support dialog, the menu and the editor",
      busy(),
      { type: "signedOut" },
      { view: "market/market/idle", overlays: "search skinPicker", detail: "none" },
    ],
    [
      "a superseded session lands on the account view with everything closed",
      busy(),
      { type: "superseded" },
      { view: "user/user/idle", overlays: "", detail: "none" },
    ],
    [
      "a row's detail closes the menu",
      busy({ from: "none" }),
      { type: "openDetail", detail: fromRow },
      { view: "market/market/idle", overlays: "search skinPicker support alertRow", detail: "row" },
    ],
    [
      "an index's detail leaves the menu",
      busy({ from: "none" }),
      { type: "openDetail", detail: { from: "index", record: record, override: "sz" } },
      { view: "market/market/idle", overlays: "search skinPicker support menu alertRow", detail: "index" },
    ],
    [
      "closing the detail leaves the overlays",
      busy(),
      { type: "closeDetail" },
      { view: "market/market/idle", overlays: "search skinPicker support menu alertRow", detail: "none" },
    ],
    [
      "a taken notification closes the overlays, not the detail",
      busy(),
      { type: "notificationTaken" },
      { view: "market/market/idle", overlays: "", detail: "row" },
    ],
    [
      "a dropped notification closes its own detail",
      busy(fromNotice),
      { type: "notificationDropped", notificationId: "n1" },
      { view: "market/market/idle", overlays: "search skinPicker support menu alertRow", detail: "none" },
    ],
    [
      "a dropped notification leaves another's detail",
      busy(fromNotice),
      { type: "notificationDropped", notificationId: "n2" },
      { view: "market/market/idle", overlays: "search skinPicker support menu alertRow", detail: "notification" },
    ],
    [
      "a dropped notification leaves a row's detail",
      busy(fromRow),
      { type: "notificationDropped", notificationId: "n1" },
      { view: "market/market/idle", overlays: "search skinPicker support menu alertRow", detail: "row" },
    ],
  ])("%s", (_name, before, action, after) => {
    expect(open(frameReducer(before, action))).toEqual(after);
  });

  it("the view shows once the old one has left, then settles; a jump lands at once", () => {
    const steps: FrameAction[] = [
      { type: "switchView", view: "alerts" },
      { type: "viewShown" },
      { type: "viewSettled" },
      { type: "jump", view: "user" },
    ];
    const seen: string[] = [];
    steps.reduce((s, a) => {
      const next = frameReducer(s, a);
      seen.push(open(next).view);
      return next;
    }, initialFrame());
    expect(seen).toEqual(["alerts/market/exiting", "alerts/alerts/entering", "alerts/alerts/idle", "user/user/idle"]);
  });

  it("an action that changes nothing gives the same state, so that nobody renders again", () => {
    const s = initialFrame();
    for (const a of [
      { type: "signedOut" },
      { type: "closeDetail" },
      { type: "notificationTaken" },
      { type: "closeMenu" },
      { type: "viewSettled" },
    ] as FrameAction[])
      expect(frameReducer(s, a)).toBe(s);
  });

  it("each row menu opening is a new menu", () => {
    const once = frameReducer(initialFrame(), { type: "openMenu", x: 1, y: 2, row });
    const twice = frameReducer(once, { type: "openMenu", x: 1, y: 2, row });
    expect([once.menu?.key, twice.menu?.key]).toEqual([1, 2]);
  });

  it("names the page and gives the navigation the detail it opened and what covers it", () => {
    const account = { settled: true, userId: "u1", needsBinding: false };
    expect([
      pageName(busy()),
      pageName({ ...busy({ from: "none" }) }),
      pageName({ ...busy({ from: "none" }), search: false }),
    ]).toEqual(["detail", "search", "market"]);
    expect(navigationInputs({ ...initialFrame(), detail: fromNotice }, account)).toEqual({
      ...account,
      shownView: "market",
      leaving: false,
      detailOpen: true,
      selectedCode: "000001",
      detailNotificationId: "n1",
      overlayOpen: false,
    });
    expect(navigationInputs(busy(), account)).toMatchObject({
      selectedCode: "sh:600519",
      detailNotificationId: null,
      overlayOpen: true,
    });
  });
});
