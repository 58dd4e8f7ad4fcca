// The quote figures under the chart of a security that is not an ETF; a changed figure flashes for 380 ms.
import { useEffect, useRef, useState } from "react";
import { useDebounced } from "../core/timers";
import type { DayFigures } from "../market/dayFigures";
import { amountText, priceText, turnoverText, volumeText } from "./format";

export const FLASH_MS = 380;

export interface QuoteFigures extends DayFigures {
  market: string;
  prevClose?: number;
}

function Figure({ label, value, text }: { label: string; value: number | undefined; text: string }) {
  const [flash, setFlash] = useState<"up" | "down" | null>(null);
  const previous = useRef(value);
  const endFlash = useDebounced(() => setFlash(null), FLASH_MS);
  useEffect(() => {
    const before = previous.current;
    previous.current = value;
    if (
      typeof before !== "number" ||
      typeof value !== "number" ||
      !Number.isFinite(before) ||
      !Number.isFinite(value) ||
      before === value
    )
      return;
    setFlash(value > before ? "up" : "down");
    endFlash();
  }, [value, endFlash]);
  return (
    <div className="quote-figure">
      <span className="quote-figure-label">{label}</span>
      <span className={`quote-figure-value mono${flash ? ` flash-${flash}` : ""}`} data-flash={flash ?? undefined}>
        {text}
      </span>
    </div>
  );
}

export function QuoteMetricsPanel({ stock }: { stock: QuoteFigures }) {
  const rows: [string, number | undefined, string][] = [
    ["今开", stock.open, priceText(stock.open)],
    ["最高", stock.high, priceText(stock.high)],
    ["最低", stock.low, priceText(stock.low)],
    ["昨收", stock.prevClose, priceText(stock.prevClose)],
    ["成交量", stock.volume, volumeText(stock.volume, stock.market)],
    ["成交额", stock.amount, amountText(stock.amount)],
    ["换手率", stock.turnoverRate, turnoverText(stock.turnoverRate)],
  ];
  return (
    <section className="quote-metrics" aria-label="行情数据">
      {rows.map(([label, value, text]) => (
        <Figure key={label} label={label} value={value} text={text} />
      ))}
    </section>
  );
}
