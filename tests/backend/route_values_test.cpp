// The shared readers of request text: ids, paging marks, China days, weekdays and times, and id lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/route_values.hpp"

namespace tw::test {
namespace {

using namespace tw::backend;

// An id is accepted only in its one plain decimal form, from 1 up: no sign, leading zero, space or
// fraction, so two different texts never name the same id.
TEST(RouteValues, IdsAndPageMarks) {
    EXPECT_EQ(parse_id("1"), 1);
    // 2^53 - 1 is the largest id accepted; 2^53 itself is refused in the list below, although a
    // 64-bit integer holds it.
    EXPECT_EQ(parse_id("9007199254740991"), 9007199254740991LL);
    for (const char* no : {"", "0", "01", "-1", "+1", "1.0", "1 ", "9007199254740992", "99999999999999999999", "1'--"})
        EXPECT_FALSE(parse_id(no).has_value()) << no;

    auto m = parse_page_mark("1797386400000_42");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->created_ms, 1797386400000);
    EXPECT_EQ(m->id, 42);
    EXPECT_EQ(page_mark_text(m->created_ms, m->id), "1797386400000_42");
    // A time of 0 makes a valid mark, while an id of 0 does not ("1_0" below).
    EXPECT_TRUE(parse_page_mark("0_1").has_value());
    // Both halves must be present and all digits, with a single underscore between them; a
    // 17-digit time is refused too, although it would fit in 64 bits.
    for (const char* no : {"", "_", "_1", "1_", "1_0", "-5_1", "1_2_3", "x_1", "1_x", "12345678901234567_1"})
        EXPECT_FALSE(parse_page_mark(no).has_value()) << no;
}

TEST(RouteValues, ChinaDaysAndTimes) {
    EXPECT_EQ(iso_time(1797386400123), "2026-12-16T02:00:00.123Z");
    std::string text = "at ";
    append_iso_time(text, 1797386400123);
    EXPECT_EQ(text, "at 2026-12-16T02:00:00.123Z");
    // The first instant of year 10000: the year grows to five digits instead of being cut or
    // wrapped.
    EXPECT_EQ(iso_time(253402300800000LL), "10000-01-01T00:00:00.000Z");
    // 2026-12-16 00:00 China time is 2026-12-15 16:00 UTC.
    EXPECT_EQ(china_day_start("2026-12-16"), 1797350400000LL);
    EXPECT_EQ(china_day(*china_day_start("2026-12-16")), "2026-12-16");
    EXPECT_EQ(china_day(*china_day_start("2026-12-16") - 1), "2026-12-15");
    EXPECT_EQ(china_day(1797379200000LL - 1), "2026-12-16");  // 23:59:59.999 UTC on the 15th is 07:59 on the 16th
    // Shape and calendar are both checked: "2026-2-16" lacks a digit, while "2026-02-30" has the
    // right shape but names no day.
    for (const char* no : {"", "2026-2-16", "2026-02-30", "2026-13-01", "2026/12/16", "20261216", "2026-12-16 "})
        EXPECT_FALSE(china_day_start(no).has_value()) << no;
    // 2026-12-19 is a Saturday: from 16:00 UTC on the Saturday it is Sunday in China.
    EXPECT_EQ(china_weekday(*china_day_start("2026-12-19")), 6);
    EXPECT_EQ(china_weekday(*china_day_start("2026-12-20") - 1), 6);
    EXPECT_EQ(china_weekday(*china_day_start("2026-12-20")), 0);
    EXPECT_EQ(china_weekday(*china_day_start("2026-12-21")), 1);
}

TEST(RouteValues, ChinaDayNumbersAndUtcDays) {
    const std::int64_t start = *china_day_start("2026-12-16");
    EXPECT_EQ(china_day_number(start), 20803);  // days since 1970-01-01
    // The offset has to be added before dividing by the length of a day: start is 16:00 UTC, so
    // without it start and start - 1 would both give 20802.
    EXPECT_EQ(china_day_number(start - 1), 20802);
    EXPECT_EQ(china_day_number(start + kDayMs - 1), 20803);
    EXPECT_EQ(china_day_number(0), 0);  // 08:00 on 1970-01-01 in China
    // The same date starts 8 hours later in UTC than in China: 1797350400000 + 28800000 =
    // 1797379200000, which is exactly 20803 days.
    EXPECT_EQ(utc_day_start("2026-12-16"), start + kChinaOffsetMs);
    EXPECT_EQ(utc_day_start("2026-12-16"), 20803 * kDayMs);
    EXPECT_FALSE(utc_day_start("2026-02-30").has_value());
}

TEST(RouteValues, TimesAgreeWithTheCLibrarysCalendar) {
    // Every 1,000,003 s (about 11.6 days, so the time of day and the day of the month both move) from 1901 to 2199,
    // plus the instants next to leap days, century ends and the epoch.
    std::vector<std::int64_t> seconds;
    for (std::int64_t s = -2'177'452'800LL; s < 7'258'118'400LL; s += 1'000'003) seconds.push_back(s);
    for (std::int64_t s : {0LL, -1LL, 951'782'399LL, 951'782'400LL, 951'868'799LL, 951'868'800LL, 4'107'542'399LL,
                           4'107'542'400LL, 4'102'444'799LL, 1'709'164'800LL, 1'709'251'199LL, 7'258'118'399LL})
        seconds.push_back(s);
    for (std::int64_t s : seconds) {
        for (std::int64_t millis : {0LL, 7LL, 999LL}) {
            // Before 1970 the milliseconds still count forward: s = -1 with 999 gives ms = -1,
            // which must read 1969-12-31T23:59:59.999Z. Division that rounds toward zero would get
            // this wrong.
            const std::int64_t ms = s * 1000 + millis;
            const std::time_t t = static_cast<std::time_t>(s);
            std::tm tm{};
            gmtime_r(&t, &tm);
            char want[64];
            std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
            ASSERT_EQ(iso_time(ms), want) << ms;
            // The weekday of the same instant in China time.
            const std::time_t china = static_cast<std::time_t>(s + kChinaOffsetMs / 1000);
            // With the offset added, the UTC fields are China's wall clock. Reusing tm is fine
            // because want has already been written from it.
            gmtime_r(&china, &tm);
            ASSERT_EQ(china_weekday(ms), tm.tm_wday) << ms;
        }
    }
}

TEST(RouteValues, KeysetPagesKeepTheLimitAndMarkTheLastRowKept) {
    struct Case {
        long long limit;
        int rows_read;  // rows of (created_ms = 1000 - i, id = 10 + i), newest first
        long long taken;
        std::optional<std::string> next;
    };
    for (const Case& c : {Case{2, 3, 2, "999_11"}, Case{2, 2, 2, std::nullopt}, Case{2, 1, 1, std::nullopt},
                          Case{2, 0, 0, std::nullopt}, Case{1, 2, 1, "1000_10"}}) {
        // A page reads one row more than its limit; that extra row is never kept and only tells
        // whether another page follows.
        KeysetPage page(c.limit);
        EXPECT_EQ(page.rows_to_read(), c.limit + 1);
        std::vector<long long> kept;
        // For limit 2 and three rows, (1000, 10) and (999, 11) are kept and (998, 12) is turned
        // away, so the next mark is "999_11". With exactly two rows the page is full but has no
        // next mark.
        for (int i = 0; i < c.rows_read; ++i)
            if (page.take(1000 - i, 10 + i)) kept.push_back(10 + i);
        EXPECT_EQ(static_cast<long long>(kept.size()), c.taken) << c.limit << "/" << c.rows_read;
        EXPECT_EQ(page.taken(), c.taken);
        EXPECT_EQ(page.has_more(), c.next.has_value());
        EXPECT_EQ(page.next_mark(), c.next);
    }
    // Without a mark the page starts at the largest time and id, so paging downwards begins with
    // the newest row.
    const PageMark top = page_start(std::nullopt);
    EXPECT_EQ(top.created_ms, std::numeric_limits<long long>::max());
    EXPECT_EQ(top.id, std::numeric_limits<long long>::max());
    EXPECT_EQ(page_start(PageMark{5, 6}).id, 6);
}

TEST(RouteValues, IdLists) {
    const Json list = Json::parse(R"([3, "4", 3, 9007199254740991])");
    auto ids = read_ids(&list, 10);
    ASSERT_TRUE(ids.has_value());
    // Numbers and digit strings both count as ids; the second 3 is dropped and the order of first
    // appearance stays.
    EXPECT_EQ(*ids, (std::vector<long long>{3, 4, 9007199254740991LL}));
    // One bad element refuses the whole list, and so does an eleventh id when the cap is 10.
    for (const char* no : {R"(5)", R"([0])", R"([-1])", R"([1.5])", R"(["x"])", R"([true])", R"([null])",
                           R"([9007199254740992])", R"([1,2,3,4,5,6,7,8,9,10,11])"}) {
        const Json v = Json::parse(no);
        EXPECT_FALSE(read_ids(&v, 10).has_value()) << no;
    }
    EXPECT_FALSE(read_ids(nullptr, 10).has_value());
}

}  // namespace
}  // namespace tw::test
