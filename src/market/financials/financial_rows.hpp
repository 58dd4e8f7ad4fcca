#pragma once
// The main financial rows of one A share from one Eastmoney datacenter report, in the market dataset envelope.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include "market/market_dataset.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "util/json.hpp"

namespace tw::market::financials {

struct FinancialReportRow {
    std::string report_date;
    std::string report_type;
    std::optional<std::string> notice_date;
    std::optional<double> revenue;
    std::optional<double> revenue_yoy_percent;
    std::optional<double> net_profit;
    std::optional<double> net_profit_yoy_percent;
    std::optional<double> deducted_net_profit;
    std::optional<double> roe_percent;
    std::optional<double> gross_margin_percent;
    std::optional<double> net_margin_percent;
    std::optional<double> eps;
    std::optional<std::string> currency;

    bool operator==(const FinancialReportRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(FinancialReportRow, (),
                      (report_date, report_type, notice_date, revenue, revenue_yoy_percent, net_profit,
                       net_profit_yoy_percent, deducted_net_profit, roe_percent, gross_margin_percent,
                       net_margin_percent, eps, currency))

using util::to_json;

// One reply row, or nothing without a report date; fills an empty name from the row first.
std::optional<FinancialReportRow> parse_financials_row(std::string& name, const Json& row);

// From the datacenter host of `endpoints`, which must outlive the call.
boost::asio::awaitable<std::expected<MarketDataset<FinancialReportRow>, std::string>> fetch_financials(
    MarketState& state, std::string code, std::string market, const net::Endpoints& endpoints);

}  // namespace tw::market::financials
