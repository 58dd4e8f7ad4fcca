// The records the native side writes and reads at the command boundary, as they travel (camelCase keys). Numbers the
// native side cannot give travel as null.

export type Market = "sh" | "sz" | "bj" | "hk" | "us";
export type InstrumentType = "stock" | "etf";
export type Currency = "CNY" | "HKD" | "USD";

export interface TencentProviderIds {
  quote: string;
  kline: string;
}

export interface ProviderIds {
  eastmoney: string;
  tencent?: TencentProviderIds;
  sina?: string;
}

export interface AssetKey {
  market: Market;
  symbol: string;
  instrumentType: InstrumentType;
  venue?: string;
  currency: Currency;
  providerIds: ProviderIds;
}

export type MarketErrorCode =
  | "SOURCE_TIMEOUT"
  | "SOURCE_EMPTY"
  | "SOURCE_RATE_LIMITED"
  | "SOURCE_SCHEMA_CHANGED"
  | "SOURCE_UNAVAILABLE"
  | "NETWORK_ERROR";

// The structured failure of the search, financial-report and ETF commands; SOURCE_EMPTY and SOURCE_RATE_LIMITED
// carry no message. The other commands fail with a text.
export interface MarketError {
  code: MarketErrorCode;
  message?: string;
}

export interface Quote {
  market: string;
  code: string;
  name: string;
  price: number | null;
  changePercent: number | null;
  changeAmount: number | null;
  prevClose: number | null;
  open: number | null;
  high: number | null;
  low: number | null;
  volume: number | null;
  amount: number | null;
  turnoverRate: number | null;
  quoteTime: string | null;
  source: string;
}

export type KlinePeriod = "minute" | "day" | "week" | "month";

export interface KlineBar {
  ts: number; // epoch milliseconds
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
  amount: number;
}

// Where a clicked alert notification leads.
export interface AlertNotificationNavigation {
  ownerUserId: string;
  code: string;
  name: string;
  market: string;
  price: number;
  changePercent: number | null;
  triggeredAt: string;
}

// A navigation the native side keeps until the interface acknowledges it.
export interface PendingNavigation extends AlertNotificationNavigation {
  notificationId: string;
}

// The backend's answer as the account proxy hands it on.
export interface ProxyReply {
  status: number;
  body: unknown;
}
