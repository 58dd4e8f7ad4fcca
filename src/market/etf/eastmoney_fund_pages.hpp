#pragma once
// The three Eastmoney fund archive pages of a Shanghai or Shenzhen fund: scale, fees and top holdings. Tables are
// read by the exact text of their header cells, never by column position.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/etf/etf_parts.hpp"

namespace tw::market::etf {

inline constexpr double ETF_SCALE_MAX_YI = 1'000'000;
inline constexpr std::size_t ETF_MAX_HOLDINGS = 10;
inline constexpr std::size_t ETF_FEE_WINDOW_BYTES = 320;
inline constexpr std::size_t ETF_DATE_WINDOW_BYTES = 512;

// Index of the first header equal to `name`, or SOURCE_SCHEMA_CHANGED "公开源表头缺少“{name}”，拒绝按位置猜列".
std::expected<std::size_t, MarketError> find_header_index(const std::vector<std::string>& headers,
                                                          std::string_view name);

// The number in the first "<td" cell within 320 bytes after the label.
std::optional<double> find_fee_percent(std::string_view page, std::string_view label);

// The first YYYY-MM-DD date within 512 bytes after the marker.
std::optional<std::string> find_date_after_marker(std::string_view page, std::string_view marker);

// Page readers; `url` is the request URL as sent (the fee page's own URL for the fees).
PartResult<EtfScalePart> parse_eastmoney_scale_page(std::string_view page, std::string url);
PartResult<EtfFeePart> parse_eastmoney_fee_page(std::string_view page, std::string url);
PartResult<EtfHoldingsPart> parse_eastmoney_holdings_page(std::string_view page, std::string url);

}  // namespace tw::market::etf
