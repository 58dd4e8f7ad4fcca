/*
 * Converts dates and times between text, numbers and calendar fields by plain integer arithmetic,
 * with no use of the system's time zone or clock. Loose text is reduced to its digits, checked
 * against the calendar, turned into a day count and then shifted from Beijing time to UTC. The
 * functions share no state, and input that fails a check gives an empty result instead of an
 * error.
 */
#include "market/date_helpers.hpp"

#include <cstdio>

#include "util/text.hpp"

namespace tw::market {
namespace {

std::string digits_of(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (util::is_ascii_digit(c)) out.push_back(c);
    }
    return out;
}

// The caller must make sure that at + 1 is inside s and that both characters are digits, as
// neither is checked here.
std::uint32_t two_digits(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>((s[at] - '0') * 10 + (s[at + 1] - '0'));
}

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap(year)) return 29;
    return lengths[month - 1];
}

std::optional<std::string> json_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return std::string(util::trim(value.get_ref<const std::string&>()));
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return util::format_double(value.get<double>());
        default:
            return std::nullopt;
    }
}

std::optional<std::string> normalize_date(const Json& value) {
    auto text = json_text(value);
    // Numbers are refused here although json_text can render them, so 20240315 given as a JSON
    // number yields nothing.
    if (!text || !value.is_string()) return std::nullopt;
    const std::string_view t = *text;
    // The boundary test keeps the cut at byte 10 from splitting a multi-byte character.
    if (t.size() < 10 || !util::is_char_boundary(t, 10)) return std::nullopt;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? t[i] != '-' : !util::is_ascii_digit(t[i])) return std::nullopt;
    }
    return std::string(t.substr(0, 10));
}

std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day) {
    // Years counted from March, in 400-year eras of 146,097 days.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Integer division rounds toward zero, so negative years are shifted by 399 to round down. For
    // y = -1 this gives era -1 and yoe 399, which keeps yoe in its range.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;  // [0, 399]
    const std::int64_t m = month;
    // With March as month 0, the leap day falls at the end of the year and needs no special case.
    // April 1 gives (153 * 1 + 2) / 5 = 31, the length of March.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;              // [0, 146096]
    // The constant is the day number of 1970-01-01 counted from 0000-03-01. That date has era 4
    // and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_date_loose(std::string_view text, std::optional<std::string_view> time) {
    const std::string_view trimmed = util::trim(text);
    const std::size_t blank = trimmed.find(' ');
    const std::string_view date_part = trimmed.substr(0, blank);
    std::optional<std::string_view> rest;
    if (blank != std::string_view::npos) rest = trimmed.substr(blank + 1);

    const std::string date = digits_of(date_part);
    // Months and days need their leading zero: "2024-3-5" leaves six digits and is refused.
    if (date.size() != 8) return std::nullopt;
    const auto year = static_cast<std::int32_t>(two_digits(date, 0) * 100 + two_digits(date, 2));
    const std::uint32_t month = two_digits(date, 4);
    const std::uint32_t day = two_digits(date, 6);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;

    const std::string clock = digits_of(time ? *time : rest ? *rest : std::string_view("0000"));
    // "9:30" leaves three digits and is refused. Seconds are read only from six digits on, and
    // digits after the sixth are ignored.
    if (clock.size() < 4) return std::nullopt;
    const std::uint32_t hour = two_digits(clock, 0);
    const std::uint32_t minute = two_digits(clock, 2);
    const std::uint32_t second = clock.size() >= 6 ? two_digits(clock, 4) : 0;
    if (hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;

    const std::int64_t days = days_from_civil(year, static_cast<std::int32_t>(month), static_cast<std::int32_t>(day));
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    // Takes off the eight hours of UTC+8 in milliseconds, so 1970-01-01 08:00 in Beijing becomes
    // 0.
    return seconds * 1000 - 28800000;
}

std::optional<std::string> format_quote_time(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                                             std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour >= 24 ||
        minute >= 60 || second >= 60) {
        return std::nullopt;
    }
    // A year of ten digits, the longest a 32-bit value can give, needs 31 characters and the
    // terminator, so the text fits.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u+08:00", year, month, day, hour, minute, second);
    return std::string(buf);
}

std::string epoch_seconds_text(std::uint64_t n) { return std::to_string(n); }

}  // namespace tw::market
