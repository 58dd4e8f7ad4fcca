// An overlay layer: mounted on the next animation frame after it is shown; once hidden it stays mounted, marked
// exiting, for the 120 ms of its exit animation.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTimers } from "../core/timers";

export type LayerKind = "panel" | "detail" | "popover" | "toast";
export const LAYER_EXIT_MS = 120;

export interface MotionLayerProps {
  show: boolean;
  kind: LayerKind;
  children?: ReactNode;
  label?: string;
  // Told whether the layer is on the page and not leaving.
  onPresent?(present: boolean): void;
}

export function MotionLayer({ show, kind, children, label, onPresent }: MotionLayerProps) {
  const [mounted, setMounted] = useState(false);
  const [exiting, setExiting] = useState(false);
  const mountedRef = useRef(false);
  const presentRef = useRef(onPresent);
  presentRef.current = onPresent;
  const timers = useTimers();
  const present = mounted && !exiting;
  useEffect(() => {
    presentRef.current?.(present);
  }, [present]);

  useEffect(() => {
    if (show) {
      const frame = requestAnimationFrame(() => {
        mountedRef.current = true;
        setMounted(true);
        setExiting(false);
      });
      return () => cancelAnimationFrame(frame);
    }
    if (!mountedRef.current) return;
    setExiting(true);
    return timers.timeout(() => {
      mountedRef.current = false;
      setMounted(false);
      setExiting(false);
    }, LAYER_EXIT_MS);
  }, [show, timers]);

  if (!mounted) return null;
  return (
    <div
      className={`motion-layer motion-${kind}${exiting ? " exiting" : ""}`}
      data-layer={kind}
      aria-hidden={exiting ? true : undefined}
      inert={exiting ? true : undefined}
      aria-label={label}
    >
      {children}
    </div>
  );
}
