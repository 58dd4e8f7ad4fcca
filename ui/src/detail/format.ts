// Number texts of the detail view: the sub-pane legend, the quote figures and the ETF figures.
import { isFiniteNumber } from "../core/guards";
import type { EtfFees } from "./etf";

export function legendValueText(v: number | null | undefined, volume: boolean): string {
  if (!isFiniteNumber(v)) return "--";
  const a = Math.abs(v);
  if (volume && a >= 1e8) return `${(v / 1e8).toFixed(1)}亿`;
  if (volume && a >= 1e4) return `${(v / 1e4).toFixed(1)}万`;
  return a >= 1000 ? v.toFixed(0) : v.toFixed(2);
}

// open, high, low: "--" when not a number; prevClose: "--" when not finite.
export const priceText = (v: number | null | undefined) => (isFiniteNumber(v) ? v.toFixed(2) : "--");

export function volumeText(v: number | null | undefined, market: string): string {
  if (!isFiniteNumber(v) || v <= 0) return "--";
  if (market === "us") {
    if (v >= 1e8) return `${(v / 1e8).toFixed(2)}亿股`;
    if (v >= 1e4) return `${(v / 1e4).toFixed(1)}万股`;
    return `${Math.round(v)}股`;
  }
  const n = v / 100;
  if (n >= 1e8) return `${(n / 1e8).toFixed(2)}亿手`;
  if (n >= 1e4) return `${(n / 1e4).toFixed(1)}万手`;
  return `${Math.round(n)}手`;
}

export function amountText(v: number | null | undefined): string {
  if (!isFiniteNumber(v) || v <= 0) return "--";
  if (v >= 1e8) return `${(v / 1e8).toFixed(2)}亿`;
  if (v >= 1e4) return `${(v / 1e4).toFixed(1)}万`;
  return v.toFixed(0);
}

export const turnoverText = (v: number | null | undefined) => (isFiniteNumber(v) ? `${v.toFixed(2)}%` : "--");

export const signedPercentText = (v: number, decimals: number) => `${v > 0 ? "+" : ""}${v.toFixed(decimals)}%`;

export const navText = (v: number | null) => (isFiniteNumber(v) ? v.toFixed(v >= 100 ? 2 : 4) : "--");

export const premiumText = (v: number | null) => (isFiniteNumber(v) ? signedPercentText(v, 3) : "--");

export function aumText(v: number | null, currency: string | null): string {
  if (!isFiniteNumber(v)) return "--";
  const prefix = currency === "USD" ? "$" : currency === "CNY" ? "¥" : "";
  if (v >= 1e9) return `${prefix}${(v / 1e9).toFixed(1)}B`;
  if (v >= 1e6) return `${prefix}${(v / 1e6).toFixed(1)}M`;
  return `${prefix}${v.toFixed(0)}`;
}

export function feeText(fees: EtfFees | null): string {
  if (!fees) return "--";
  if (isFiniteNumber(fees.expenseRatioPercent)) return `${fees.expenseRatioPercent.toFixed(4)}%`;
  const parts: string[] = [];
  if (isFiniteNumber(fees.managementFeePercent)) parts.push(`管${fees.managementFeePercent}%`);
  if (isFiniteNumber(fees.custodianFeePercent)) parts.push(`托${fees.custodianFeePercent}%`);
  if (isFiniteNumber(fees.serviceFeePercent)) parts.push(`服${fees.serviceFeePercent}%`);
  return parts.length ? parts.join("/") : "--";
}

// MM-DD of the Beijing calendar day.
export const beijingMonthDay = (ms: number) => new Date(ms + 8 * 3_600_000).toISOString().slice(5, 10);
