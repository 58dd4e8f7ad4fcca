// The menu a right click on a row opens: pin, delete, ask the AI, set a price alert.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTimers } from "../core/timers";
import "./watchlist-view.css";

export const MENU_MARGIN_PX = 4;
const OUTSIDE_PRESS_DELAY_MS = 50;

export interface StockContextMenuProps {
  x: number;
  y: number;
  stockName: string;
  pinned: boolean;
  onDelete(): void;
  onClose(): void;
  onTogglePin?(): void;
  onAskAi?(): void;
  onSetAlert?(): void;
}

// Keeps a box of the given size at least 4 px inside the window; the origin faces the side the press was on.
export function placeMenu(x: number, y: number, width: number, height: number, winW: number, winH: number) {
  const left = Math.max(MENU_MARGIN_PX, Math.min(x, winW - width - MENU_MARGIN_PX));
  const top = Math.max(MENU_MARGIN_PX, Math.min(y, winH - height - MENU_MARGIN_PX));
  const origin = `${y > winH / 2 ? "bottom" : "top"} ${x > winW / 2 ? "right" : "left"}`;
  return { left, top, origin };
}

const Icon = ({ children }: { children: ReactNode }) => (
  <svg
    width="14"
    height="14"
    viewBox="0 0 14 14"
    fill="none"
    stroke="currentColor"
    strokeWidth="1.3"
    strokeLinecap="round"
    strokeLinejoin="round"
    aria-hidden="true"
  >
    {children}
  </svg>
);
const PinIcon = () => (
  <Icon>
    <path d="M5 1.5h4M7 1.5v3.5M4 8.5h6l-1.5-3.5h-3zM7 8.5V12.5" />
  </Icon>
);
const DeleteIcon = () => (
  <Icon>
    <path d="M2.5 3.5h9M5.5 3.5V2h3v1.5M3.5 3.5l.6 8.5h5.8l.6-8.5" />
  </Icon>
);
const AiIcon = () => (
  <Icon>
    <rect x="2" y="3.5" width="10" height="7.5" rx="2" />
    <path d="M7 1.5v2M5.2 7h.1M8.7 7h.1" />
  </Icon>
);
const AlertIcon = () => (
  <Icon>
    <path d="M3.8 9.5V6.3a3.2 3.2 0 016.4 0v3.2l1 1H2.8zM6 12.3h2" />
  </Icon>
);

export function StockContextMenu({
  x,
  y,
  stockName,
  pinned,
  onDelete,
  onClose,
  onTogglePin,
  onAskAi,
  onSetAlert,
}: StockContextMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y, origin: "top left" });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const closedRef = useRef(false);
  const close = useCallback(() => {
    if (closedRef.current) return;
    closedRef.current = true;
    closeRef.current();
  }, []);

  const measure = useCallback(() => {
    const el = menuRef.current;
    if (!el) return;
    // Layout size, not the box of the opening animation's scale.
    setPlace(placeMenu(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [x, y]);

  useLayoutEffect(() => {
    closedRef.current = false;
    measure();
  }, [measure]);

  useEffect(() => {
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [measure]);

  const timers = useTimers();
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node | null)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    // The press that opened the menu must not close it.
    const cancel = timers.timeout(() => document.addEventListener("mousedown", onPress, true), OUTSIDE_PRESS_DELAY_MS);
    document.addEventListener("keydown", onKey);
    return () => {
      cancel();
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [close, timers]);

  const item = (label: string, icon: ReactNode, action: () => void, className = "") => (
    <button type="button" role="menuitem" className={`stock-menu-item ${className}`.trim()} onClick={action}>
      {icon}
      <span>{label}</span>
    </button>
  );

  return createPortal(
    <>
      <div
        className="stock-menu-backdrop"
        onMouseDown={close}
        onContextMenu={(e) => {
          e.preventDefault();
          close();
        }}
      />
      <div
        ref={menuRef}
        className="stock-menu"
        role="menu"
        aria-label={stockName}
        style={{ left: place.left, top: place.top, transformOrigin: place.origin }}
        data-origin={place.origin}
        onContextMenu={(e) => e.preventDefault()}
      >
        <div className="stock-menu-header">{stockName}</div>
        <div className="stock-menu-divider" role="separator" />
        {onTogglePin &&
          item(pinned ? "取消置顶" : "置顶", <PinIcon />, () => {
            onTogglePin();
            close();
          })}
        {item("删除", <DeleteIcon />, onDelete, "danger")}
        {onAskAi &&
          item("AI 问股", <AiIcon />, () => {
            onAskAi();
            close();
          })}
        {onSetAlert &&
          item("价格提醒", <AlertIcon />, () => {
            onSetAlert();
            close();
          })}
      </div>
    </>,
    document.body,
  );
}
