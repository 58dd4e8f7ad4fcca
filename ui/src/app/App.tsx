// The main window's frame: the icon rail, the title bar, the four views and the switching between them, the
// overlay layers, the toast line, the sign-in prompts and the reactions to account changes.
import { useCallback, useEffect, useRef, useState } from "react";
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
import { AppToast } from "./AppToast";
import { MotionLayer } from "./MotionLayer";
import { useViewSwitch } from "./useViewSwitch";
import { AccountPlaceholder, OverlayPlaceholder, SignInEmptyState, ViewPlaceholder } from "./views";

export const PROMPTS = {
  ai: ["请先登录。登录后可使用 AI 助手。", "nav_ai"],
  alerts: ["请先登录。登录后可设置价格提醒。", "nav_alerts"],
  search: ["请先登录。登录后可搜索并添加自选。", "search"],
  skin: ["请先登录。登录后可切换皮肤。", "skin"],
  opacity: ["请先登录。登录后可调整窗口透明度。", "opacity_lock"],
} as const;

export const SUPERSEDED_TOAST = "你的账号已在其他设备登录";
const OPACITY_EVENT_DELAY_MS = 400;
const NO_MOTION_MS = 140;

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

export function App() {
  const bus = useEventBus();
  const auth = useAuth();
  const watchlist = useStocks(auth.user?.id ?? null, auth.session?.access_token ?? null, auth.loading);
  const user = auth.user;
  const signedIn = user !== null;
  const settings = useSettings({ forceOpaque: !signedIn });
  const views = useViewSwitch("market");
  const { begin, jump, cancelTimers } = views;

  const [searchOpen, setSearchOpen] = useState(false);
  const [skinPickerOpen, setSkinPickerOpen] = useState(false);
  const [supportOpen, setSupportOpen] = useState(false);
  const [detailOpen, setDetailOpen] = useState(false);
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

  const switchView = useCallback(
    (view: ViewId, source: string) => {
      const from = begin(view);
      if (from === null) return;
      pageSource.current = source;
      trackEvent("tab_change", { from, to: view });
      setSearchOpen(false);
      setSkinPickerOpen(false);
      setDetailOpen(false);
    },
    [begin],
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
  useEffect(() => {
    setAnalyticsPage(pageName);
    const source = pageSource.current;
    pageSource.current = undefined;
    trackEvent("page_view", { page: pageName, source });
    if (pageName === "user") trackEvent("settings_open", { source });
  }, [pageName]);

  // Account changes.
  useEffect(() => {
    const { data } = onAuthStateChange((event) => {
      if (event === "SIGNED_OUT") {
        setSupportOpen(false);
        setDetailOpen(false);
      } else if (event === "SESSION_SUPERSEDED") {
        cancelTimers();
        setSearchOpen(false);
        setSupportOpen(false);
        setSkinPickerOpen(false);
        setDetailOpen(false);
        setAccountMessage(null);
        jump("user");
        showToast(SUPERSEDED_TOAST, 3000);
      }
    });
    return () => data.subscription.unsubscribe();
  }, [cancelTimers, jump, showToast]);

  const needsBinding = user?.needs_phone_binding === true;
  useEffect(() => {
    if (needsBinding) switchView("user", "phone_binding_required");
  }, [needsBinding, switchView]);

  // Bus events the frame answers.
  useEffect(() => {
    const offs = [
      bus.subscribe<AlertTriggered>("alert.triggered", (p) => showToast(alertTriggeredToast(p), 4000)),
      bus.subscribe("updater.update-available", () => setUpdateAvailable(true)),
    ];
    return () => offs.forEach((off) => off());
  }, [bus, showToast]);

  useEffect(() => listenForwardedEvents(), []);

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

  // The index bar's click; the detail view of an index comes with the detail view.
  const onIndexClick = useCallback((_value: IndexValue) => undefined, []);
  // Whether the watchlist shows cached prices.
  const usingMock = watchlist.usingMock;

  const shown = views.shownView;
  const marketContent = auth.loading ? (
    <div className="view-loading">加载中...</div>
  ) : !signedIn ? (
    <SignInEmptyState onLogin={() => switchView("user", "market_empty")} />
  ) : (
    <ViewPlaceholder title="自选" />
  );

  return (
    <div className="app-frame" ref={frameRef} data-shown-view={shown} data-support-open={supportOpen || undefined}>
      <IconRail activeView={views.activeView} aiUnread={false} alertsUnread={false} userUnread={updateAvailable} onChange={onRailChange} />
      <main className="app-main">
        {(shown === "market" || shown === "ai") && (
          <Navbar
            opacity={signedIn ? settings.opacity : 100}
            onOpacityChange={onOpacityChange}
            opacityLocked={!signedIn}
            onOpacityLockedClick={() => prompt(PROMPTS.opacity)}
            onSearchClick={onSearchClick}
            onSkinClick={() => (signedIn ? setSkinPickerOpen((open) => !open) : prompt(PROMPTS.skin))}
            closeToTrayOnClose={settings.closeToTrayOnClose}
            closeToTraySyncing={settings.closeToTraySyncing}
          />
        )}
        <div className={`view view-${shown} phase-${views.phase}`} data-view={shown}>
          {shown === "market" && <section className={`market-view skin-${settings.skin}`}>{marketContent}</section>}
          {shown === "ai" && (
            <section className="ai-view">
              <ViewPlaceholder title="AI 助手" />
            </section>
          )}
          {shown === "alerts" && (
            <section className="alerts-view" aria-label="价格预警">
              <ViewPlaceholder title="价格预警" />
            </section>
          )}
          {shown === "user" && (
            <section className="user-view">
              <AccountPlaceholder message={accountMessage} signedIn={signedIn} onClose={closeAccount} />
            </section>
          )}
        </div>
        {shown === "market" && <StatusBar isMock={usingMock} enabled={signedIn} onIndexClick={onIndexClick} />}
      </main>
      <MotionLayer kind="panel" show={searchOpen}>
        <OverlayPlaceholder title="搜索" onClose={() => setSearchOpen(false)} />
      </MotionLayer>
      <MotionLayer kind="detail" show={detailOpen}>
        <OverlayPlaceholder title="详情" onClose={() => setDetailOpen(false)} />
      </MotionLayer>
      <MotionLayer kind="popover" show={skinPickerOpen}>
        <OverlayPlaceholder title="皮肤" onClose={() => setSkinPickerOpen(false)} />
      </MotionLayer>
      <UpdateToast autoUpdate={settings.autoUpdate} />
      <AppToast message={toast} />
    </div>
  );
}
