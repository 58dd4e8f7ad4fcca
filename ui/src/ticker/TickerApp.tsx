// The page of the ticker window: one security at a time in a chip that sizes its window to fit.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { usePageVisible } from "../core/usePageVisible";
import { createTimerSet } from "../core/timers";
import { emit, listen } from "../shell";
import { LogicalSize, type ShellWindow } from "../shell/window";
import {
  browserStorage,
  DEFAULT_TICKER_INTERVAL_MS,
  TICKER_DATA_EVENT,
  TICKER_POSITION_KEY,
  TICKER_READY_EVENT,
  tickerText,
  writeJson,
  type PositionStore,
  type TickerItem,
} from "../desktop/ticker";
import "./ticker.css";

export const TICKER_HEIGHT = 24;
export const LEAVE_MS = 320;
// The slide in and out: the ease curve sampled at seven moments (ms from the start, translateY px, opacity), each
// shown from its moment until the next; the last is the line's resting style. The page sets them itself: the engine
// services a running animation on every display frame, although only these seven frames differ.
type Step = readonly [ms: number, y: number, opacity: number];
const ENTER_STEPS: readonly Step[] = [
  [0, 11.8, 0.16],
  [32, 7, 0.5],
  [64, 4.4, 0.69],
  [96, 2.8, 0.8],
  [128, 1.7, 0.88],
  [160, 0.5, 0.96],
  [224, 0, 1],
];
const LEAVE_STEPS: readonly Step[] = [
  [0, -2.2, 0.84],
  [32, -7, 0.5],
  [64, -9.6, 0.31],
  [96, -11.2, 0.2],
  [128, -12.3, 0.12],
  [160, -13.5, 0.04],
  [224, -14, 0],
];
export const TICKER_TOOLTIP = "Tidemark · 按住可拖动";

export interface TickerEnv {
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  emit: (event: string) => Promise<void>;
  window: () => Promise<ShellWindow>;
  storage: () => PositionStore | null;
  track: (event: string, props: Record<string, unknown>) => void;
  // The chip's width in CSS pixels.
  measure: (chip: HTMLElement) => number;
  // Calls back when the chip's own size changes (a web font arriving after the first measure); returns the stop.
  watchSize: (chip: HTMLElement, changed: () => void) => () => void;
}

const observeSize = (chip: HTMLElement, changed: () => void) => {
  if (typeof ResizeObserver === "undefined") return () => {};
  const observer = new ResizeObserver(() => changed());
  observer.observe(chip);
  return () => observer.disconnect();
};

export const tickerEnv = (track: TickerEnv["track"]): TickerEnv => ({
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  emit: (event) => emit(event),
  window: async () => (await import("../shell/window")).getCurrentWindow(),
  storage: browserStorage,
  track,
  measure: (chip) => chip.getBoundingClientRect().width,
  watchSize: observeSize,
});

function readData(payload: unknown): { items: TickerItem[]; intervalMs: number } {
  const p = (payload ?? {}) as { stocks?: unknown; intervalMs?: unknown };
  const items = Array.isArray(p.stocks) ? (p.stocks as TickerItem[]) : [];
  const interval = Number(p.intervalMs);
  return { items, intervalMs: Number.isFinite(interval) && interval > 0 ? interval : DEFAULT_TICKER_INTERVAL_MS };
}

export function TickerApp({ env }: { env: TickerEnv }) {
  const envRef = useRef(env);
  const [items, setItems] = useState<TickerItem[]>([]);
  const [intervalMs, takeIntervalMs] = useState(DEFAULT_TICKER_INTERVAL_MS);
  const [index, setIndex] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const chipRef = useRef<HTMLDivElement>(null);
  const count = items.length;

  useEffect(() => {
    envRef.current.track("page_view", { page: "ticker", source: "ticker_window" });
  }, []);

  // The data from the main window; once listening, ask for it.
  useEffect(() => {
    const e = envRef.current;
    let off: (() => void) | null = null;
    let gone = false;
    e.listen(TICKER_DATA_EVENT, (payload) => {
      const next = readData(payload);
      setItems(next.items);
      takeIntervalMs(next.intervalMs);
    })
      .then((unlisten) => {
        if (gone) return unlisten();
        off = unlisten;
        return e.emit(TICKER_READY_EVENT);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  // Where the window is moved to, in the logical pixels the main window hands back when it shows the ticker.
  useEffect(() => {
    const e = envRef.current;
    let off: (() => void) | null = null;
    let gone = false;
    e.window()
      .then(async (win) => {
        const unlisten = await win.onMoved(({ payload }) => {
          void win
            .scaleFactor()
            .catch(() => 1)
            .then((scale) => {
              const s = scale > 0 ? scale : 1;
              writeJson(envRef.current.storage(), TICKER_POSITION_KEY, { x: payload.x / s, y: payload.y / s });
            });
        });
        if (gone) unlisten();
        else off = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  // A list that shrank below the shown index starts again at the first item.
  const shown = index < count ? index : 0;
  useEffect(() => {
    if (index >= count && index !== 0) setIndex(0);
  }, [index, count]);

  // Rotates while there is more than one item and the window shows.
  const visible = usePageVisible();
  const rotating = count >= 2 && visible;
  const countRef = useRef(count);
  countRef.current = count;
  useEffect(() => {
    if (!rotating) {
      setLeaving(false);
      return;
    }
    const timers = createTimerSet();
    let cancelSwap = () => {};
    timers.interval(() => {
      setLeaving(true);
      cancelSwap();
      cancelSwap = timers.timeout(() => {
        setIndex((i) => (i + 1) % Math.max(1, countRef.current));
        setLeaving(false);
      }, LEAVE_MS);
    }, intervalMs);
    return () => timers.dispose();
  }, [rotating, intervalMs]);

  // The window takes the chip's width; a width it already has is not asked for again.
  const item = count > 0 ? items[shown] : null;
  const text = item ? tickerText(item) : "";
  const sizedWidth = useRef(0);
  const fitWindow = useRef(() => {});
  fitWindow.current = () => {
    const chip = chipRef.current;
    if (!chip) return;
    const width = Math.ceil(envRef.current.measure(chip));
    if (!(width > 0) || width === sizedWidth.current) return;
    sizedWidth.current = width;
    envRef.current
      .window()
      .then((win) => win.setSize(new LogicalSize(width, TICKER_HEIGHT)))
      .catch(() => {
        // Asked again on the next change.
        if (sizedWidth.current === width) sizedWidth.current = 0;
      });
  };
  useLayoutEffect(() => fitWindow.current(), [items, shown]);
  // The same text can change its width without a new item: the chip's font loads after the first measure.
  const hasChip = item !== null;
  useEffect(() => {
    const chip = chipRef.current;
    if (!hasChip || !chip) return;
    return envRef.current.watchSize(chip, () => fitWindow.current());
  }, [hasChip]);

  // The line steps through its curve when it appears and when it starts leaving. A hidden window shows it at rest,
  // and showing the window again does not slide it a second time.
  const lineKey = item ? `${shown}:${item.code}` : "";
  const lineRef = useRef<HTMLSpanElement>(null);
  const rested = useRef("");
  useLayoutEffect(() => {
    const line = lineRef.current;
    if (!line) return;
    const motion = `${leaving ? "out" : "in"}:${lineKey}`;
    const put = ([, y, opacity]: Step, last: boolean) => {
      // The last sample is what the line's class shows at rest.
      line.style.transform = last ? "" : `translateY(${y}px)`;
      line.style.opacity = last ? "" : String(opacity);
      if (last) rested.current = motion;
    };
    const steps = leaving ? LEAVE_STEPS : ENTER_STEPS;
    if (!visible || rested.current === motion) {
      put(steps[steps.length - 1], true);
      return;
    }
    const timers = createTimerSet();
    steps.forEach((step, i) => {
      if (i === 0) put(step, false);
      else timers.timeout(() => put(step, i === steps.length - 1), step[0]);
    });
    return () => timers.dispose();
  }, [lineKey, leaving, visible]);

  if (!item) return <div className="ticker-root" />;
  const change = Number(item.changePercent);
  const tone = change > 0 ? "up" : change < 0 ? "down" : "flat";
  const [first, ...rest] = text.split(" ");
  return (
    <div className="ticker-root">
      <div className="ticker-chip" ref={chipRef} title={TICKER_TOOLTIP} data-tidewell-drag-region="">
        <div className="ticker-viewport" data-tidewell-drag-region="">
          <span key={lineKey} ref={lineRef} className={`ticker-line${leaving ? " leaving" : ""}`} data-code={item.code}>
            <span className="ticker-name">{first}</span>{" "}
            <span className={`ticker-change ${tone}`}>{rest.join(" ")}</span>
          </span>
        </div>
      </div>
    </div>
  );
}
