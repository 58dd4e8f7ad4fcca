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

// The command names, by the function that sends each.
export const COMMANDS = {
  fetchQuotes: "fetch_quotes",
  fetchAssetQuotes: "fetch_asset_quotes",
  searchStocks: "search_stocks",
  fetchKline: "fetch_kline",
  fetchAssetKline: "fetch_asset_kline",
  fetchStockNews: "fetch_stock_news",
  fetchDragonTiger: "fetch_dragon_tiger",
  fetchFundFlow: "fetch_fund_flow",
  fetchFinancials: "fetch_financials",
  fetchFinancialReports: "fetch_financial_reports",
  fetchEtfFundamentals: "fetch_etf_fundamentals",
  sendAlertNotification: "send_alert_notification",
  ackPendingNotificationNavigation: "ack_pending_notification_navigation",
  listPendingNotificationNavigations: "list_pending_notification_navigations",
  authRequest: "auth_request",
  setTrayTitle: "set_tray_title",
  setWindowAlpha: "set_window_alpha",
  setBackgroundDrag: "set_background_drag",
  setCloseToTray: "set_close_to_tray",
  setTickerWindow: "set_ticker_window",
} as const;

// Quotes
export interface FetchQuotesArgs {
  codes: string[];
  source?: string;
}
export const fetchQuotes = (args: FetchQuotesArgs) => invoke<Quote[]>(COMMANDS.fetchQuotes, { ...args });

export interface FetchAssetQuotesArgs {
  assets: AssetKey[];
  source?: string;
}
export const fetchAssetQuotes = (args: FetchAssetQuotesArgs) => invoke<Quote[]>(COMMANDS.fetchAssetQuotes, { ...args });

// Search
export interface SearchStocksArgs {
  args: { q: string; limit: number; markets: string[]; traceId?: string };
}
export const searchStocks = (args: SearchStocksArgs) => invoke<unknown[]>(COMMANDS.searchStocks, { ...args });

// K-lines
export interface FetchKlineArgs {
  code: string;
  market: string;
  period: KlinePeriod;
}
export const fetchKline = (args: FetchKlineArgs) => invoke<KlineBar[]>(COMMANDS.fetchKline, { ...args });

export interface FetchAssetKlineArgs {
  asset: AssetKey;
  period: KlinePeriod;
}
export const fetchAssetKline = (args: FetchAssetKlineArgs) => invoke<KlineBar[]>(COMMANDS.fetchAssetKline, { ...args });

// Company data: news, boards, financials, ETF figures
export interface FetchStockNewsArgs {
  code: string;
  startDate: string; // YYYY-MM-DD
  endDate: string;
}
export const fetchStockNews = (args: FetchStockNewsArgs) => invoke<unknown[]>(COMMANDS.fetchStockNews, { ...args });

export interface CodeMarketArgs {
  code: string;
  market: string;
}
export const fetchDragonTiger = (args: CodeMarketArgs) => invoke<unknown>(COMMANDS.fetchDragonTiger, { ...args });
export const fetchFundFlow = (args: CodeMarketArgs) => invoke<unknown>(COMMANDS.fetchFundFlow, { ...args });
export const fetchFinancials = (args: CodeMarketArgs) => invoke<unknown>(COMMANDS.fetchFinancials, { ...args });

export interface FetchFinancialReportsArgs extends CodeMarketArgs {
  periods: number;
}
export const fetchFinancialReports = (args: FetchFinancialReportsArgs) =>
  invoke<unknown>(COMMANDS.fetchFinancialReports, { ...args });

export interface FetchEtfFundamentalsArgs {
  asset: AssetKey;
}
export const fetchEtfFundamentals = (args: FetchEtfFundamentalsArgs) =>
  invoke<unknown>(COMMANDS.fetchEtfFundamentals, { ...args });

// Alert notifications
export interface SendAlertNotificationArgs {
  title: string;
  body: string;
  focusOnClick: boolean;
  navigation?: AlertNotificationNavigation;
}
export const sendAlertNotification = (args: SendAlertNotificationArgs) =>
  invoke<null>(COMMANDS.sendAlertNotification, { ...args });

export interface AckPendingNotificationNavigationArgs {
  notificationId: string;
}
export const ackPendingNotificationNavigation = (args: AckPendingNotificationNavigationArgs) =>
  invoke<null>(COMMANDS.ackPendingNotificationNavigation, { ...args });

export const listPendingNotificationNavigations = () =>
  invoke<PendingNavigation[]>(COMMANDS.listPendingNotificationNavigations);

// The account proxy
export interface AuthRequestArgs {
  args: { path: string; method: string; body: unknown; accessToken: string | null };
}
export const authRequest = (args: AuthRequestArgs) => invoke<ProxyReply>(COMMANDS.authRequest, { ...args });

// Windows and tray
export const setTrayTitle = (args: { title: string }) => invoke<null>(COMMANDS.setTrayTitle, { ...args });
export const setWindowAlpha = (args: { alpha: number }) => invoke<null>(COMMANDS.setWindowAlpha, { ...args });
export const setBackgroundDrag = (args: { enabled: boolean }) => invoke<null>(COMMANDS.setBackgroundDrag, { ...args });
export const setCloseToTray = (args: { enabled: boolean }) => invoke<null>(COMMANDS.setCloseToTray, { ...args });

export interface SetTickerWindowArgs {
  visible: boolean;
  x?: number | null;
  y?: number | null;
}
export const setTickerWindow = (args: SetTickerWindowArgs) => invoke<null>(COMMANDS.setTickerWindow, { ...args });

// What a feature takes for a command whose reply it checks itself.
export type Unchecked<F extends (...args: never[]) => Promise<unknown>> = (...args: Parameters<F>) => Promise<unknown>;
