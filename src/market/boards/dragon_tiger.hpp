#pragma once
// The dragon-tiger list of one A share: the newest entries of the exchanges' unusual-trading list from one
// Eastmoney datacenter report.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "market/market_dataset.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tw::market {

struct DragonTigerRow {
    std::string trade_date;
    std::optional<std::string> reason;
    std::optional<std::string> explanation;
    std::optional<double> close;
    std::optional<double> change_percent;
    std::optional<double> turnover_rate_percent;
    std::optional<double> buy_amount;
    std::optional<double> sell_amount;
    std::optional<double> net_amount;
    std::optional<std::string> market_name;

    bool operator==(const DragonTigerRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(DragonTigerRow, (),
                      (trade_date, reason, explanation, close, change_percent, turnover_rate_percent, buy_amount,
                       sell_amount, net_amount, market_name))

// Collects the envelope's name from the element (when still empty), then reads the row; nothing without a valid
// TRADE_DATE.
std::optional<DragonTigerRow> parse_dragon_tiger_row(std::string& name, const Json& row);

// The request URL for the resolved code on the datacenter host, or the URL parser's error text.
std::expected<std::string, std::string> dragon_tiger_url(std::string_view datacenter_base, std::string_view code);

// The dataset or the command's failure text, from the datacenter host of `endpoints` (which must outlive the call).
boost::asio::awaitable<std::expected<MarketDataset<DragonTigerRow>, std::string>> fetch_dragon_tiger(
    net::HttpClient client, std::string code, std::string market, const net::Endpoints& endpoints);

}  // namespace tw::market
