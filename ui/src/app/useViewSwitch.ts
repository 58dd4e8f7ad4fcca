// The active view (what the rail highlights) moves at once; the shown view fades out for 80 ms, then the new one
// enters for 120 ms.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ViewId } from "../nav/IconRail";

export type Phase = "idle" | "exiting" | "entering";
export const EXIT_MS = 80;
export const ENTER_MS = 120;

export interface ViewSwitchState {
  activeView: ViewId;
  shownView: ViewId;
  phase: Phase;
}

export function useViewSwitch(initial: ViewId = "market") {
  const [state, setState] = useState<ViewSwitchState>({ activeView: initial, shownView: initial, phase: "idle" });
  const activeRef = useRef<ViewId>(initial);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const cancelTimers = useCallback(() => {
    for (const t of timers.current) clearTimeout(t);
    timers.current = [];
  }, []);

  useEffect(() => cancelTimers, [cancelTimers]);

  // Starts the transition to `view`; returns the view it leaves, or null when `view` is already active.
  const begin = useCallback(
    (view: ViewId): ViewId | null => {
      const from = activeRef.current;
      if (view === from) return null;
      cancelTimers();
      activeRef.current = view;
      setState((s) => ({ ...s, activeView: view, phase: "exiting" }));
      timers.current.push(
        setTimeout(() => {
          setState({ activeView: view, shownView: view, phase: "entering" });
          timers.current.push(setTimeout(() => setState((s) => ({ ...s, phase: "idle" })), ENTER_MS));
        }, EXIT_MS),
      );
      return from;
    },
    [cancelTimers],
  );

  // Lands on `view` at once, without a transition.
  const jump = useCallback(
    (view: ViewId) => {
      cancelTimers();
      activeRef.current = view;
      setState({ activeView: view, shownView: view, phase: "idle" });
    },
    [cancelTimers],
  );

  return { ...state, activeRef, begin, jump, cancelTimers };
}
