// Line icons of the rail and the title bar (20 x 20, stroke in the current colour).
import type { ReactNode } from "react";

const Svg = ({ children, filled = false }: { children: ReactNode; filled?: boolean }) => (
  <svg
    width="20"
    height="20"
    viewBox="0 0 20 20"
    fill={filled ? "currentColor" : "none"}
    stroke="currentColor"
    strokeWidth="1.5"
    strokeLinecap="round"
    strokeLinejoin="round"
    aria-hidden="true"
    focusable="false"
  >
    {children}
  </svg>
);

export const MarketIcon = ({ active }: { active?: boolean }) => (
  <Svg>
    <path d="M3 16h14" />
    <path d="M4 12.5l4-4 3 3 5-6" strokeWidth={active ? 2 : 1.5} />
  </Svg>
);

export const AiIcon = ({ active }: { active?: boolean }) => (
  <Svg>
    <rect
      x="3.5"
      y="5"
      width="13"
      height="10"
      rx="3"
      fill={active ? "currentColor" : "none"}
      fillOpacity={active ? 0.2 : 0}
    />
    <path d="M10 2.5V5M7.5 9.5v1M12.5 9.5v1" />
  </Svg>
);

export const AlertsIcon = ({ active }: { active?: boolean }) => (
  <Svg>
    <path
      d="M5.5 13.5V9a4.5 4.5 0 019 0v4.5l1.5 1.5h-12z"
      fill={active ? "currentColor" : "none"}
      fillOpacity={active ? 0.2 : 0}
    />
    <path d="M8.5 17h3" />
  </Svg>
);

export const UserIcon = ({ active }: { active?: boolean }) => (
  <Svg>
    <circle cx="10" cy="7" r="3" fill={active ? "currentColor" : "none"} fillOpacity={active ? 0.2 : 0} />
    <path d="M4 17a6 6 0 0112 0" />
  </Svg>
);

export const SearchIcon = () => (
  <svg width="12" height="12" viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
    <circle cx="9" cy="9" r="5.5" />
    <path d="M13.5 13.5L17 17" strokeLinecap="round" />
  </svg>
);

export const OpacityIcon = () => (
  <svg
    width="14"
    height="14"
    viewBox="0 0 20 20"
    fill="none"
    stroke="currentColor"
    strokeWidth="1.6"
    aria-hidden="true"
  >
    <circle cx="10" cy="10" r="7" />
    <path d="M10 3a7 7 0 010 14z" fill="currentColor" />
  </svg>
);

export const SkinIcon = () => (
  <svg
    width="14"
    height="14"
    viewBox="0 0 20 20"
    fill="none"
    stroke="currentColor"
    strokeWidth="1.6"
    strokeLinejoin="round"
    aria-hidden="true"
  >
    <path d="M7 3l3 2 3-2 4 3-2 3-1.5-1V17h-7V8L5 9 3 6z" />
  </svg>
);
