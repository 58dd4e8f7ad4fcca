#pragma once
// The two Eastmoney JSON sources of a Shanghai or Shenzhen fund: the latest NAV from the fund-data interface and the
// price, name and IOPV from the push quote interface; the JSON value readers they share.
#include <optional>
#include <string>
#include <string_view>

#include "market/etf/etf_parts.hpp"
#include "util/json.hpp"

namespace tw::market::etf {

inline constexpr double ETF_IOPV_MIN_RATIO = 0.5;
inline constexpr double ETF_IOPV_MAX_RATIO = 1.5;

// A number, or a text read by parse_number_text; none for anything else. `value` may be null (absent).
std::optional<double> json_number_or_text(const Json* value);
// A string trimmed of Unicode white space; none for anything else.
std::optional<std::string> json_trimmed_text(const Json* value);
// A date from a string or a number: YYYY-MM-DD as given, or 8 digits rewritten; none otherwise.
std::optional<std::string> json_date_text(const Json* value);

// Checks a NAV history reply; `url` is the request URL as sent.
PartResult<EtfNavPart> parse_eastmoney_nav(const Json& reply, std::string url);
// Checks a quote reply for `symbol`; `url` is the request URL as sent.
PartResult<EtfQuotePart> parse_eastmoney_etf_quote(const Json& reply, std::string_view symbol, std::string url);

}  // namespace tw::market::etf
