// The program's own commands, one typed function each, over the same transport as the plugin files. Replies that the
// interface checks before use are typed as what the native side writes; the checks still run on them.
import { invoke } from "./core";
import type {
  AlertNotificationNavigation,
  AssetKey,
  KlineBar,
  KlinePeriod,
  PendingNavigation,
  ProxyReply,
  Quote,
} from "./records";

// Quotes
export interface FetchQuotesArgs {
  codes: string[];
  source?: string;
}
export const fetchQuotes = (args: FetchQuotesArgs) => invoke<Quote[]>("fetch_quotes", { ...args });

export interface FetchAssetQuotesArgs {
  assets: AssetKey[];
  source?: string;
}
export const fetchAssetQuotes = (args: FetchAssetQuotesArgs) => invoke<Quote[]>("fetch_asset_quotes", { ...args });

// Search
export interface SearchStocksArgs {
  args: { q: string; limit: number; markets: string[]; traceId?: string };
}
export const searchStocks = (args: SearchStocksArgs) => invoke<unknown[]>("search_stocks", { ...args });

// K-lines
export interface FetchKlineArgs {
  code: string;
  market: string;
  period: KlinePeriod;
}
export const fetchKline = (args: FetchKlineArgs) => invoke<KlineBar[]>("fetch_kline", { ...args });

export interface FetchAssetKlineArgs {
  asset: AssetKey;
  period: KlinePeriod;
}
export const fetchAssetKline = (args: FetchAssetKlineArgs) => invoke<KlineBar[]>("fetch_asset_kline", { ...args });

// Company data: news, boards, financials, ETF figures
export interface FetchStockNewsArgs {
  code: string;
  startDate: string; // YYYY-MM-DD
  endDate: string;
}
export const fetchStockNews = (args: FetchStockNewsArgs) => invoke<unknown[]>("fetch_stock_news", { ...args });

export interface CodeMarketArgs {
  code: string;
  market: string;
}
export const fetchDragonTiger = (args: CodeMarketArgs) => invoke<unknown>("fetch_dragon_tiger", { ...args });
export const fetchFundFlow = (args: CodeMarketArgs) => invoke<unknown>("fetch_fund_flow", { ...args });
export const fetchFinancials = (args: CodeMarketArgs) => invoke<unknown>("fetch_financials", { ...args });

export interface FetchFinancialReportsArgs extends CodeMarketArgs {
  periods: number;
}
export const fetchFinancialReports = (args: FetchFinancialReportsArgs) =>
  invoke<unknown>("fetch_financial_reports", { ...args });

export interface FetchEtfFundamentalsArgs {
  asset: AssetKey;
}
export const fetchEtfFundamentals = (args: FetchEtfFundamentalsArgs) =>
  invoke<unknown>("fetch_etf_fundamentals", { ...args });

// Alert notifications
export interface SendAlertNotificationArgs {
  title: string;
  body: string;
  focusOnClick: boolean;
  navigation?: AlertNotificationNavigation;
}
export const sendAlertNotification = (args: SendAlertNotificationArgs) =>
  invoke<null>("send_alert_notification", { ...args });

export interface AckPendingNotificationNavigationArgs {
  notificationId: string;
}
export const ackPendingNotificationNavigation = (args: AckPendingNotificationNavigationArgs) =>
  invoke<null>("ack_pending_notification_navigation", { ...args });

export const listPendingNotificationNavigations = () =>
  invoke<PendingNavigation[]>("list_pending_notification_navigations");

// The account proxy
export interface AuthRequestArgs {
  args: { path: string; method: string; body: unknown; accessToken: string | null };
}
export const authRequest = (args: AuthRequestArgs) => invoke<ProxyReply>("auth_request", { ...args });

// Windows and tray
export const setTrayTitle = (args: { title: string }) => invoke<null>("set_tray_title", { ...args });
export const setWindowAlpha = (args: { alpha: number }) => invoke<null>("set_window_alpha", { ...args });
export const setBackgroundDrag = (args: { enabled: boolean }) => invoke<null>("set_background_drag", { ...args });
export const setCloseToTray = (args: { enabled: boolean }) => invoke<null>("set_close_to_tray", { ...args });

export interface SetTickerWindowArgs {
  visible: boolean;
  x?: number | null;
  y?: number | null;
}
export const setTickerWindow = (args: SetTickerWindowArgs) => invoke<null>("set_ticker_window", { ...args });

// What a feature takes for a command whose reply it checks itself.
export type Unchecked<F extends (...args: never[]) => Promise<unknown>> = (...args: Parameters<F>) => Promise<unknown>;
