// The shimmering stand-in for a price that has not arrived yet.
export const QUOTE_LOADING_LABEL = "行情加载中";

export function QuotePlaceholder({ className = "" }: { className?: string }) {
  return <span className={`quote-shimmer ${className}`.trim()} role="img" aria-label={QUOTE_LOADING_LABEL} />;
}
