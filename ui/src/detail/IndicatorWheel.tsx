// A spin button over indicator names that wraps at both ends: click, mouse wheel, keys and a vertical drag.
import { useRef, useState, type KeyboardEvent, type PointerEvent, type WheelEvent } from "react";
import { useDebounced } from "../core/timers";

export const WHEEL_STEP_PX = 22;
const WHEEL_THRESHOLD = 18;
const WHEEL_RESET_MS = 120;
const DRAG_SLOP_PX = 3;

export function IndicatorWheel<N extends string>({
  label,
  names,
  value,
  onChange,
}: {
  label: string;
  names: readonly N[];
  value: N;
  onChange(name: N): void;
}) {
  const count = names.length;
  const index = Math.max(0, names.indexOf(value));
  const [offset, setOffset] = useState(0);
  const wheelSum = useRef(0);
  const resetWheel = useDebounced(() => (wheelSum.current = 0), WHEEL_RESET_MS);
  const drag = useRef<{ id: number; startY: number; offset: number; moved: boolean } | null>(null);
  const endedDrag = useRef(false);

  const move = (steps: number) => {
    if (count === 0 || steps === 0) return;
    onChange(names[(((index + steps) % count) + count) % count]);
  };
  const goTo = (i: number) => {
    if (count > 0 && i !== index) onChange(names[i]);
  };

  const onWheel = (e: WheelEvent) => {
    wheelSum.current += e.deltaY;
    resetWheel();
    if (Math.abs(wheelSum.current) >= WHEEL_THRESHOLD) {
      const down = wheelSum.current > 0;
      wheelSum.current = 0;
      move(down ? 1 : -1);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const keys: Record<string, () => void> = {
      ArrowDown: () => move(1),
      ArrowRight: () => move(1),
      ArrowUp: () => move(-1),
      ArrowLeft: () => move(-1),
      Home: () => goTo(0),
      End: () => goTo(count - 1),
    };
    const action = keys[e.key];
    if (!action) return;
    e.preventDefault();
    action();
  };

  const limit = WHEEL_STEP_PX * Math.min(2, Math.max(0, count - 1));
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    drag.current = { id: e.pointerId, startY: e.clientY, offset: 0, moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const dy = e.clientY - d.startY;
    if (Math.abs(dy) > DRAG_SLOP_PX) d.moved = true;
    d.offset = Math.max(-limit, Math.min(limit, dy));
    setOffset(d.offset);
  };
  const endDrag = (e: PointerEvent, cancelled: boolean) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    setOffset(0);
    endedDrag.current = !cancelled && d.moved;
    if (cancelled || !d.moved) return;
    const steps = Math.max(-(count - 1), Math.min(count - 1, Math.round(-d.offset / WHEEL_STEP_PX)));
    move(steps);
  };
  const onClick = () => {
    if (endedDrag.current) {
      endedDrag.current = false;
      return;
    }
    move(1);
  };

  const shown =
    count === 0 ? [] : [-2, -1, 0, 1, 2].map((k) => ({ k, name: names[(((index + k) % count) + count) % count] }));
  return (
    <div
      className="indicator-wheel"
      role="spinbutton"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={1}
      aria-valuemax={count}
      aria-valuenow={index + 1}
      aria-valuetext={`${index + 1} ${value}`}
      data-tidewell-no-drag=""
      onWheel={onWheel}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={(e) => endDrag(e, false)}
      onPointerCancel={(e) => endDrag(e, true)}
      onClick={onClick}
    >
      <div className="indicator-wheel-strip" style={{ transform: `translateY(${offset}px)` }} aria-hidden="true">
        {shown.map(({ k, name }) => (
          <span
            key={k}
            className={k === 0 ? "indicator-wheel-name current" : "indicator-wheel-name"}
            style={{ transform: `translateY(${k * WHEEL_STEP_PX}px)` }}
          >
            {name}
          </span>
        ))}
      </div>
    </div>
  );
}
