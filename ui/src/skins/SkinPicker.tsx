// The popover in which the user picks one of the four skins.
import { useEffect, useRef, type ReactNode } from "react";
import type { Skin } from "../core/settings";
import { useTimers } from "../core/timers";
import "./skins.css";

const OUTSIDE_PRESS_DELAY_MS = 50;

const Icon = ({ children }: { children: ReactNode }) => (
  <svg
    width="16"
    height="16"
    viewBox="0 0 16 16"
    fill="none"
    stroke="currentColor"
    strokeWidth="1.4"
    strokeLinecap="round"
    strokeLinejoin="round"
    aria-hidden="true"
  >
    {children}
  </svg>
);

export const SKIN_CHOICES: readonly { id: Skin; label: string; icon: ReactNode }[] = [
  {
    id: "default",
    label: "默认列表",
    icon: (
      <Icon>
        <path d="M5.5 4h8M5.5 8h8M5.5 12h8M2.5 4h.01M2.5 8h.01M2.5 12h.01" />
      </Icon>
    ),
  },
  {
    id: "notebook",
    label: "记事本",
    icon: (
      <Icon>
        <rect x="3" y="2" width="10" height="12" rx="1.5" />
        <path d="M5.5 5.5h5M5.5 8h5M5.5 10.5h3" />
      </Icon>
    ),
  },
  {
    id: "excel",
    label: "Excel",
    icon: (
      <Icon>
        <rect x="2" y="2.5" width="12" height="11" rx="1.5" />
        <path d="M2 6.2h12M2 9.8h12M6 2.5v11M10 2.5v11" />
      </Icon>
    ),
  },
  {
    id: "python",
    label: "Python",
    icon: (
      <Icon>
        <rect x="1.8" y="2.5" width="12.4" height="11" rx="1.5" />
        <path d="M4.5 6.5l2 1.5-2 1.5M8 10.5h3.5" />
      </Icon>
    ),
  },
];

export function SkinPicker({
  current,
  onChange,
  onClose,
}: {
  current: Skin;
  onChange(skin: Skin): void;
  onClose(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  const timers = useTimers();
  useEffect(() => {
    // The document the picker opened in; a late timer never reaches for a global that may be gone.
    const doc = ref.current?.ownerDocument ?? document;
    const onPress = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node | null)) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    // The press that opened the picker must not close it.
    const cancel = timers.timeout(() => doc.addEventListener("mousedown", onPress, true), OUTSIDE_PRESS_DELAY_MS);
    doc.addEventListener("keydown", onKey);
    return () => {
      cancel();
      doc.removeEventListener("mousedown", onPress, true);
      doc.removeEventListener("keydown", onKey);
    };
  }, [timers]);

  return (
    <div className="skin-picker" ref={ref} role="dialog" aria-label="选择皮肤">
      <div className="skin-picker-title">选择皮肤</div>
      <ul className="skin-picker-list" role="listbox" aria-label="选择皮肤">
        {SKIN_CHOICES.map((s) => (
          <li key={s.id}>
            <button
              type="button"
              role="option"
              aria-selected={s.id === current}
              className={s.id === current ? "skin-picker-item active" : "skin-picker-item"}
              data-skin={s.id}
              onClick={() => {
                onChange(s.id);
                onClose();
              }}
            >
              <span className="skin-picker-icon">{s.icon}</span>
              <span className="skin-picker-label">{s.label}</span>
              {s.id === current && <span className="skin-picker-check">✓</span>}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
