// The column at the left that switches the four views and marks unread content.
import type { ComponentType } from "react";
import { AiIcon, AlertsIcon, MarketIcon, UserIcon } from "./icons";

export type ViewId = "market" | "ai" | "alerts" | "user";

export interface IconRailProps {
  activeView: ViewId;
  aiUnread: boolean;
  alertsUnread: boolean;
  userUnread: boolean;
  onChange(view: ViewId): void;
}

interface Entry {
  view: ViewId;
  label: string;
  Icon: ComponentType<{ active?: boolean }>;
  dotText: string;
}

const MAIN: Entry[] = [
  { view: "market", label: "行情", Icon: MarketIcon, dotText: "" },
  { view: "ai", label: "AI 助手", Icon: AiIcon, dotText: "有新速览或异动" },
  { view: "alerts", label: "预警", Icon: AlertsIcon, dotText: "有已触发未读提醒" },
];
const ACCOUNT: Entry = { view: "user", label: "我的", Icon: UserIcon, dotText: "有未读消息或新版本" };

export function IconRail({ activeView, aiUnread, alertsUnread, userUnread, onChange }: IconRailProps) {
  const unread: Record<ViewId, boolean> = { market: false, ai: aiUnread, alerts: alertsUnread, user: userUnread };
  const item = ({ view, label, Icon, dotText }: Entry) => {
    const active = view === activeView;
    return (
      <div className="rail-item" key={view}>
        <button
          type="button"
          className={active ? "rail-button active" : "rail-button"}
          aria-label={label}
          aria-current={active ? "page" : undefined}
          data-view={view}
          onClick={() => onChange(view)}
        >
          <Icon active={active} />
        </button>
        <span className="rail-tooltip" aria-hidden="true">
          {label}
        </span>
        {unread[view] && <span className="rail-dot" role="img" aria-label={dotText} />}
      </div>
    );
  };
  return (
    <aside className="icon-rail" aria-label="主导航" data-tidewell-drag-region="">
      <div className="rail-drag-strip" data-tidewell-drag-region="" />
      <div className="rail-main">{MAIN.map(item)}</div>
      <div className="rail-account">{item(ACCOUNT)}</div>
    </aside>
  );
}
