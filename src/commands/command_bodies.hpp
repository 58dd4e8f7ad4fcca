#pragma once
// The bodies of the 20 commands, each defined by the module that owns it. The dispatcher reads the arguments and
// calls these; a body answers with the JSON form of its result or its failure (a text or a MarketError object).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/arg_records.hpp"
#include "commands/dispatcher.hpp"
#include "market/identity.hpp"
#include "util/json.hpp"

namespace tw::commands {

using Result = std::expected<Json, Json>;
template <class T>
using Task = boost::asio::awaitable<T>;

// Inline: run on the calling (main) thread.
Result set_tray_title(const Context& ctx, std::string title);
Result set_window_alpha(const Context& ctx, const std::string& window, double alpha);
Result set_background_drag(const Context& ctx, const std::string& window, bool enabled);
Result set_close_to_tray(const Context& ctx, bool enabled);
Result send_alert_notification(const Context& ctx, std::string title, std::string body, bool focus_on_click,
                               std::optional<AlertNotificationNavigation> navigation);
Result ack_pending_notification_navigation(const Context& ctx, std::string notification_id);
Result list_pending_notification_navigations(const Context& ctx);

// Tasks: run on the worker pool.
Task<Result> fetch_kline(const Context& ctx, std::string code, std::string market, std::string period);
Task<Result> fetch_asset_kline(const Context& ctx, market::AssetKey asset, std::string period);
Task<Result> fetch_quotes(const Context& ctx, std::vector<std::string> codes, std::optional<std::string> source);
Task<Result> fetch_asset_quotes(const Context& ctx, std::vector<market::AssetKey> assets,
                                std::optional<std::string> source);
Task<Result> search_stocks(const Context& ctx, SearchArgs args);
Task<Result> fetch_stock_news(const Context& ctx, std::string code, std::string start_date, std::string end_date);
Task<Result> fetch_dragon_tiger(const Context& ctx, std::string code, std::string market);
Task<Result> fetch_fund_flow(const Context& ctx, std::string code, std::string market);
Task<Result> fetch_financials(const Context& ctx, std::string code, std::string market);
Task<Result> fetch_financial_reports(const Context& ctx, std::string code, std::string market,
                                     std::optional<std::uint64_t> periods);
Task<Result> fetch_etf_fundamentals(const Context& ctx, market::AssetKey asset);
Task<Result> set_ticker_window(const Context& ctx, bool visible, std::optional<double> x, std::optional<double> y);
Task<Result> auth_request(const Context& ctx, AuthRequestArgs args);

}  // namespace tw::commands
