// The account view: the sign-in form, the phone binding, or the account page with the message centre, customer
// service, the desktop settings, the update check and sign-out; the legal links below.
import { useEffect, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import type { AuthClient } from "../auth/authClient";
import { useAuth } from "../auth/useAuth";
import { useAnalytics } from "../core/analytics";
import { useEventBus } from "../core/EventBusProvider";
import { useService } from "../core/servicesContext";
import { useDebounced } from "../core/timers";
import { useSettingsOf } from "../core/useSettings";
import { getPlatformFlags } from "../core/platform";
import { isInHost } from "../shell";
import { getVersion } from "../shell/app";
import type { LegalDocId } from "../legal/documents";
import { LegalModal } from "../legal/LegalModal";
import { AuthForm } from "./AuthForm";
import { FEEDBACK_EMAIL } from "./config";
import type { AccountFormDrafts } from "./formDrafts";
import { PhoneBindingForm } from "./PhoneBindingForm";
import "./account.css";

// The message centre as the panel needs it: the unread count for the row and the view of its sub-page.
export interface MessagesSlot {
  unreadCount: number;
  center?: ReactNode;
}

// The panel reads the settings from the settings store; the frame gives what it alone knows: the view's closing,
// the prompt that led here, the support dialog, the message centre, launch at login and the size of the watchlist.
export interface UserPanelProps {
  embedded?: boolean;
  onClose(): void;
  initialMessage?: string | null;
  onSupportClick(): void;
  supportQrOpen: boolean;
  messages: MessagesSlot;
  autostartEnabled: boolean;
  autostartLoading: boolean;
  autostartAvailable: boolean;
  autostartError: string | null;
  onToggleAutostart(): void;
  stockCount: number;
  client?: AuthClient;
  readVersion?: () => Promise<string>;
  drafts?: AccountFormDrafts;
}

const TICKER_INTERVALS = [3, 5, 10] as const;
const COPIED_MS = 2000;
const LEGAL_LINKS: readonly [LegalDocId, string][] = [
  ["terms", "用户协议"],
  ["privacy", "隐私政策"],
  ["disclaimer", "免责声明"],
];

export const unreadBadge = (n: number) => (n > 99 ? "99+" : String(n));

function SwitchRow({
  label,
  hint,
  checked,
  disabled,
  onToggle,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onToggle(): void;
}) {
  return (
    <div className="account-row switch-row">
      <div className="row-text">
        <span className="row-label">{label}</span>
        {hint && <span className="row-hint">{hint}</span>}
      </div>
      <button
        type="button"
        role="switch"
        aria-label={label}
        aria-checked={checked}
        className={checked ? "switch on" : "switch"}
        disabled={disabled}
        onClick={onToggle}
      >
        <span className="switch-knob" />
      </button>
    </div>
  );
}

const activateKeys = (fn: () => void) => (e: ReactKeyboardEvent) => {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    fn();
  }
};

export function UserPanel(props: UserPanelProps) {
  const { onClose, initialMessage, onSupportClick, supportQrOpen, messages, client, readVersion = getVersion } = props;
  const auth = useAuth(client);
  const bus = useEventBus();
  const settings = useSettingsOf(useService("settings"));
  const { trackEvent } = useAnalytics();
  const [subPage, setSubPage] = useState<"root" | "messages">("root");
  const [signingOut, setSigningOut] = useState(false);
  const [legalDoc, setLegalDoc] = useState<LegalDocId | null>(null);
  const [copied, setCopied] = useState(false);
  const [version, setVersion] = useState("");
  const hideCopied = useDebounced(() => setCopied(false), COPIED_MS);

  useEffect(() => {
    if (!isInHost()) return;
    let live = true;
    readVersion().then(
      (v) => live && setVersion(typeof v === "string" ? v : ""),
      () => undefined,
    );
    return () => void (live = false);
    // Read once on mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const user = auth.user;
  const needsBinding = user?.needs_phone_binding === true;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || needsBinding || supportQrOpen) return;
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [needsBinding, supportQrOpen, onClose]);

  // The switches send their event once with the new value, then toggle.
  const toggleTicker = () => {
    trackEvent("ticker_toggle", { enabled: !settings.tickerEnabled });
    settings.toggleTicker();
  };
  const toggleAlwaysOnTop = () => {
    trackEvent("always_on_top_toggle", { enabled: !settings.alwaysOnTop });
    settings.toggleAlwaysOnTop();
  };

  const checkUpdate = () => {
    bus.publish("updater.check-requested", {});
    onClose();
  };

  const copyEmail = async () => {
    try {
      await navigator.clipboard.writeText(FEEDBACK_EMAIL);
    } catch {
      return;
    }
    setCopied(true);
    hideCopied();
  };

  const signOut = async () => {
    if (signingOut) return;
    setSubPage("root");
    setSigningOut(true);
    try {
      await auth.signOut();
    } finally {
      setSigningOut(false);
    }
  };

  const { isWindows } = getPlatformFlags();
  const onSubPage = subPage === "messages" && user !== null && !needsBinding;

  let body: ReactNode;
  if (auth.loading) body = <div className="account-loading">加载中...</div>;
  else if (user && needsBinding) body = <PhoneBindingForm email={user.email} client={client} drafts={props.drafts} />;
  else if (user && subPage === "messages") body = <div className="account-messages">{messages.center}</div>;
  else if (user) {
    const unread = messages.unreadCount;
    body = (
      <div className="account-page">
        <section className="account-group">
          <div className="account-row">
            <span className="row-label">手机号</span>
            <span className="row-value">{user.phone || "未绑定"}</span>
          </div>
        </section>
        <section className="account-group">
          <div
            className="account-row clickable"
            role="button"
            tabIndex={0}
            onClick={() => setSubPage("messages")}
            onKeyDown={activateKeys(() => setSubPage("messages"))}
          >
            <span className="row-label">消息中心</span>
            {unread > 0 && (
              <span className="unread-badge" aria-label={`${unread} 条未读消息`}>
                {unreadBadge(unread)}
              </span>
            )}
            <span className="row-chevron" aria-hidden="true">
              ›
            </span>
          </div>
          <div
            className="account-row clickable"
            role="button"
            tabIndex={0}
            onClick={onSupportClick}
            onKeyDown={activateKeys(onSupportClick)}
          >
            <span className="row-label">联系客服</span>
            <span className="row-chevron" aria-hidden="true">
              ›
            </span>
          </div>
        </section>
        <section className="account-group">
          <SwitchRow label="窗口置顶" checked={settings.alwaysOnTop} onToggle={toggleAlwaysOnTop} />
          {props.autostartAvailable && (
            <SwitchRow
              label="开机自动启动"
              hint={
                props.autostartError ?? (props.autostartLoading ? "读取系统登录项…" : "启动后隐藏到托盘，不抢占桌面")
              }
              checked={props.autostartEnabled}
              disabled={props.autostartLoading}
              onToggle={props.onToggleAutostart}
            />
          )}
          {isWindows && (
            <SwitchRow
              label="关闭时最小化到托盘"
              hint={
                settings.closeToTrayError ??
                (settings.closeToTraySyncing
                  ? "正在同步系统关闭行为…"
                  : "默认关闭；建议开启以让价格提醒继续运行，退出请用托盘菜单")
              }
              checked={settings.closeToTrayOnClose}
              disabled={settings.closeToTraySyncing}
              onToggle={() => void settings.toggleCloseToTrayOnClose()}
            />
          )}
          <SwitchRow
            label={isWindows ? "任务栏显示股票" : "菜单栏显示股票"}
            hint={
              settings.tickerEnabled
                ? props.stockCount === 0
                  ? "自选列表为空时不显示"
                  : `轮播全部 ${props.stockCount} 只股票`
                : undefined
            }
            checked={settings.tickerEnabled}
            onToggle={toggleTicker}
          />
          {settings.tickerEnabled && (
            <div className="account-row">
              <span className="row-label">切换间隔</span>
              <div className="interval-choices" role="group" aria-label="切换间隔">
                {TICKER_INTERVALS.map((s) => (
                  <button
                    key={s}
                    type="button"
                    aria-pressed={settings.tickerIntervalSec === s}
                    className={settings.tickerIntervalSec === s ? "interval active" : "interval"}
                    onClick={() => settings.setTickerInterval(s)}
                  >
                    {s}s
                  </button>
                ))}
              </div>
            </div>
          )}
          <SwitchRow label="自动更新" checked={settings.autoUpdate} onToggle={settings.toggleAutoUpdate} />
          <SwitchRow
            label="异动系统通知"
            hint="默认关闭，开启后通知中心会显示股票代码"
            checked={settings.anomalyNotificationsEnabled}
            onToggle={settings.toggleAnomalyNotifications}
          />
        </section>
        <section className="account-group">
          <button type="button" className="account-row clickable" onClick={checkUpdate}>
            <span className="row-label">检查更新</span>
            <span className="row-value">v{version}</span>
          </button>
          <button type="button" className="account-row clickable" onClick={() => void copyEmail()}>
            <span className="row-label">意见反馈</span>
            <span className="row-value">{copied ? "已复制邮箱" : FEEDBACK_EMAIL}</span>
          </button>
        </section>
        <button
          type="button"
          className="account-signout"
          disabled={signingOut}
          aria-disabled={signingOut}
          onClick={() => void signOut()}
        >
          {signingOut ? "登出中..." : "退出登录"}
        </button>
      </div>
    );
  } else {
    body = (
      <AuthForm
        initialMessage={initialMessage}
        client={client}
        drafts={props.drafts}
        onAuthenticated={(isRegistration, _userId, mustBind) => {
          if (!isRegistration && !mustBind) onClose();
        }}
      />
    );
  }

  return (
    <div className={props.embedded ? "user-panel embedded" : "user-panel"}>
      <header className="user-panel-header" data-tidewell-drag-region="">
        {onSubPage && (
          <button type="button" className="user-panel-back" onClick={() => setSubPage("root")}>
            返回我的
          </button>
        )}
        <span className="user-panel-title">{onSubPage ? "消息中心" : "我的"}</span>
      </header>
      <div className="user-panel-body">{body}</div>
      <footer className="user-panel-footer">
        {!auth.loading && !user && (
          <span className="footer-about">
            <span className="footer-version">{version ? `Tidemark v${version}` : "Tidemark"}</span>
            <span className="footer-sep">·</span>
            <button type="button" className="footer-link" onClick={checkUpdate}>
              检查更新
            </button>
            <span className="footer-sep footer-sep-end">·</span>
          </span>
        )}
        <span className="footer-legal">
          {LEGAL_LINKS.map(([id, label], i) => (
            <span key={id} className="footer-item">
              {i > 0 && <span className="footer-sep">·</span>}
              <button type="button" className="footer-link" onClick={() => setLegalDoc(id)}>
                {label}
              </button>
            </span>
          ))}
        </span>
      </footer>
      {legalDoc && <LegalModal initialDoc={legalDoc} onClose={() => setLegalDoc(null)} />}
    </div>
  );
}
