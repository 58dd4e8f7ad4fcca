#pragma once
// Pure helpers that turn the loose dates, times and values of the data sources into the forms that cross the
// command boundary. Dates and times without a zone are Beijing time (UTC+8). Unusable input gives nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tw::market {

// A string trimmed; a number in its JSON text (integers plain, other numbers in the shortest round-trip form with
// a fraction or exponent, e.g. "12.0"); null, booleans, arrays and objects give nothing.
std::optional<std::string> json_text(const Json& value);

// The leading YYYY-MM-DD of a text value (not checked against the calendar); anything else gives nothing.
std::optional<std::string> normalize_date(const Json& value);

// Epoch milliseconds of a Beijing date ("2024-03-15", "20240315", "2024年03月15日") with an optional time after the
// first blank, or in `time` which then wins ("09:30", "0930", "09:30:00").
std::optional<std::int64_t> parse_date_loose(std::string_view text,
                                             std::optional<std::string_view> time = std::nullopt);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day);

// "YYYY-MM-DDTHH:MM:SS+08:00" for a valid Beijing local time; nothing for an impossible one.
std::optional<std::string> format_quote_time(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                                             std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

// The plain decimal text of n.
std::string epoch_seconds_text(std::uint64_t n);

// Days in the month (1 to 12) of the proleptic Gregorian year; 0 for an invalid month.
std::uint32_t days_in_month(std::int64_t year, std::uint32_t month);

}  // namespace tw::market
