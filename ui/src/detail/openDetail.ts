// The detail record of an index from the index bar, and the market its code belongs to.
import { parseAShareCode } from "../market/identity";
import type { IndexValue } from "../market/indices";
import type { DetailStock, MarketOverride } from "./StockDetail";

export interface IndexDetailRecord extends DetailStock {
  assetId: string;
  changeAmount: number;
  prevClose: number;
  order: number;
}

export const indexMarket = (code: string): MarketOverride =>
  code.startsWith("399") ? "sz" : code.startsWith("899") ? "bj" : "sh";

export function indexDetailRecord(value: IndexValue): IndexDetailRecord | null {
  const asset = parseAShareCode(value.code);
  if (!asset) return null;
  return {
    ...asset,
    assetId: `${asset.market}:${asset.symbol}`,
    code: asset.symbol,
    name: value.name,
    price: value.price,
    changePercent: value.changePercent,
    changeAmount: 0,
    prevClose: value.price / (1 + value.changePercent / 100),
    order: 0,
  };
}
