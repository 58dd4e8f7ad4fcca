// Keeps a failing view to itself: a render error inside shows the view's own failure line in its place, and the rest
// of the window goes on. A view mounted afresh (shown again, or for another user) tries again.
import { Component, type ErrorInfo, type ReactNode } from "react";

export const VIEW_FAILURES = {
  market: "行情列表暂时无法显示，请稍后再试",
  ai: "AI 助手暂时无法显示，请稍后再试",
  alerts: "价格预警暂时无法显示，请稍后再试",
  user: "“我的”页面暂时无法显示，请稍后再试",
  detail: "详情暂时无法显示，请稍后再试",
  search: "搜索暂时无法显示，请稍后再试",
} as const;

export class ViewBoundary extends Component<
  { view: keyof typeof VIEW_FAILURES; children?: ReactNode },
  { failed: boolean }
> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[app] ${this.props.view} view failed:`, error, info.componentStack);
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="view-failure" role="alert" data-view-failure={this.props.view}>
        {VIEW_FAILURES[this.props.view]}
      </div>
    );
  }
}
