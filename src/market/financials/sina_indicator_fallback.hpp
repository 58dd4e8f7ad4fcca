#pragma once
// The main indicators from Sina, asked for when the Eastmoney indicators fail.
#include <cstdint>
#include <expected>
#include <string>

#include "market/financials/eastmoney_reports.hpp"
#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market::financials {

inline constexpr std::string_view SINA_INDICATOR_SOURCE_VALUE = "gjzb";

// Reads a Sina main-indicators reply: rows newest first, at most periods of them, nine indicator keys filled.
std::expected<IndicatorPart, MarketError> parse_sina_indicator_reply(const Json& reply, std::uint64_t periods,
                                                                     std::string url);

}  // namespace tw::market::financials
