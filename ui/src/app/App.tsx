// The main window's frame: the icon rail, the title bar, the four views and the switching between them, the
// overlay layers, the toast line, the sign-in prompts and the reactions to account changes.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { listenForwardedEvents, setAnalyticsPage, trackEvent } from "../core/analytics";
import { useEventBus } from "../core/EventBusProvider";
import { useSettings } from "../core/useSettings";
import { onAuthStateChange } from "../auth/client";
import { useAuth } from "../auth/useAuth";
import { useStocks } from "../watchlist/useStocks";
import { StatusBar } from "../market/StatusBar";
import type { IndexValue } from "../market/indices";
import { IconRail, type ViewId } from "../nav/IconRail";
import { Navbar } from "../nav/Navbar";
import { UpdateToast } from "../update/UpdateToast";
import type { TickerItem } from "../desktop/ticker";
import { useAutostart } from "../desktop/useAutostart";
import { useBackgroundDrag } from "../desktop/useBackgroundDrag";
import { useTickerWindow } from "../desktop/useTickerWindow";
import { useTrayTitleTicker } from "../desktop/useTrayTitleTicker";
import { useWindowMemory } from "../desktop/useWindowMemory";
import { AppToast } from "./AppToast";
import { MotionLayer } from "./MotionLayer";
import { useViewSwitch } from "./useViewSwitch";
import { ViewBoundary } from "./ViewBoundary";
import { AiPanel } from "../ai/AiPanel";
import type { AiStockReference } from "../ai/marketData";
import { SupportQrModal } from "../account/SupportQrModal";
import { UserPanel } from "../account/UserPanel";
import type { Skin } from "../core/settings";
import { SearchPanel } from "../search/SearchPanel";
import { ExcelSkin } from "../skins/ExcelSkin";
import { NotebookSkin } from "../skins/NotebookSkin";
import { PythonSkin } from "../skins/PythonSkin";
import { SkinPicker } from "../skins/SkinPicker";
import { StockContextMenu } from "../watchlist-view/StockContextMenu";
import { StockList } from "../watchlist-view/StockList";
import type { SkinProps } from "../watchlist-view/types";
import { WatchlistEmptyState } from "../watchlist-view/WatchlistEmptyState";
import type { WatchlistItem } from "../watchlist/useStocks";
import { StockDetail, type DetailStock, type MarketOverride } from "../detail/StockDetail";
import { indexDetailRecord, indexMarket } from "../detail/openDetail";
import { AlertForm, type AlertFormValues } from "../alerts/AlertForm";
import { AlertsPanel } from "../alerts/AlertsPanel";
import { getAlertService } from "../alerts/AlertService";
import { useAlertRules } from "../alerts/useAlertRules";
import { useNotificationNavigation, type NotificationDetailRecord } from "../alerts/useNotificationNavigation";
import { useBriefings } from "../feeds/briefings";
import { useAnomalyAlerts } from "../feeds/anomalies";
import { enqueueAlertFacts, flushAlertFacts, OUTBOX_FLUSH_MS } from "../feeds/outbox";
import { useWatchlistSnapshot } from "../feeds/snapshot";
import { MessageCenter } from "../messages/MessageCenter";
import { useMessageCenter } from "../messages/useMessageCenter";

export const PROMPTS = {
  ai: ["请先登录。登录后可使用 AI 助手。", "nav_ai"],
  alerts: ["请先登录。登录后可设置价格提醒。", "nav_alerts"],
  search: ["请先登录。登录后可搜索并添加自选。", "search"],
  skin: ["请先登录。登录后可切换皮肤。", "skin"],
  opacity: ["请先登录。登录后可调整窗口透明度。", "opacity_lock"],
  contextMenuAi: ["请先登录。登录后可使用 AI 助手。", "context_menu_ai"],
  aiPanel: ["请先登录。登录后可使用 AI 助手。", "ai_panel"],
  stockDetail: ["请先登录。登录后可查看股票详情与K线。", "stock_detail"],
  indexDetail: ["请先登录。登录后可查看大盘详情。", "index_detail"],
} as const;

export const SUPERSEDED_TOAST = "你的账号已在其他设备登录";
const OPACITY_EVENT_DELAY_MS = 400;
const NO_TICKER_ITEMS: TickerItem[] = [];
const NO_MOTION_MS = 140;

// The watchlist in the current skin.
function SkinView({ skin, ...props }: SkinProps<WatchlistItem> & { skin: Skin }) {
  if (skin === "notebook") return <NotebookSkin {...props} />;
  if (skin === "excel") return <ExcelSkin {...props} />;
  if (skin === "python") return <PythonSkin {...props} />;
  return <StockList {...props} />;
}

export const aiPrefillText = (row: { name: string; code: string }) => `${row.name}(${row.code}) 最近表现如何?`;

interface AlertTriggered {
  code: string;
  condition: string;
  target_price: number | string;
  actualPrice: number;
}

export function alertTriggeredToast(p: AlertTriggered): string {
  const verb = p.condition === "above" ? "涨到" : "跌到";
  return `提醒触发：${p.code} ${verb} ${p.target_price}（现价 ${Number(p.actualPrice).toFixed(2)}）`;
}

export const alertCreatedToast = (name: string, v: AlertFormValues) =>
  `提醒已创建：${name} ${v.condition === "above" ? "涨到" : "跌到"} ${v.target_price}`;

export function App() {
  const bus = useEventBus();
  const auth = useAuth();
  const watchlist = useStocks(auth.user?.id ?? null, auth.session?.access_token ?? null, auth.loading);
  const user = auth.user;
  const signedIn = user !== null;
  const settings = useSettings({ forceOpaque: !signedIn });
  const views = useViewSwitch("market");
  const { begin, jump, cancelTimers } = views;
  const autostart = useAutostart();

  const [searchOpen, setSearchOpen] = useState(false);
  const [skinPickerOpen, setSkinPickerOpen] = useState(false);
  const [supportOpen, setSupportOpen] = useState(false);
  const [detailOpen, setDetailOpen] = useState(false);
  // The detail selection: a watchlist row's asset id or an index record, and the market override.
  const [detailRowId, setDetailRowId] = useState<string | null>(null);
  const [detailIndex, setDetailIndex] = useState<DetailStock | null>(null);
  const [detailOverride, setDetailOverride] = useState<MarketOverride | undefined>(undefined);
  // The detail opened from a clicked alert notification: its record and the notification's id.
  const [detailNotice, setDetailNotice] = useState<NotificationDetailRecord | null>(null);
  const [detailNoticeId, setDetailNoticeId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; row: WatchlistItem; key: number } | null>(null);
  const [alertStock, setAlertStock] = useState<string | null>(null);
  const [aiPrefill, setAiPrefill] = useState<{ id: number; at: number; text: string } | null>(null);
  const menuSeq = useRef(0);
  // The last mouse press: whether it was on the skin button while the skin picker was open.
  const skinPress = useRef({ onButton: false, wasOpen: false });
  const skinPickerOpenRef = useRef(false);
  skinPickerOpenRef.current = skinPickerOpen;
  const [accountMessage, setAccountMessage] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const pageSource = useRef<string | undefined>(undefined);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const opacityTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const frameRef = useRef<HTMLDivElement>(null);

  const showToast = useCallback((message: string, ms: number) => {
    setToast(message);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), ms);
  }, []);

  // While the account must bind a phone, the account view stays: no other view opens (and none of them calls the
  // backend for the unbound account).
  const needsBinding = user?.needs_phone_binding === true;
  const switchView = useCallback(
    (view: ViewId, source: string) => {
      if (needsBinding && view !== "user") return;
      const from = begin(view);
      if (from === null) return;
      pageSource.current = source;
      trackEvent("tab_change", { from, to: view });
      setSearchOpen(false);
      setSkinPickerOpen(false);
      setDetailOpen(false);
      setDetailIndex(null);
      setDetailOverride(undefined);
      setDetailNotice(null);
      setDetailNoticeId(null);
      setAlertStock(null);
      setMenu(null);
    },
    [begin, needsBinding],
  );

  const prompt = useCallback(
    ([message, source]: readonly [string, string]) => {
      setAccountMessage(message);
      switchView("user", source);
    },
    [switchView],
  );

  // Page tracking.
  const pageName = detailOpen ? "detail" : searchOpen ? "search" : views.activeView;
  // The first page view waits for the account state, after the launch's first events.
  const accountKnown = !auth.loading;
  useEffect(() => {
    if (!accountKnown) return;
    setAnalyticsPage(pageName);
    const source = pageSource.current;
    pageSource.current = undefined;
    trackEvent("page_view", { page: pageName, source });
    if (pageName === "user") trackEvent("settings_open", { source });
  }, [pageName, accountKnown]);

  // Drops the active notification record (set once the navigation runs).
  const dropNotice = useRef<() => void>(() => undefined);

  // Account changes.
  useEffect(() => {
    const { data } = onAuthStateChange((event) => {
      if (event === "SIGNED_OUT") {
        setSupportOpen(false);
        setDetailOpen(false);
        setDetailIndex(null);
        setDetailOverride(undefined);
        setDetailNotice(null);
        setDetailNoticeId(null);
        setAlertStock(null);
        setMenu(null);
        dropNotice.current();
      } else if (event === "SESSION_SUPERSEDED") {
        cancelTimers();
        setSearchOpen(false);
        setSupportOpen(false);
        setSkinPickerOpen(false);
        setDetailOpen(false);
        setDetailIndex(null);
        setDetailOverride(undefined);
        setDetailNotice(null);
        setDetailNoticeId(null);
        dropNotice.current();
        setAlertStock(null);
        setMenu(null);
        setAccountMessage(null);
        jump("user");
        showToast(SUPERSEDED_TOAST, 3000);
      }
    });
    return () => data.subscription.unsubscribe();
  }, [cancelTimers, jump, showToast]);

  useEffect(() => {
    if (needsBinding) switchView("user", "phone_binding_required");
  }, [needsBinding, switchView]);

  // Price alerts: the rules for the views, the service for the signed-in user, the outbox of claimed hits.
  const userId = user?.id ?? null;
  const alertRules = useAlertRules(bus);
  const serviceUser = useRef<string | null>(null);
  useEffect(() => {
    const service = getAlertService();
    serviceUser.current = userId;
    (userId ? service.start(userId) : Promise.resolve(service.stop())).catch((error) =>
      console.warn("[app] AlertService start/stop 失败", error),
    );
  }, [userId]);
  useEffect(
    () => () => {
      try {
        getAlertService().stop();
      } catch (error) {
        console.warn("[app] AlertService start/stop 失败", error);
      }
    },
    [],
  );
  useEffect(
    () =>
      bus.subscribe("alert.triggered-batch", (batch) => {
        if (!batch || batch.userId !== serviceUser.current) return;
        enqueueAlertFacts(batch, bus).catch((error) => console.warn("[app] 价格提醒事实入队失败", error));
      }),
    [bus],
  );
  useEffect(() => {
    if (!userId) return;
    const flush = () => void flushAlertFacts(userId, bus).catch(() => undefined);
    flush();
    const timer = setInterval(flush, OUTBOX_FLUSH_MS);
    window.addEventListener("online", flush);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", flush);
    };
  }, [userId, bus]);

  // Background feeds and the message centre.
  const aiActive = views.activeView === "ai";
  const briefings = useBriefings(aiActive, userId);
  const anomalies = useAnomalyAlerts({
    enabled: signedIn,
    active: aiActive,
    identityKey: userId,
    historyDays: 30,
    notificationsEnabled: settings.anomalyNotificationsEnabled,
  });
  const messageCenter = useMessageCenter(signedIn, userId);
  const markUserAdded = useWatchlistSnapshot(watchlist.stocks, signedIn, !watchlist.loading && !auth.loading && watchlist.cloudSyncReady, userId);

  // Bus events the frame answers.
  useEffect(() => {
    const offs = [
      bus.subscribe("alert.triggered", (p) => showToast(alertTriggeredToast(p), 4000)),
      bus.subscribe("updater.update-available", () => setUpdateAvailable(true)),
    ];
    return () => offs.forEach((off) => off());
  }, [bus, showToast]);

  useEffect(() => listenForwardedEvents(), []);

  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      const onButton = (e.target as Element | null)?.closest?.('.navbar [aria-label="皮肤"]') != null;
      skinPress.current = { onButton, wasOpen: skinPickerOpenRef.current };
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, []);

  // While the window is being resized nothing animates.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      frameRef.current?.classList.add("no-motion");
      clearTimeout(timer);
      timer = setTimeout(() => frameRef.current?.classList.remove("no-motion"), NO_MOTION_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      clearTimeout(timer);
    };
  }, []);

  useEffect(
    () => () => {
      clearTimeout(toastTimer.current);
      clearTimeout(opacityTimer.current);
    },
    [],
  );

  const onRailChange = (view: ViewId) => {
    if (!signedIn && view === "ai") return prompt(PROMPTS.ai);
    if (!signedIn && view === "alerts") return prompt(PROMPTS.alerts);
    switchView(view, "icon_rail");
  };

  const onOpacityChange = (value: number) => {
    settings.setOpacity(value);
    clearTimeout(opacityTimer.current);
    opacityTimer.current = setTimeout(() => trackEvent("opacity_change", { value: Math.round(value) }), OPACITY_EVENT_DELAY_MS);
  };

  const onSearchClick = () => {
    if (!signedIn) return prompt(PROMPTS.search);
    trackEvent("search_open", { source: "navbar" });
    setSearchOpen(true);
  };

  const closeAccount = () => {
    if (needsBinding) return;
    switchView("market", "user_panel_close");
  };

  const onIndexClick = (value: IndexValue) => {
    if (!signedIn) return prompt(PROMPTS.indexDetail);
    const record = indexDetailRecord(value);
    if (!record) return;
    setDetailIndex(record);
    setDetailOverride(indexMarket(value.code));
    setDetailOpen(true);
    trackEvent("stock_detail_open", { code: record.code, market: indexMarket(value.code), source: "status_bar_index" });
  };
  // Whether the watchlist shows cached prices.
  const usingMock = watchlist.usingMock;

  const shown = views.shownView;

  // Desktop integration: the ticker (window or tray title) rotates the watchlist while someone is signed in.
  const tickerItems: readonly TickerItem[] = signedIn ? watchlist.stocks : NO_TICKER_ITEMS;
  const tickerIntervalMs = settings.tickerIntervalSec * 1000;
  useTrayTitleTicker(tickerItems, settings.tickerEnabled, tickerIntervalMs);
  useTickerWindow(tickerItems, settings.tickerEnabled, tickerIntervalMs);
  useWindowMemory();
  useBackgroundDrag();
  const refreshAutostart = autostart.refresh;
  useEffect(() => {
    if (shown === "user") void refreshAutostart();
  }, [shown, refreshAutostart]);

  const onToggleTicker = () => {
    trackEvent("ticker_toggle", { enabled: !settings.tickerEnabled });
    settings.toggleTicker();
  };
  const onToggleAlwaysOnTop = () => {
    trackEvent("always_on_top_toggle", { enabled: !settings.alwaysOnTop });
    settings.toggleAlwaysOnTop();
  };
  const onToggleAutostart = () => {
    trackEvent("autostart_toggle", { enabled: !autostart.enabled });
    void autostart.toggle();
  };

  const openSearch = (source: string) => {
    trackEvent("search_open", { source });
    setSearchOpen(true);
  };

  // The skin button toggles the picker; a press on it while the picker is open has already closed the picker
  // (an outside press), so that press's click must not open it again.
  const onSkinClick = () => {
    if (!signedIn) return prompt(PROMPTS.skin);
    const press = skinPress.current;
    skinPress.current = { onButton: false, wasOpen: false };
    if (press.onButton && press.wasOpen) return setSkinPickerOpen(false);
    setSkinPickerOpen((open) => !open);
  };
  const onSkinChange = (skin: Skin) => {
    if (skin !== settings.skin) trackEvent("skin_switch", { from: settings.skin, to: skin });
    settings.setSkin(skin);
  };

  const onStockClick = useCallback(
    (row: WatchlistItem, source = "watchlist") => {
      if (!signedIn) return prompt(PROMPTS.stockDetail);
      setMenu(null);
      setDetailIndex(null);
      setDetailOverride(undefined);
      setDetailNotice(null);
      setDetailNoticeId(null);
      setDetailRowId(row.assetId);
      setDetailOpen(true);
      trackEvent("stock_detail_open", { code: row.code, market: row.market, source });
    },
    [signedIn, prompt],
  );
  const closeDetail = () => {
    setDetailOpen(false);
    setDetailIndex(null);
    setDetailOverride(undefined);
    setDetailNotice(null);
    setDetailNoticeId(null);
  };

  // A clicked alert notification opens its security's detail in the market view.
  const navigation = useNotificationNavigation(
    {
      settled: !auth.loading,
      userId,
      needsBinding,
      shownView: shown,
      leaving: views.phase === "exiting",
      detailOpen,
      selectedCode: detailRowId,
      detailNotificationId: detailNoticeId,
      overlayOpen: searchOpen || supportOpen || skinPickerOpen || alertStock !== null || menu !== null,
    },
    {
      select: () => {
        setSearchOpen(false);
        setSupportOpen(false);
        setSkinPickerOpen(false);
        setAlertStock(null);
        setMenu(null);
        switchView("market", "alert_notification");
      },
      open: (record, detail) => {
        setMenu(null);
        setDetailIndex(null);
        setDetailRowId(record.code);
        setDetailNotice(detail);
        setDetailOverride(record.market as MarketOverride);
        setDetailNoticeId(record.notificationId);
        setDetailOpen(true);
      },
      dropped: (record) => {
        if (detailNoticeId !== record.notificationId) return;
        closeDetail();
      },
    },
  );
  dropNotice.current = navigation.drop;
  const askAiFromDetail = (text: string) => {
    setAiPrefill((prev) => ({ id: (prev?.id ?? 0) + 1, at: Date.now(), text }));
    switchView("ai", "stock_detail");
  };
  // What the detail view shows; while its layer exits it keeps showing the last one.
  const detailNow =
    detailIndex !== null
      ? { stock: detailIndex, override: detailOverride }
      : (() => {
          const row = watchlist.stocks.find((r) => r.assetId === detailRowId || r.code === detailRowId);
          if (row) return { stock: row as DetailStock, override: detailOverride };
          return detailNotice ? { stock: detailNotice as DetailStock, override: detailOverride } : null;
        })();
  const lastDetail = useRef<typeof detailNow>(null);
  if (detailOpen && detailNow) lastDetail.current = detailNow;
  // A row that leaves the watchlist while its detail is open (a cloud sync, a conflict's rebuild) keeps showing the
  // record it had; an open detail with nothing to show is closed rather than left as an empty layer over the window.
  const detailShown = (detailOpen && detailNow) || lastDetail.current;
  const nothingToShow = detailOpen && !detailShown;
  useEffect(() => {
    if (nothingToShow) closeDetail();
  }, [nothingToShow]);
  const onRowMenu = useCallback((e: { clientX: number; clientY: number }, row: WatchlistItem) => {
    menuSeq.current += 1;
    setMenu({ x: e.clientX, y: e.clientY, row, key: menuSeq.current });
  }, []);
  const askAi = (row: WatchlistItem) => {
    if (!signedIn) return prompt(PROMPTS.contextMenuAi);
    setAiPrefill((prev) => ({ id: (prev?.id ?? 0) + 1, at: Date.now(), text: aiPrefillText(row) }));
    switchView("ai", "context_menu");
  };

  const rows = watchlist.stocks;
  const aiStockReferences = useMemo(
    (): AiStockReference[] =>
      rows
        .filter((r) => r.market === "sh" || r.market === "sz" || r.market === "bj")
        .map((r) => ({ code: r.code, name: r.name, market: r.market as AiStockReference["market"], instrumentType: r.instrumentType })),
    [rows],
  );
  // The alert editor works on the chosen row's live values.
  const alertRow = alertStock === null ? undefined : rows.find((r) => r.assetId === alertStock);
  const createAlert = alertRules.create;
  const onAlertSubmit = async (v: AlertFormValues): Promise<boolean> => {
    if (!alertRow) return false;
    if (!signedIn) {
      showToast("请先登录", 2000);
      return false;
    }
    const rule = await createAlert({ code: alertRow.code, condition: v.condition, target_price: v.target_price, note: v.note });
    if (!rule) return false;
    trackEvent("alert_create", { code: alertRow.code, market: alertRow.market, direction: v.condition, source: "context_menu" });
    showToast(alertCreatedToast(alertRow.name, v), 2500);
    return true;
  };

  // The alert view refreshes and marks its triggered rules seen while shown.
  const { refresh: refreshAlerts, markTriggeredRead, rules: alertList } = alertRules;
  useEffect(() => {
    if (shown === "alerts") void refreshAlerts();
  }, [shown, refreshAlerts]);
  useEffect(() => {
    if (shown === "alerts") markTriggeredRead();
  }, [shown, alertList, markTriggeredRead]);
  // Until the account state is known the market view stays empty: neither the sign-in invitation nor rows that
  // the account may replace.
  const marketContent = !accountKnown ? null : watchlist.loading && rows.length === 0 ? (
      <div className="view-loading">加载中...</div>
    ) : !signedIn ? (
      <WatchlistEmptyState variant="login" onLogin={() => switchView("user", "market_empty")} />
    ) : rows.length === 0 ? (
      <WatchlistEmptyState variant="default" onAddClick={() => openSearch("market_empty")} />
    ) : (
      <SkinView skin={settings.skin} stocks={rows} onReorder={watchlist.reorderStock} onStockClick={onStockClick} onContextMenu={onRowMenu} />
    );

  return (
    <div className="app-frame" ref={frameRef} data-shown-view={shown} data-support-open={supportOpen || undefined}>
      <IconRail
        activeView={views.activeView}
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
            onOpacityLockedClick={() => prompt(PROMPTS.opacity)}
            onSearchClick={onSearchClick}
            onSkinClick={onSkinClick}
            closeToTrayOnClose={settings.closeToTrayOnClose}
            closeToTraySyncing={settings.closeToTraySyncing}
          />
        )}
        <div className={`view view-${shown} phase-${views.phase}`} data-view={shown}>
          {shown === "market" && <section className={`market-view skin-${settings.skin}`} data-alert-stock={alertStock ?? undefined}>
              <ViewBoundary view="market">
                {marketContent}
                {alertRow && (
                  <AlertForm
                    key={alertRow.assetId}
                    stockCode={alertRow.code}
                    stockName={alertRow.name}
                    currentPrice={alertRow.price}
                    currentChangePercent={alertRow.changePercent}
                    prevClose={alertRow.prevClose}
                    onSubmit={onAlertSubmit}
                    onClose={() => setAlertStock(null)}
                  />
                )}
              </ViewBoundary>
            </section>}
          {shown === "ai" && (
            <section className="ai-view">
              <ViewBoundary view="ai" key={userId ?? "anonymous"}>
                <AiPanel
                  userId={userId}
                  authenticated={signedIn}
                  briefings={briefings.briefings}
                  briefingsLoading={briefings.loading}
                  hasWatchlist={rows.length > 0}
                  stockReferences={aiStockReferences}
                  prefill={aiPrefill}
                  anomaly={{
                    active: anomalies.active,
                    alerts: anomalies.alerts,
                    loading: anomalies.loading,
                    loadingMore: anomalies.loadingMore,
                    hasMore: anomalies.hasMore,
                    onLoadMore: () => void anomalies.loadMore(),
                    onMarkRead: (ids) => void anomalies.markRead(ids),
                  }}
                  onPrefillConsumed={() => setAiPrefill(null)}
                  onMarkBriefingRead={(day, slot) => void briefings.markRead(day, slot)}
                  onRequireLogin={() => prompt(PROMPTS.aiPanel)}
                />
              </ViewBoundary>
            </section>
          )}
          {shown === "alerts" && (
            <section className="alerts-view" aria-label="价格预警">
              <ViewBoundary view="alerts">
                <AlertsPanel alerts={alertRules} watchlist={rows} />
              </ViewBoundary>
            </section>
          )}
          {shown === "user" && (
            <section className="user-view">
              <ViewBoundary view="user" key={user?.id ?? "anonymous"}>
                <UserPanel
                  embedded
                  onClose={closeAccount}
                  initialMessage={accountMessage}
                  onSupportClick={() => setSupportOpen(true)}
                  supportQrOpen={supportOpen}
                  messages={{ unreadCount: messageCenter.unreadCount, center: <MessageCenter center={messageCenter} /> }}
                  alwaysOnTop={settings.alwaysOnTop}
                  onToggleAlwaysOnTop={onToggleAlwaysOnTop}
                  autoUpdate={settings.autoUpdate}
                  onToggleAutoUpdate={settings.toggleAutoUpdate}
                  autostartEnabled={autostart.enabled}
                  autostartLoading={autostart.loading}
                  autostartAvailable={autostart.available}
                  autostartError={autostart.error}
                  onToggleAutostart={onToggleAutostart}
                  closeToTrayOnClose={settings.closeToTrayOnClose}
                  closeToTraySyncing={settings.closeToTraySyncing}
                  closeToTrayError={settings.closeToTrayError}
                  onToggleCloseToTrayOnClose={() => void settings.toggleCloseToTrayOnClose()}
                  anomalyNotificationsEnabled={settings.anomalyNotificationsEnabled}
                  onToggleAnomalyNotifications={settings.toggleAnomalyNotifications}
                  tickerEnabled={settings.tickerEnabled}
                  onToggleTicker={onToggleTicker}
                  tickerIntervalSec={settings.tickerIntervalSec}
                  onSetTickerInterval={settings.setTickerInterval}
                  stockCount={rows.length}
                />
              </ViewBoundary>
            </section>
          )}
        </div>
        {shown === "market" && <StatusBar isMock={usingMock && accountKnown} enabled={signedIn} onIndexClick={onIndexClick} />}
      </main>
      <MotionLayer kind="panel" show={searchOpen}>
        <ViewBoundary view="search">
          <SearchPanel
            onClose={() => setSearchOpen(false)}
            onAdd={(result) => {
              if (watchlist.addStock(result, { name: result.name, source: "search" }) && signedIn) markUserAdded(result.symbol);
            }}
            onRemove={(assetId) => watchlist.removeStock(assetId, { source: "search" })}
            hasStock={(result) => watchlist.hasStock(result)}
          />
        </ViewBoundary>
      </MotionLayer>
      <MotionLayer kind="detail" show={detailOpen}>
        {detailShown && (
          <ViewBoundary view="detail" key={`${detailShown.stock.market}:${detailShown.stock.symbol}:${detailShown.override ?? ""}`}>
            <StockDetail stock={detailShown.stock} marketOverride={detailShown.override} onClose={closeDetail} onAskAi={askAiFromDetail} />
          </ViewBoundary>
        )}
      </MotionLayer>
      <MotionLayer kind="popover" show={skinPickerOpen}>
        <SkinPicker current={settings.skin} onChange={onSkinChange} onClose={() => setSkinPickerOpen(false)} />
      </MotionLayer>
      <UpdateToast autoUpdate={settings.autoUpdate} />
      {supportOpen && <SupportQrModal onClose={() => setSupportOpen(false)} />}
      {menu && (
        <StockContextMenu
          key={menu.key}
          x={menu.x}
          y={menu.y}
          stockName={menu.row.name}
          pinned={menu.row.pinned}
          onClose={() => setMenu(null)}
          onDelete={() => {
            watchlist.removeStock(menu.row.assetId, { source: "context_menu" });
            setMenu(null);
          }}
          onTogglePin={() => watchlist.togglePin(menu.row.assetId)}
          onAskAi={() => askAi(menu.row)}
          onSetAlert={signedIn ? () => setAlertStock(menu.row.assetId) : undefined}
        />
      )}
      <AppToast message={toast} />
    </div>
  );
}
