// The footer of the market view: the index bar and the dot that warns when the watchlist shows cached prices.
import { useService } from "../core/servicesContext";
import { useMarketIndices, type IndexValue } from "./indices";
import "./StatusBar.css";

export const MOCK_DOT_TITLE = "行情连接异常,当前为缓存数据";
export const MOCK_DOT_LABEL = "行情异常";

export function formatIndexChange(changePercent: number): string {
  return `${changePercent > 0 ? "+" : ""}${changePercent.toFixed(2)}%`;
}

const signClass = (v: number) => (v > 0 ? "idx-up" : v < 0 ? "idx-down" : "idx-flat");

export interface StatusBarProps {
  isMock: boolean;
  enabled?: boolean;
  onIndexClick?: (value: IndexValue) => void;
}

export function StatusBar({ isMock, enabled = true, onIndexClick }: StatusBarProps) {
  const indices = useMarketIndices(enabled, useService("indices"));
  return (
    <footer className="status-bar" data-tidewell-drag-region="">
      {indices.map((value) => (
        <button
          key={value.code}
          type="button"
          className={`status-index priority-${value.priority} ${signClass(value.changePercent)}`}
          title={`${value.name} ${value.price.toFixed(2)}`}
          onClick={() => onIndexClick?.(value)}
        >
          <span className="status-index-label">{value.label}</span>
          <span className="status-index-change">{formatIndexChange(value.changePercent)}</span>
        </button>
      ))}
      {isMock && <span className="status-mock-dot" role="img" title={MOCK_DOT_TITLE} aria-label={MOCK_DOT_LABEL} />}
    </footer>
  );
}
