// The quote record of the market gateway, as the rows, the alerts and the bus's quote event read it.
import type { AssetKey } from "../shell/records";

export interface GatewayQuote extends AssetKey {
  code: string;
  name: string;
  price: number | null;
  change: number | null;
  changePercent: number | null;
  open: number | null;
  high: number | null;
  low: number | null;
  preClose: number | null;
  volume: number | null;
  amount: number | null;
  turnoverRate: number | null;
  quoteTime: string;
  source: string;
  isStale: boolean;
}
