#pragma once
// The multi-period financial reports of one A share: validation, the report cache, the six parts and the Sina
// fallback, the merge, and the stale copy when the live sources give nothing usable.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "market/financial_records.hpp"
#include "market/market_state.hpp"
#include "market/records.hpp"
#include "net/endpoints.hpp"

namespace tw::market::financials {

inline constexpr const char* FINANCIALS_TARGET = "market::financials";

// The live parts come from the hosts of `endpoints`, which must outlive the call.
boost::asio::awaitable<std::expected<DeepFinancials, MarketError>> load_financial_reports(
    MarketState& state, std::string code, std::string market, std::optional<std::uint64_t> periods,
    const net::Endpoints& endpoints);

}  // namespace tw::market::financials
