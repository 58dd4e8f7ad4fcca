/*
 * Converts between Unix milliseconds and calendar text, and checks the ids and paging marks that
 * requests carry. The calendar functions rest on one UTC conversion: China times are shifted by
 * the fixed offset before it and shifted back after. Paging runs from a parsed mark to a start
 * position, through the rows counted by KeysetPage, to the text of the next mark.
 */
#include "backend/core/route_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <set>

namespace tw::backend {

namespace {

// The largest integer up to which a double holds every whole number exactly, so an id survives
// JSON readers that keep numbers as doubles.
constexpr long long kMaxSafeId = (1LL << 53) - 1;

// The UTC calendar fields of a time (days to civil date as in H. Hinnant's date algorithms): gmtime_r takes
// the C library's time zone lock, which every server thread would share.
std::tm utc_tm(std::int64_t ms) {
    std::int64_t s = ms / 1000;
    // Division truncates toward zero, so times before 1970 need a step down: -1 ms gives second
    // -1, then day -1 and second 86399, which is 1969-12-31 23:59:59.
    if (ms % 1000 < 0) --s;
    std::int64_t days = s / 86400, secs = s % 86400;
    if (secs < 0) secs += 86400, --days;
    // Counts days from 0000-03-01, so that a leap day falls at the end of a year. Day 0 gives z =
    // 719468, era 4, day of era 135080, year of era 369 and day of year 306, which comes out as
    // 1970-01-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, hence the added one.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs / 60 % 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    return tm;
}

}  // namespace

void append_iso_time(std::string& out, std::int64_t ms) {
    const std::tm tm = utc_tm(ms);
    // Kept in 0 to 999 for negative times as well: -1 ms gives 999, matching the second rounded
    // down above.
    const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    const int year = tm.tm_year + 1900;
    // The fixed layout below has room for exactly four year digits, so other years take the
    // formatted print.
    if (year < 0 || year > 9999) {
        char buf[96];
        const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, tm.tm_mon + 1,
                                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    // "YYYY-MM-DDTHH:MM:SS.mmmZ", written digit by digit (the formatted print costs more than the page it is for).
    char buf[24];
    auto put = [&buf](int at, int value, int digits) {
        // Fills from the last digit back, which pads with zeros: 7 in two digits becomes "07".
        for (int i = digits - 1; i >= 0; --i, value /= 10) buf[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    buf[4] = '-';
    put(5, tm.tm_mon + 1, 2);
    buf[7] = '-';
    put(8, tm.tm_mday, 2);
    buf[10] = 'T';
    put(11, tm.tm_hour, 2);
    buf[13] = ':';
    put(14, tm.tm_min, 2);
    buf[16] = ':';
    put(17, tm.tm_sec, 2);
    buf[19] = '.';
    put(20, millis, 3);
    buf[23] = 'Z';
    // The buffer has no terminating zero, so its length is passed along.
    out.append(buf, sizeof buf);
}

std::string iso_time(std::int64_t ms) {
    std::string out;
    append_iso_time(out, ms);
    return out;
}

std::string china_day(std::int64_t ms) {
    const std::tm tm = utc_tm(ms + kChinaOffsetMs);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::optional<std::int64_t> china_day_start(std::string_view day) {
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) -> int {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            // The -1 for a character that is no digit fails the range checks below, whichever
            // field it came from.
            if (day[i] < '0' || day[i] > '9') return -1;
            v = v * 10 + (day[i] - '0');
        }
        return v;
    };
    const int y = number(0, 4), m = number(5, 2), d = number(8, 2);
    if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    const std::time_t t = timegm(&tm);
    // 2026-02-30 rolls over to March: not a day.
    if (china_day(static_cast<std::int64_t>(t) * 1000) != day) return std::nullopt;
    return static_cast<std::int64_t>(t) * 1000 - kChinaOffsetMs;
}

std::int64_t china_day_start_ms(std::int64_t ms) {
    const std::int64_t local = ms + kChinaOffsetMs;
    // Rounds down for negative values too: a local time of -1 gives day -1, where plain division
    // would give 0.
    const std::int64_t day = (local >= 0 ? local : local - kDayMs + 1) / kDayMs;
    return day * kDayMs - kChinaOffsetMs;
}

std::int64_t china_day_number(std::int64_t ms) { return (china_day_start_ms(ms) + kChinaOffsetMs) / kDayMs; }

std::optional<std::int64_t> utc_day_start(std::string_view day) {
    const auto start = china_day_start(day);
    if (!start) return std::nullopt;
    return *start + kChinaOffsetMs;
}

int china_weekday(std::int64_t ms) {
    const std::int64_t days = china_day_number(ms);
    // Adding 7 keeps days before 1970 from going negative: day -1 gives (-1 + 7 + 4) % 7 = 3, a
    // Wednesday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

std::optional<long long> parse_id(std::string_view text) {
    long long v = 0;
    // Sixteen digits are enough for the largest id, and refusing a leading zero leaves each id one
    // spelling. A minus sign gets past this line but fails the v < 1 test.
    if (text.empty() || text.size() > 16 || text.front() == '0') return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > kMaxSafeId) return std::nullopt;
    return v;
}

std::optional<PageMark> parse_page_mark(std::string_view text) {
    const auto sep = text.find('_');
    if (sep == std::string_view::npos || sep == 0 || sep > 16) return std::nullopt;
    PageMark m;
    const auto a = text.substr(0, sep);
    auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), m.created_ms);
    // A time of 0 is accepted, while the id after the separator must be at least 1.
    if (ec != std::errc() || end != a.data() + a.size() || m.created_ms < 0) return std::nullopt;
    auto id = parse_id(text.substr(sep + 1));
    if (!id) return std::nullopt;
    m.id = *id;
    return m;
}

std::expected<PageMark, ApiError> query_page_start(const Request& request, std::string_view name, std::string refusal) {
    std::optional<PageMark> mark;
    if (auto text = request.query_value(name); text && !text->empty()) {
        mark = parse_page_mark(*text);
        if (!mark) return std::unexpected(bad_request(std::move(refusal)));
    }
    return page_start(mark);
}

std::string page_mark_text(long long created_ms, long long id) {
    return std::to_string(created_ms) + "_" + std::to_string(id);
}

PageMark page_start(const std::optional<PageMark>& mark) {
    return mark.value_or(PageMark{std::numeric_limits<long long>::max(), std::numeric_limits<long long>::max()});
}

bool KeysetPage::take(long long created_ms, long long id) {
    // The row past the limit is counted but not kept. With a limit of 2, the third call returns
    // false and leaves rows_ at 3, so has_more() turns true while last_ still names the second
    // row.
    if (rows_++ >= limit_) return false;
    last_ = PageMark{created_ms, id};
    return true;
}

std::optional<std::string> KeysetPage::next_mark() const {
    if (!has_more()) return std::nullopt;
    return page_mark_text(last_.created_ms, last_.id);
}

std::expected<std::vector<long long>, std::string> read_ids(const Json* ids, std::size_t max) {
    if (ids == nullptr || !ids->is_array()) return std::unexpected("`ids` must be a list");
    // The limit applies to the list as sent, before duplicates are dropped.
    if (ids->size() > max) return std::unexpected("`ids` holds more than " + std::to_string(max) + " ids");
    std::vector<long long> out;
    std::set<long long> seen;
    for (const Json& v : *ids) {
        std::optional<long long> id;
        // Negative numbers and fractions are not unsigned, so they fall through to the refusal, as
        // does 5.0.
        if (v.is_number_unsigned()) {
            const auto u = v.get<unsigned long long>();
            if (u >= 1 && u <= static_cast<unsigned long long>(kMaxSafeId)) id = static_cast<long long>(u);
        } else if (v.is_string()) {
            id = parse_id(v.get_ref<const std::string&>());
        }
        if (!id) return std::unexpected("`ids` must hold positive integer ids");
        // Keeps the first occurrence and the order sent: [7, "7", 3] gives 7, 3.
        if (seen.insert(*id).second) out.push_back(*id);
    }
    return out;
}

std::optional<double> finite_number(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double d = value->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace tw::backend
