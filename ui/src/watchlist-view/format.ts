// Number texts shared by the list and the skins.
export type Direction = "up" | "flat" | "down";

export function direction(changePercent: number): Direction {
  if (changePercent > 0) return "up";
  if (changePercent === 0) return "flat";
  return "down";
}

export const fixed2 = (n: number) => n.toFixed(2);

// "+1.20%", "0.00%", "-0.85%": a plus only when rising, the value's own minus otherwise.
export const badgePercent = (changePercent: number) => `${changePercent > 0 ? "+" : ""}${changePercent.toFixed(2)}%`;

// "+1.50%", "-1.50%", "0.00%": the sign from the value, then its magnitude.
export function signedAbsPercent(changePercent: number): string {
  const sign = changePercent > 0 ? "+" : changePercent < 0 ? "-" : "";
  return `${sign}${Math.abs(changePercent).toFixed(2)}%`;
}

// "+0.42" when the row rises, the value's own form otherwise.
export const signedAmount = (amount: number, changePercent: number) =>
  `${changePercent > 0 ? "+" : ""}${amount.toFixed(2)}`;
