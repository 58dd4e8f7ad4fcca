// Launch at login through the shell's autostart plugin. Only the newest read or toggle writes the state.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../core/latest";
import { isInHost } from "../shell";

export interface AutostartEnv {
  inHost: () => boolean;
  isEnabled: () => Promise<boolean>;
  enable: () => Promise<unknown>;
  disable: () => Promise<unknown>;
  win: Window;
  doc: Document;
}

const plugin = () => import("../shell/autostart");

export const defaultAutostartEnv: AutostartEnv = {
  inHost: isInHost,
  isEnabled: async () => (await plugin()).isEnabled(),
  enable: async () => (await plugin()).enable(),
  disable: async () => (await plugin()).disable(),
  get win() {
    return window;
  },
  get doc() {
    return document;
  },
};

export const AUTOSTART_READ_ERROR = "无法读取开机自启状态";
export const AUTOSTART_ENABLE_ERROR = "开启开机自启失败，请重试";
export const AUTOSTART_DISABLE_ERROR = "关闭开机自启失败，请重试";

export interface UseAutostart {
  enabled: boolean;
  loading: boolean;
  available: boolean;
  error: string | null;
  refresh(): Promise<void>;
  toggle(): Promise<void>;
}

export function useAutostart(env: AutostartEnv = defaultAutostartEnv): UseAutostart {
  const envRef = useRef(env);
  const available = env.inHost();
  const [enabled, setEnabled] = useState(false);
  const [loading, setLoading] = useState(available);
  const [error, setError] = useState<string | null>(null);
  const latest = useLatest();
  const enabledRef = useRef(false);
  const loadingRef = useRef(false);
  const togglingRef = useRef(false);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    const e = envRef.current;
    if (!e.inHost() || togglingRef.current) return;
    const isLatest = latest.begin();
    loadingRef.current = true;
    setLoading(true);
    try {
      const value = (await e.isEnabled()) === true;
      if (!isLatest() || !live.current) return;
      enabledRef.current = value;
      setEnabled(value);
      setError(null);
    } catch (err) {
      console.warn("[autostart] 读取系统登录项失败", err);
      if (isLatest() && live.current) setError(AUTOSTART_READ_ERROR);
    } finally {
      if (isLatest()) {
        loadingRef.current = false;
        if (live.current) setLoading(false);
      }
    }
  }, [latest]);

  const toggle = useCallback(async () => {
    const e = envRef.current;
    if (!e.inHost() || loadingRef.current || togglingRef.current) return;
    togglingRef.current = true;
    const isLatest = latest.begin();
    const target = !enabledRef.current;
    setError(null);
    try {
      await (target ? e.enable() : e.disable());
      const value = (await e.isEnabled()) === true;
      if (isLatest() && live.current) {
        enabledRef.current = value;
        setEnabled(value);
      }
    } catch (err) {
      console.warn("[autostart] 更新系统登录项失败", err);
      if (isLatest() && live.current) setError(target ? AUTOSTART_ENABLE_ERROR : AUTOSTART_DISABLE_ERROR);
    } finally {
      togglingRef.current = false;
    }
  }, [latest]);

  useEffect(() => {
    live.current = true;
    const { win, doc } = envRef.current;
    void refresh();
    const onFocus = () => void refresh();
    const onVisibility = () => {
      if (doc.visibilityState === "visible") void refresh();
    };
    win.addEventListener("focus", onFocus);
    doc.addEventListener("visibilitychange", onVisibility);
    return () => {
      live.current = false;
      win.removeEventListener("focus", onFocus);
      doc.removeEventListener("visibilitychange", onVisibility);
    };
  }, [refresh]);

  return { enabled, loading, available, error, refresh, toggle };
}
