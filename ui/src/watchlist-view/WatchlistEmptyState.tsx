// What the market view shows instead of rows: the sign-in invitation, or how to add the first stock.
import "./watchlist-view.css";

export interface WatchlistEmptyStateProps {
  variant: "default" | "login";
  onAddClick?(): void;
  onLogin?(): void;
}

export function WatchlistEmptyState({ variant, onAddClick, onLogin }: WatchlistEmptyStateProps) {
  if (variant === "login") {
    return (
      <button type="button" className="watchlist-empty login" onClick={() => onLogin?.()} data-tidewell-drag-region="">
        <span className="line">
          <span className="dim">登录后查看并</span>
          <span className="bright">同步你的自选股</span>
        </span>
        <span className="line">
          <span className="dim">点此</span>
          <span className="red">登录 / 注册</span>
          <span className="bright">👆</span>
        </span>
      </button>
    );
  }
  return (
    <button
      type="button"
      className="watchlist-empty default"
      onClick={() => onAddClick?.()}
      data-tidewell-drag-region=""
    >
      <span className="line">
        <span className="dim">点击</span>
        <span className="bright">搜索</span>
        <span className="dim">，输入</span>
        <span className="bright">名称/代码</span>
      </span>
      <span className="line">
        <span className="dim">添加👆，点</span>
        <span className="bright">⊗</span>
        <span className="dim">关闭👆</span>
      </span>
      <span className="line">
        <span className="red">祝您发</span>
        <span className="bright">大</span>
        <span className="dim">财💰💰💰</span>
      </span>
    </button>
  );
}
