#pragma once
// Lenient readers of the JSON values in the financial-report replies, the Sina item lookups, and the rounding used
// by every computed figure of the reports.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market::financials {

// The machine epsilon of doubles: a quotient is formed only when |divisor| is strictly greater.
inline constexpr double DIVISOR_EPSILON = 2.220446049250313e-16;
// True when value may divide (a NaN divisor fails).
bool passes_divisor_guard(double divisor);

// round(x * 10^n) / 10^n, halves away from zero.
double round2(double x);
double round4(double x);
double round6(double x);

// A finite number from a JSON number, or from a numeric text ("1,234.5", "12.5%", " 3 ") read by
// util::parse_decimal; "--", "null" and anything else give nothing.
std::optional<double> json_number(const Json& value);

// YYYY-MM-DD from "2023-12-31 00:00:00", "20231231" or "2023年12月31日".
std::optional<std::string> normalize_report_date(std::string_view text);
// "一季报", "中报", "三季报", "年报" by month and day, else "定期报告".
std::string report_name_from_date(std::string_view date);
// true/false from a boolean, the integers 0 and 1, or texts such as "yes", "是", "否".
std::optional<bool> json_loose_bool(const Json& value);
// A trimmed text that is not empty.
std::optional<std::string> json_string(const Json& value);
// The ASCII digits of text, at most limit of them.
std::string digits_only(std::string_view text, std::size_t limit);
// SOURCE_UNAVAILABLE "东财{what}失败: {message}" when the reply's "success" is the boolean false.
std::optional<MarketError> check_eastmoney_success(const Json& reply, std::string_view what);

// The value of the first item whose "item_field" equals a code, codes tried in order.
std::optional<double> sina_item_value(const Json& items, std::initializer_list<std::string_view> codes);
// The same over "item_tongbi", turned from a ratio into percent (six decimals).
std::optional<double> sina_item_yoy(const Json& items, std::initializer_list<std::string_view> codes);

// The member at a path of object keys, or nullptr when a step is missing or not an object.
const Json* find_path(const Json& value, std::initializer_list<std::string_view> keys);
// The member key of an object, or nullptr.
const Json* find_member(const Json& value, std::string_view key);

// Shortest plain decimal text of a number, never with an exponent: 1, -1, 2.5.
std::string plain_decimal(double value);

}  // namespace tw::market::financials
