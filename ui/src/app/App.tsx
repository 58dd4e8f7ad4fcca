// The main window's frame: the icon rail, the title bar, the four views and the switching between them, the
// overlay layers, the toast line, the sign-in prompts and the reactions to account changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { ServicesProvider } from "../core/servicesContext";
import { useSettings } from "../core/useSettings";
import { useAuth } from "../auth/useAuth";
import { useStocks, type WatchlistItem } from "../watchlist/useStocks";
import { StatusBar } from "../market/StatusBar";
import type { IndexValue } from "../market/indices";
import { IconRail, type ViewId } from "../nav/IconRail";
import { Navbar } from "../nav/Navbar";
import { UpdateToast } from "../update/UpdateToast";
import { SupportQrModal } from "../account/SupportQrModal";
import { UserPanel } from "../account/UserPanel";
import type { Skin } from "../core/settings";
import { SearchPanel } from "../search/SearchPanel";
import { SkinPicker } from "../skins/SkinPicker";
import { StockContextMenu } from "../watchlist-view/StockContextMenu";
import { StockDetail } from "../detail/StockDetail";
import { indexDetailRecord, indexMarket } from "../detail/openDetail";
import { AlertsPanel } from "../alerts/AlertsPanel";
import { useAlertPipeline } from "../alerts/useAlertPipeline";
import { useAlertRules } from "../alerts/useAlertRules";
import { useBriefings } from "../feeds/useBriefings";
import { useAnomalyAlerts } from "../feeds/useAnomalyAlerts";
import { useWatchlistSnapshot } from "../feeds/snapshot";
import { MessageCenter } from "../messages/MessageCenter";
import { useMessageCenter } from "../messages/useMessageCenter";
import { AiView, type AiPrefill } from "./AiView";
import { AppToast } from "./AppToast";
import {
  useDelayedCall,
  usePageTracking,
  useNoMotionWhileResizing,
  useSkinButtonPress,
  useToast,
} from "./frameEffects";
import { detailOpen, pageName } from "./frameState";
import { MarketView } from "./MarketView";
import { MotionLayer } from "./MotionLayer";
import { useAppServices, type AppServices } from "./compositionRoot";
import { useDesktop } from "./useDesktop";
import { PROMPTS, aiPrefillText, alertTriggeredToast, type Prompt } from "./texts";
import { useAccountReactions } from "./useAccountReactions";
import { useDetailShown } from "./useDetailShown";
import { useFrame } from "./useFrame";
import { ViewBoundary } from "./ViewBoundary";

const OPACITY_EVENT_DELAY_MS = 400;

// The frame's presses that need an account (a signed-out one asks for sign-in).
type AccountPress = "ai" | "alerts" | "search" | "skin" | "opacity";

// The frame under the window's services (see `useAppServices`).
export function App() {
  const services = useAppServices();
  return (
    <ServicesProvider services={services}>
      <Frame services={services} />
    </ServicesProvider>
  );
}

function Frame({ services }: { services: AppServices }) {
  const { bus } = services;
  const { trackEvent, listenForwardedEvents } = services.analytics;
  const auth = useAuth(services.auth);
  const watchlist = useStocks(
    auth.user?.id ?? null,
    auth.session?.access_token ?? null,
    auth.loading,
    services.watchlist,
  );
  const rows = watchlist.stocks;
  const user = auth.user;
  const userId = user?.id ?? null;
  const signedIn = user !== null;
  const accountKnown = !auth.loading;
  // While the account must bind a phone, the account view stays: no other view opens (and none of them calls the
  // backend for the unbound account).
  const needsBinding = user?.needs_phone_binding === true;
  const settings = useSettings({ forceOpaque: !signedIn }, services.settings);
  const [frame, frameStore] = useFrame("market");
  const { dispatch } = frameStore;
  const shown = frame.view.shownView;
  const [accountMessage, setAccountMessage] = useState<string | null>(null);
  const [aiPrefill, setAiPrefill] = useState<AiPrefill | null>(null);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [toast, showToast] = useToast();
  const pageSource = useRef<string | undefined>(undefined);
  const frameRef = useRef<HTMLDivElement>(null);
  const detailPresent = useRef(false);

  // A press that needs the account, made before the account state is known, waits for it (the last one; a view
  // switch drops it): it is not a signed-out press.
  const heldPress = useRef<(() => void) | null>(null);
  const latestPresses = useRef<Record<AccountPress, () => void>>(null!);
  const switchView = useCallback(
    (view: ViewId, source: string) => {
      if (needsBinding && view !== "user") return;
      const from = frameStore.switchView(view);
      if (from === null) return;
      heldPress.current = null;
      pageSource.current = source;
      trackEvent("tab_change", { from, to: view });
    },
    [frameStore, needsBinding, trackEvent],
  );
  const prompt = useCallback(
    ([message, source]: Prompt) => {
      setAccountMessage(message);
      switchView("user", source);
    },
    [switchView],
  );
  usePageTracking(pageName(frame), accountKnown, pageSource);

  const clearAccountMessage = useCallback(() => setAccountMessage(null), []);
  const account = { settled: accountKnown, userId, needsBinding };
  useAccountReactions(frame, frameStore, {
    auth: services.auth,
    account,
    switchView,
    clearAccountMessage,
    showToast,
    detailPresent,
  });

  // Price alerts, the background feeds and the message centre.
  const alertRules = useAlertRules(userId, services.alertRules);
  useAlertPipeline({ userId, needsBinding }, { bus, service: services.alertService, outbox: services.outbox });
  const aiActive = frame.view.activeView === "ai";
  const briefings = useBriefings(aiActive, userId, services.briefings);
  const anomalies = useAnomalyAlerts(
    {
      enabled: signedIn,
      active: aiActive,
      identityKey: userId,
      historyDays: 30,
      notificationsEnabled: settings.anomalyNotificationsEnabled,
    },
    services.anomalies,
  );
  const messageCenter = useMessageCenter(signedIn, userId, services.messages);
  const snapshotReady = !watchlist.loading && accountKnown && watchlist.cloudSyncReady;
  const markUserAdded = useWatchlistSnapshot(rows, signedIn, snapshotReady, userId, services.ai.putWatchlistSnapshot);

  // Bus events the frame answers.
  useEffect(() => {
    const offs = [
      bus.subscribe("alert.triggered", (p) => showToast(alertTriggeredToast(p), 4000)),
      bus.subscribe("updater.update-available", () => setUpdateAvailable(true)),
    ];
    return () => offs.forEach((off) => off());
  }, [bus, showToast]);
  useEffect(() => listenForwardedEvents(), [listenForwardedEvents]);
  const autostart = useDesktop(
    { items: signedIn ? rows : null, enabled: settings.tickerEnabled, intervalSec: settings.tickerIntervalSec },
    shown === "user",
  );
  const skinPressClosedPicker = useSkinButtonPress(frame.skinPicker);
  useNoMotionWhileResizing(frameRef);
  const later = useDelayedCall();

  const onRailChange = (view: ViewId) => {
    if (view === "ai" || view === "alerts") return press(view);
    switchView(view, "icon_rail");
  };
  const onOpacityChange = (value: number) => {
    settings.setOpacity(value);
    later(() => trackEvent("opacity_change", { value: Math.round(value) }), OPACITY_EVENT_DELAY_MS);
  };
  const openSearch = (source: string) => {
    trackEvent("search_open", { source });
    dispatch({ type: "openSearch" });
  };
  const onSkinClick = () => {
    if (!signedIn) return prompt(PROMPTS.skin);
    if (skinPressClosedPicker()) return dispatch({ type: "setSkinPicker", open: false });
    dispatch({ type: "toggleSkinPicker" });
  };
  const onSkinChange = (skin: Skin) => {
    if (skin !== settings.skin) trackEvent("skin_switch", { from: settings.skin, to: skin });
    settings.setSkin(skin);
  };
  const askAi = (text: string, source: string) => {
    setAiPrefill((prev) => ({ id: (prev?.id ?? 0) + 1, at: Date.now(), text }));
    switchView("ai", source);
  };

  const presses: Record<AccountPress, () => void> = {
    ai: () => (signedIn ? switchView("ai", "icon_rail") : prompt(PROMPTS.ai)),
    alerts: () => (signedIn ? switchView("alerts", "icon_rail") : prompt(PROMPTS.alerts)),
    search: () => (signedIn ? openSearch("navbar") : prompt(PROMPTS.search)),
    skin: () => onSkinClick(),
    opacity: () => void (signedIn || prompt(PROMPTS.opacity)),
  };
  latestPresses.current = presses;
  const press = (kind: AccountPress) => {
    if (accountKnown) return presses[kind]();
    heldPress.current = () => latestPresses.current[kind]();
  };
  useEffect(() => {
    const held = heldPress.current;
    if (!accountKnown || !held) return;
    heldPress.current = null;
    if (!needsBinding) held();
  }, [accountKnown, needsBinding]);

  // The detail roads: a row, an index of the index bar (a clicked notification above).
  const onStockClick = (row: WatchlistItem, source = "watchlist") => {
    if (!signedIn) return prompt(PROMPTS.stockDetail);
    dispatch({ type: "openDetail", detail: { from: "row", rowId: row.assetId } });
    trackEvent("stock_detail_open", { code: row.code, market: row.market, source });
  };
  const onIndexClick = (value: IndexValue) => {
    if (!signedIn) return prompt(PROMPTS.indexDetail);
    const record = indexDetailRecord(value);
    if (!record) return;
    dispatch({ type: "openDetail", detail: { from: "index", record, override: indexMarket(value.code) } });
    trackEvent("stock_detail_open", { code: record.code, market: indexMarket(value.code), source: "status_bar_index" });
  };
  const closeDetail = useCallback(() => dispatch({ type: "closeDetail" }), [dispatch]);
  const detailShown = useDetailShown(frame.detail, rows, closeDetail);

  const menu = frame.menu;
  return (
    <div className="app-frame" ref={frameRef} data-shown-view={shown} data-support-open={frame.support || undefined}>
      <IconRail
        activeView={frame.view.activeView}
        aiUnread={briefings.hasUnread || anomalies.hasUnread}
        alertsUnread={alertRules.hasUnreadTriggered}
        userUnread={updateAvailable || messageCenter.unreadCount > 0}
        onChange={onRailChange}
      />
      <main className="app-main">
        {(shown === "market" || shown === "ai") && (
          <Navbar
            opacity={signedIn ? settings.opacity : 100}
            onOpacityChange={onOpacityChange}
            opacityLocked={!signedIn}
            onOpacityLockedClick={() => press("opacity")}
            onSearchClick={() => press("search")}
            onSkinClick={() => press("skin")}
            closeToTrayOnClose={settings.closeToTrayOnClose}
            closeToTraySyncing={settings.closeToTraySyncing}
          />
        )}
        <div className={`view view-${shown} phase-${frame.view.phase}`} data-view={shown}>
          {shown === "market" && (
            <MarketView
              skin={settings.skin}
              accountKnown={accountKnown}
              signedIn={signedIn}
              loading={watchlist.loading}
              cloudRead={watchlist.cloudRead}
              stocks={rows}
              onReorder={watchlist.reorderStock}
              onStockClick={onStockClick}
              onContextMenu={(e, row) => dispatch({ type: "openMenu", x: e.clientX, y: e.clientY, row })}
              alertStock={frame.alertRow}
              createAlert={alertRules.create}
              showToast={showToast}
              onLogin={() => switchView("user", "market_empty")}
              onAdd={() => openSearch("market_empty")}
              onAlertClose={() => dispatch({ type: "closeAlertEditor" })}
            />
          )}
          {shown === "ai" && (
            <AiView
              userId={userId}
              rows={rows}
              active={aiActive}
              prefill={aiPrefill}
              onPrefillConsumed={() => setAiPrefill(null)}
              onRequireLogin={() => prompt(PROMPTS.aiPanel)}
            />
          )}
          {shown === "alerts" && (
            <section className="alerts-view" aria-label="价格预警">
              {/* Its editor and picker belong to the user: a sign-out (a 401 while saving among them) closes them. */}
              <ViewBoundary view="alerts" key={user?.id ?? "anonymous"}>
                <AlertsPanel userId={userId} watchlist={rows} />
              </ViewBoundary>
            </section>
          )}
          {shown === "user" && (
            <section className="user-view">
              <ViewBoundary view="user" key={user?.id ?? "anonymous"}>
                <UserPanel
                  embedded
                  onClose={() => void (needsBinding || switchView("market", "user_panel_close"))}
                  initialMessage={accountMessage}
                  onSupportClick={() => dispatch({ type: "openSupport" })}
                  supportQrOpen={frame.support}
                  messages={{
                    unreadCount: messageCenter.unreadCount,
                    center: <MessageCenter center={messageCenter} />,
                  }}
                  autostartEnabled={autostart.enabled}
                  autostartLoading={autostart.loading}
                  autostartAvailable={autostart.available}
                  autostartError={autostart.error}
                  onToggleAutostart={autostart.toggleTracked}
                  stockCount={rows.length}
                />
              </ViewBoundary>
            </section>
          )}
        </div>
        {shown === "market" && (
          <StatusBar isMock={watchlist.usingMock && accountKnown} enabled={signedIn} onIndexClick={onIndexClick} />
        )}
      </main>
      <MotionLayer kind="panel" show={frame.search}>
        <ViewBoundary view="search">
          <SearchPanel
            onClose={() => dispatch({ type: "closeSearch" })}
            onAdd={(result) => {
              if (watchlist.addStock(result, { name: result.name, source: "search" }) && signedIn)
                markUserAdded(result.symbol);
            }}
            onRemove={(assetId) => watchlist.removeStock(assetId, { source: "search" })}
            hasStock={(result) => watchlist.hasStock(result)}
          />
        </ViewBoundary>
      </MotionLayer>
      <MotionLayer kind="detail" show={detailOpen(frame)} onPresent={(present) => (detailPresent.current = present)}>
        {detailShown && (
          <ViewBoundary
            view="detail"
            key={`${detailShown.stock.market}:${detailShown.stock.symbol}:${detailShown.override ?? ""}`}
          >
            <StockDetail
              stock={detailShown.stock}
              marketOverride={detailShown.override}
              onClose={closeDetail}
              onAskAi={(text) => askAi(text, "stock_detail")}
            />
          </ViewBoundary>
        )}
      </MotionLayer>
      <MotionLayer kind="popover" show={frame.skinPicker}>
        <SkinPicker
          current={settings.skin}
          onChange={onSkinChange}
          onClose={() => dispatch({ type: "setSkinPicker", open: false })}
        />
      </MotionLayer>
      <UpdateToast autoUpdate={settings.autoUpdate} />
      {frame.support && <SupportQrModal onClose={() => dispatch({ type: "closeSupport" })} />}
      {menu && (
        <StockContextMenu
          key={menu.key}
          x={menu.x}
          y={menu.y}
          stockName={menu.row.name}
          pinned={menu.row.pinned}
          onClose={() => dispatch({ type: "closeMenu" })}
          onDelete={() => {
            watchlist.removeStock(menu.row.assetId, { source: "context_menu" });
            dispatch({ type: "closeMenu" });
          }}
          onTogglePin={() => watchlist.togglePin(menu.row.assetId)}
          onAskAi={() => (signedIn ? askAi(aiPrefillText(menu.row), "context_menu") : prompt(PROMPTS.contextMenuAi))}
          onSetAlert={signedIn ? () => dispatch({ type: "openAlertEditor", assetId: menu.row.assetId }) : undefined}
        />
      )}
      <AppToast message={toast} />
    </div>
  );
}
