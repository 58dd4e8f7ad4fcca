#pragma once
// The daily fund flow of one A share for its last ten trading days, from Eastmoney's fund-flow history.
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

struct FundFlowRow {
    std::string trade_date;
    std::optional<double> main_net_inflow;
    std::optional<double> small_net_inflow;
    std::optional<double> medium_net_inflow;
    std::optional<double> large_net_inflow;
    std::optional<double> super_large_net_inflow;
    std::optional<double> main_net_ratio_percent;
    std::optional<double> close;
    std::optional<double> change_percent;

    bool operator==(const FundFlowRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(FundFlowRow, (),
                      (trade_date, main_net_inflow, small_net_inflow, medium_net_inflow, large_net_inflow,
                       super_large_net_inflow, main_net_ratio_percent, close, change_percent))

// One reply line: a text of at least 13 comma-separated fields; anything else gives nothing.
std::optional<FundFlowRow> parse_fund_flow_line(const Json& line);

// The request URL for the Eastmoney security id on the historical market-data host, or the URL parser's error.
std::expected<std::string, std::string> fund_flow_url(std::string_view push_his_base, std::string_view secid);

// The dataset or the command's failure text, from the historical market-data host of `endpoints` (which must outlive
// the call).
boost::asio::awaitable<std::expected<MarketDataset<FundFlowRow>, std::string>> fetch_fund_flow(
    net::HttpClient client, std::string code, std::string market, const net::Endpoints& endpoints);

}  // namespace tw::market
