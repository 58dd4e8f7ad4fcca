#pragma once
// Small values the route families share: times as the replies write them, ids in paths and bodies, and prices.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/exchange.hpp"

namespace tw::backend {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kChinaOffsetMs = 8 * 3600 * 1000LL;  // China time is UTC+8, no daylight saving

// "2026-12-16T09:30:00.123Z"
std::string iso_time(std::int64_t ms);
// iso_time's text appended to out.
void append_iso_time(std::string& out, std::int64_t ms);
// The calendar day ("2026-12-16") in China time (UTC+8, no daylight saving) of a Unix time in milliseconds.
std::string china_day(std::int64_t ms);
// The Unix time in milliseconds of 00:00 China time of a day "YYYY-MM-DD"; nothing when it is not such a day.
std::optional<std::int64_t> china_day_start(std::string_view day);
// The Unix time in milliseconds of 00:00 China time of the day holding `ms`.
std::int64_t china_day_start_ms(std::int64_t ms);
// The number of the China day holding `ms`: China days since 1970-01-01.
std::int64_t china_day_number(std::int64_t ms);
// The Unix time in milliseconds of 00:00 UTC of a day "YYYY-MM-DD"; nothing when it is not such a day.
std::optional<std::int64_t> utc_day_start(std::string_view day);
// The day of the week in China time of a Unix time in milliseconds: 0 for Sunday to 6 for Saturday.
int china_weekday(std::int64_t ms);

// A positive integer id in decimal (a path segment), up to 2^53 - 1.
std::optional<long long> parse_id(std::string_view text);

// A paging mark "{created_ms}_{id}": the place of the last item of the page before, in an order newest first.
struct PageMark {
    long long created_ms = 0;
    long long id = 0;
};
std::optional<PageMark> parse_page_mark(std::string_view text);
std::string page_mark_text(long long created_ms, long long id);
// Where a page below `mark` starts: without a mark, above every stored row.
PageMark page_start(const std::optional<PageMark>& mark);
// Where the page that query parameter `name` asks for starts: page_start of its mark, of none when the parameter is
// absent or empty; a 400 with `refusal` when it is not a mark.
std::expected<PageMark, ApiError> query_page_start(const Request& request, std::string_view name, std::string refusal);

// A keyset page of rows in an order newest first, (created_ms, id) descending: the route reads rows_to_read()
// rows (one past the limit) and hands each to take(), which keeps the first `limit`; the row past them only tells
// that another page follows. The wire names of the page are the route's own.
class KeysetPage {
public:
    explicit KeysetPage(long long limit) : limit_(limit) {}

    long long rows_to_read() const { return limit_ + 1; }
    // Counts a row read; true when it belongs to the page.
    bool take(long long created_ms, long long id);
    long long taken() const { return rows_ < limit_ ? rows_ : limit_; }
    bool has_more() const { return rows_ > limit_; }
    // The mark of the page's last row when another page follows ("{created_ms}_{id}").
    std::optional<std::string> next_mark() const;

private:
    long long limit_;
    long long rows_ = 0;
    PageMark last_;
};

// The ids of a body's `ids`: distinct positive integers (numbers or numeric texts), at most `max`; else why not.
std::expected<std::vector<long long>, std::string> read_ids(const Json* ids, std::size_t max);

// A finite number (a JSON number, not a boolean).
std::optional<double> finite_number(const Json* value);

}  // namespace tw::backend
