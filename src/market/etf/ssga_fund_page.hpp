#pragma once
// Reader of the issuer's SPY fund page: NAV, AUM, gross expense ratio and their as-of dates out of the page's
// embedded data text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "market/etf/etf_parts.hpp"

namespace tw::market::etf {

inline constexpr std::size_t QUOTED_VALUE_WINDOW_BYTES = 1800;
inline constexpr std::string_view SPY_FUND_NAME = "SPDR S&P 500 ETF Trust";

// The text between marker B and the next double quote, both within 1800 bytes after the first marker A.
std::optional<std::string> find_quoted_value_after(std::string_view text, std::string_view marker_a,
                                                   std::string_view marker_b);

// The fund page part, read from the page text; `url` is the page URL as text.
PartResult<SpyFundPart> parse_spy_fund_page(std::string_view page, std::string url);

}  // namespace tw::market::etf
