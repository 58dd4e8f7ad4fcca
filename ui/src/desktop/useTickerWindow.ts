// The ticker window: shown while the ticker is on and the list is not empty (on Windows, which Linux counts as),
// fed with the list through "ticker:data" when what it shows changes and whenever its page says it is ready.
import { useEffect, useRef } from "react";
import { defaultDesktopEnv, type DesktopEnv } from "./env";
import {
  readPair,
  TICKER_DATA_EVENT,
  TICKER_POSITION_KEY,
  TICKER_READY_EVENT,
  tickerSignature,
  type TickerData,
  type TickerItem,
} from "./ticker";

export const TICKER_LABEL = "ticker";

export type TickerWindowEnv = Pick<
  DesktopEnv,
  "inHost" | "flags" | "setTickerWindow" | "emitTo" | "listen" | "storage"
>;

export function useTickerWindow(
  items: readonly TickerItem[],
  enabled: boolean,
  intervalMs: number,
  env: TickerWindowEnv = defaultDesktopEnv,
): void {
  const envRef = useRef(env);
  const acts = env.inHost() && env.flags().isWindows;
  const active = acts && enabled && items.length > 0;
  const latest = useRef({ items, intervalMs });
  latest.current = { items, intervalMs };
  const activeRef = useRef(active);
  activeRef.current = active;

  const send = () => {
    const { items: rows, intervalMs: every } = latest.current;
    // Only what the ticker shows of each row: the rows' other fields made every delivery many times larger.
    const data: TickerData = {
      stocks: rows.map(({ code, name, changePercent }) => ({ code, name, changePercent })),
      intervalMs: every,
    };
    envRef.current.emitTo(TICKER_LABEL, TICKER_DATA_EVENT, data).catch(() => undefined);
  };
  const sendRef = useRef(send);
  sendRef.current = send;

  // Shown or hidden at start and on every change of active.
  useEffect(() => {
    if (!acts) return;
    const e = envRef.current;
    const position = active ? readPair(e.storage(), TICKER_POSITION_KEY, "x", "y") : null;
    Promise.resolve()
      .then(() => e.setTickerWindow({ visible: active, x: position?.x ?? null, y: position?.y ?? null }))
      .catch((error: unknown) => console.error("窄条窗口切换失败:", error));
  }, [acts, active]);

  // Hidden when the hook goes away while it shows the window.
  useEffect(
    () => () => {
      if (!activeRef.current) return;
      envRef.current
        .setTickerWindow({ visible: false, x: null, y: null })
        .catch((error: unknown) => console.error("窄条窗口切换失败:", error));
    },
    [],
  );

  const signature = tickerSignature(items, intervalMs);
  useEffect(() => {
    if (active) sendRef.current();
  }, [active, signature]);

  // A ticker page that starts (or reloads) asks for the current data.
  useEffect(() => {
    if (!acts) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    envRef.current
      .listen(TICKER_READY_EVENT, () => {
        if (activeRef.current) sendRef.current();
      })
      .then((off) => {
        if (gone) off();
        else unlisten = off;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [acts]);
}
