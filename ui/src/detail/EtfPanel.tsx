// The ETF fundamentals under the chart: five figures, the top holdings and the notes on what the free sources lack.
import type { EtfFundamentals } from "./etf";
import { aumText, feeText, navText, premiumText } from "./format";

export type EtfPanelState = "idle" | "loading" | "ready" | "error";

export function EtfPanel({
  value,
  state,
  error,
  onRetry,
}: {
  value: EtfFundamentals | null;
  state: EtfPanelState;
  error: string;
  onRetry(): void;
}) {
  if (state === "idle" || state === "loading") {
    return (
      <section className="etf-panel" aria-label="ETF基金资料" aria-busy="true">
        <div className="etf-status">正在读取免费公开基金资料…</div>
      </section>
    );
  }
  if (state === "error" || !value) {
    return (
      <section className="etf-panel" aria-label="ETF基金资料">
        <div className="etf-status">{error || "ETF基金资料暂不可用"}</div>
        <button type="button" className="detail-retry" onClick={onRetry}>
          重试
        </button>
      </section>
    );
  }
  const figures: [string, string, string | null][] = [
    ["单位净值", navText(value.navPerShare), value.navAsOf],
    ["IOPV", navText(value.iopv), value.iopvAsOf],
    ["溢折价", premiumText(value.premiumDiscountPercent), value.iopvAsOf],
    ["基金规模", aumText(value.aum, value.aumCurrency), value.aumAsOf],
    ["年费率", feeText(value.fees), null],
  ];
  const notes = [
    ...(value.isStale ? ["当前展示24小时内陈旧缓存"] : []),
    ...value.warnings,
    ...value.limitations,
    ...(value.missingSections.length ? [`缺口：${value.missingSections.join("、")}`] : []),
    ...(value.sources.length ? [`来源：${value.sources.map((s) => s.name).join("、")}`] : []),
  ];
  const holdings = value.holdings.slice(0, 10);
  return (
    <section className={value.degraded ? "etf-panel degraded" : "etf-panel"} aria-label="ETF基金资料">
      <div className="etf-figures">
        {figures.map(([label, text, date]) => (
          <div key={label} className="etf-figure" title={date ? `截至 ${date}` : undefined}>
            <span className="etf-figure-label">{label}</span>
            <span className="etf-figure-value mono">{text}</span>
          </div>
        ))}
      </div>
      <div className="etf-holdings">
        <div className="etf-heading">前十大持仓{value.holdingsAsOf ? ` · ${value.holdingsAsOf}` : ""}</div>
        {holdings.length === 0 ? (
          <div className="etf-empty">免费源暂未覆盖</div>
        ) : (
          <ol className="etf-holding-list">
            {holdings.map((h) => (
              <li key={h.rank}>
                {h.symbol ?? h.name}
                {h.weightPercent !== null ? ` ${h.weightPercent.toFixed(2)}%` : ""}
              </li>
            ))}
          </ol>
        )}
      </div>
      {notes.length > 0 && (
        <details className="etf-notes">
          <summary>数据说明 · {value.missingSections.length} 项缺口</summary>
          <ul>
            {notes.map((note, i) => (
              <li key={i}>{note}</li>
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}
