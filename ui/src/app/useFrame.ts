// The frame's state for the frame: a reducer whose updates React batches like any state's, with a mirror that the
// actions depending on the current state read at once, and the timers of the view switch.
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import type { ViewId } from "../nav/IconRail";
import { frameReducer, initialFrame, type FrameAction, type FrameState } from "./frameState";
import { ViewSteps } from "./useViewSwitch";

export interface FrameStore {
  // The state with every action dispatched so far, rendered or not.
  current(): FrameState;
  dispatch(action: FrameAction): void;
  // Starts the switch to `view`; returns the view it leaves, or null when `view` is already active.
  switchView(view: ViewId): ViewId | null;
  // The session was taken over elsewhere: the account view at once, every overlay and the detail closed.
  supersede(): void;
}

export function useFrame(initial: ViewId = "market"): [FrameState, FrameStore] {
  const [state, react] = useReducer(frameReducer, initial, initialFrame);
  const mirror = useRef(state);
  const [steps] = useState(() => new ViewSteps());
  const store = useMemo((): FrameStore => {
    const dispatch = (action: FrameAction) => {
      const next = frameReducer(mirror.current, action);
      if (next === mirror.current) return;
      mirror.current = next;
      react(action);
    };
    return {
      current: () => mirror.current,
      dispatch,
      switchView(view) {
        const from = mirror.current.view.activeView;
        if (view === from) return null;
        steps.cancel();
        dispatch({ type: "switchView", view });
        steps.schedule(dispatch);
        return from;
      },
      supersede() {
        steps.cancel();
        dispatch({ type: "superseded" });
      },
    };
  }, [steps]);
  useEffect(() => () => steps.cancel(), [steps]);
  return [state, store];
}
