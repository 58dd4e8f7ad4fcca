// The frame's small reactions to the page: the toast line's timer, a delayed call, page tracking, the skin button's
// press, and no motion while the window is being resized.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { useAnalytics } from "../core/analytics";
import { debounce, useTimers, type Cancel } from "../core/timers";

const NO_MOTION_MS = 140;

// One message at a time, each for its own time.
export function useToast(): [string | null, (message: string, ms: number) => void] {
  const [toast, setToast] = useState<string | null>(null);
  const later = useDelayedCall();
  const show = useCallback(
    (message: string, ms: number) => {
      setToast(message);
      later(() => setToast(null), ms);
    },
    [later],
  );
  return [toast, show];
}

// Runs the last function given once `ms` have passed without another; nothing runs after unmount.
export function useDelayedCall(): (run: () => void, ms: number) => void {
  const timers = useTimers();
  const pending = useRef<Cancel>(() => undefined);
  return useCallback(
    (run: () => void, ms: number) => {
      pending.current();
      pending.current = timers.timeout(run, ms);
    },
    [timers],
  );
}

// A page view for each page shown, with the source of the switch that led there; the first waits for the account
// state, after the launch's first events.
export function usePageTracking(page: string, accountKnown: boolean, source: { current: string | undefined }): void {
  const { setAnalyticsPage, trackEvent } = useAnalytics();
  useEffect(() => {
    if (!accountKnown) return;
    setAnalyticsPage(page);
    const from = source.current;
    source.current = undefined;
    trackEvent("page_view", { page, source: from });
    if (page === "user") trackEvent("settings_open", { source: from });
  }, [page, accountKnown, source, setAnalyticsPage, trackEvent]);
}

// Whether the last mouse press was on the skin button while the picker was open: that press has already closed the
// picker (an outside press), so its click must not open it again. Reading the answer forgets the press.
export function useSkinButtonPress(pickerOpen: boolean): () => boolean {
  const press = useRef({ onButton: false, wasOpen: false });
  const open = useRef(false);
  open.current = pickerOpen;
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      const onButton = (e.target as Element | null)?.closest?.('.navbar [aria-label="皮肤"]') != null;
      press.current = { onButton, wasOpen: open.current };
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, []);
  return useCallback(() => {
    const { onButton, wasOpen } = press.current;
    press.current = { onButton: false, wasOpen: false };
    return onButton && wasOpen;
  }, []);
}

export function useNoMotionWhileResizing(frame: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const settle = debounce(() => frame.current?.classList.remove("no-motion"), NO_MOTION_MS);
    const onResize = () => {
      frame.current?.classList.add("no-motion");
      settle();
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      settle.cancel();
    };
  }, [frame]);
}
