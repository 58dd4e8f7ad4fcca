// The active view (what the rail highlights) moves at once; the shown view fades out for 80 ms, then the new one
// enters for 120 ms.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { createTimerSet } from "../core/timers";
import type { ViewId } from "../nav/IconRail";
import { viewReducer, type Phase, type ViewAction, type ViewState } from "./frameState";

export type { Phase } from "./frameState";
export const EXIT_MS = 80;
export const ENTER_MS = 120;

export interface ViewSwitchState {
  activeView: ViewId;
  shownView: ViewId;
  phase: Phase;
}

// The switch's two later steps: the new view shows once the old one has faded out, and settles after its entry.
// Cancelling them leaves the holder ready for the next switch.
export class ViewSteps {
  private timers = createTimerSet();

  schedule(dispatch: (a: ViewAction) => void): void {
    const timers = this.timers;
    timers.timeout(() => {
      dispatch({ type: "viewShown" });
      timers.timeout(() => dispatch({ type: "viewSettled" }), ENTER_MS);
    }, EXIT_MS);
  }

  cancel(): void {
    this.timers.dispose();
    this.timers = createTimerSet();
  }
}

export function useViewSwitch(initial: ViewId = "market") {
  const [state, dispatch] = useReducer(viewReducer, {
    activeView: initial,
    shownView: initial,
    phase: "idle",
  } as ViewState);
  const activeRef = useRef<ViewId>(initial);
  const [steps] = useState(() => new ViewSteps());

  const cancelTimers = useCallback(() => steps.cancel(), [steps]);

  useEffect(() => cancelTimers, [cancelTimers]);

  // Starts the transition to `view`; returns the view it leaves, or null when `view` is already active.
  const begin = useCallback(
    (view: ViewId): ViewId | null => {
      const from = activeRef.current;
      if (view === from) return null;
      cancelTimers();
      activeRef.current = view;
      dispatch({ type: "switchView", view });
      steps.schedule(dispatch);
      return from;
    },
    [cancelTimers, steps],
  );

  // Lands on `view` at once, without a transition.
  const jump = useCallback(
    (view: ViewId) => {
      cancelTimers();
      activeRef.current = view;
      dispatch({ type: "jump", view });
    },
    [cancelTimers],
  );

  return { ...state, activeRef, begin, jump, cancelTimers };
}
