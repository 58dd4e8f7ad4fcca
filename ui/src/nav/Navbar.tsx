// The title bar above the market and AI views: search entry, transparency, skin and the window buttons.
import { useEffect, useRef, useState } from "react";
import { getPlatformFlags } from "../core/platform";
import { useTimers } from "../core/timers";
import { OpacityIcon, SearchIcon, SkinIcon } from "./icons";

export interface NavbarProps {
  opacity?: number;
  onOpacityChange(value: number): void;
  opacityLocked?: boolean;
  onOpacityLockedClick?(): void;
  onSearchClick(): void;
  onSkinClick(): void;
  closeToTrayOnClose?: boolean;
  closeToTraySyncing?: boolean;
}

const windowCommand = (command: "minimize" | "close") => {
  void import("../shell/window").then((m) => m.getCurrentWindow()[command]()).catch(() => undefined);
};

function closeTitle(syncing: boolean, toTray: boolean): string {
  if (syncing) return "正在同步关闭行为…";
  return toTray ? "关闭(最小化到托盘)" : "关闭并退出";
}

export function Navbar({
  opacity = 100,
  onOpacityChange,
  opacityLocked = false,
  onOpacityLockedClick,
  onSearchClick,
  onSkinClick,
  closeToTrayOnClose = false,
  closeToTraySyncing = false,
}: NavbarProps) {
  const { isMac, isWindows } = getPlatformFlags();
  const [panelOpen, setPanelOpen] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);

  const timers = useTimers();
  useEffect(() => {
    if (!panelOpen) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (panelRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      setPanelOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setPanelOpen(false);
    };
    // The press that opened the panel must not close it.
    const cancel = timers.timeout(() => document.addEventListener("mousedown", onPress), 50);
    document.addEventListener("keydown", onKey);
    return () => {
      cancel();
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [panelOpen, timers]);

  useEffect(() => {
    if (opacityLocked) setPanelOpen(false);
  }, [opacityLocked]);

  return (
    <header className={`navbar ${isMac ? "navbar-mac" : "navbar-windows"}`} data-tidewell-drag-region="">
      <div className="navbar-left" data-tidewell-drag-region="">
        {isMac && <div className="navbar-traffic-spacer" />}
      </div>
      <div className="navbar-controls">
        <button type="button" className="navbar-search" onClick={onSearchClick}>
          <SearchIcon />
          <span>搜索</span>
        </button>
        <div className="navbar-opacity">
          <button
            ref={buttonRef}
            type="button"
            className={opacityLocked ? "navbar-button locked" : "navbar-button"}
            title={`窗口透明度 ${opacity}%`}
            aria-label={`窗口透明度 ${opacity}%`}
            aria-expanded={panelOpen}
            onClick={() => (opacityLocked ? onOpacityLockedClick?.() : setPanelOpen((open) => !open))}
          >
            <OpacityIcon />
          </button>
          {panelOpen && (
            <div className="opacity-panel" ref={panelRef} data-tidewell-no-drag="">
              <input
                type="range"
                aria-label="窗口透明度"
                min={20}
                max={100}
                step={5}
                value={opacity}
                onChange={(e) => onOpacityChange(Number(e.currentTarget.value))}
              />
              <span className="opacity-readout">{opacity}%</span>
            </div>
          )}
        </div>
        <button
          type="button"
          className="navbar-button"
          title="皮肤"
          aria-label="皮肤"
          onClick={onSkinClick}
          data-tidewell-no-drag=""
        >
          <SkinIcon />
        </button>
        {isWindows && !isMac && (
          <>
            <button
              type="button"
              className="navbar-button window-button"
              title="最小化"
              onClick={() => windowCommand("minimize")}
            >
              ─
            </button>
            <button
              type="button"
              className="navbar-button window-button window-close"
              title={closeTitle(closeToTraySyncing, closeToTrayOnClose)}
              disabled={closeToTraySyncing}
              onClick={() => windowCommand("close")}
            >
              ✕
            </button>
          </>
        )}
      </div>
    </header>
  );
}
