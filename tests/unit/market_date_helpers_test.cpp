/*
 * Pins down the market date helpers with tables of fixed inputs: JSON values to text, date
 * prefixes, loose dates to epoch milliseconds, civil day counts and quote timestamps. Each test
 * feeds literals into a free function and compares with a constant, so no state is shared and the
 * tests can run in any order. Dates without a zone are read as +08:00, which puts the expected
 * milliseconds 28800 seconds before the same clock time in UTC. The helpers differ in strictness,
 * so a date that one takes can be refused by another.
 */
#include "market/date_helpers.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

using namespace tw::market;
using tw::Json;

TEST(JsonText, StringsNumbersAndOthers) {
    struct Case {
        const char* json;
        std::optional<std::string> text;
    };
    // Integers keep their digits, here up to the unsigned and signed 64-bit limits, while 1e2 is
    // parsed as a double and becomes 100.0. Blank strings give an empty text, which differs from
    // the nullopt given for null, booleans and containers.
    const Case cases[] = {
        {"600000", "600000"},
        {"-5", "-5"},
        {"1.5", "1.5"},
        {"12.0", "12.0"},
        {"1e2", "100.0"},
        {"0.1", "0.1"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"\" 600000 \"", "600000"},
        {"\"\\u3000x\\u3000\"", "x"},
        {"\"   \"", ""},
        {"\"\"", ""},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_text(Json::parse(c.json)), c.text) << c.json;
    }
}

TEST(NormalizeDate, LeadingDateShapeOnly) {
    struct Case {
        const char* json;
        std::optional<std::string> date;
    };
    // After trimming, the first ten characters must be ASCII digits in the form dddd-dd-dd, and
    // the rest is dropped. Full-width digits look right but are multi-byte characters, so they
    // fail, as does the number 20240331, which has no dashes.
    const Case cases[] = {
        {"\"2024-03-31 00:00:00\"", "2024-03-31"},
        {"\" 2024-03-31\"", "2024-03-31"},
        {"\"2024-03-31T00:00:00+08:00\"", "2024-03-31"},
        {"\"2024-02-30\"", "2024-02-30"},  // not checked against the calendar
        {"\"2024/03/31\"", std::nullopt},
        {"\"2024-3-31\"", std::nullopt},
        {"\"2024-03-3\"", std::nullopt},
        {"\"２０２４-03-31\"", std::nullopt},
        {"\"2024-03-3１\"", std::nullopt},
        {"20240331", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_date(Json::parse(c.json)), c.date) << c.json;
    }
}

TEST(ParseDateLoose, AcceptedForms) {
    struct Case {
        const char* text;
        std::optional<const char*> time;
        std::int64_t ms;
    };
    // 1710432000000 is midnight at +08:00: 19797 days times 86400 is 1710460800 seconds, less
    // 28800. Adding 09:30, or 34200 seconds, gives 1710466200000. Fractions of a second are cut,
    // so 09:30:05.123 gives 1710466205000.
    const Case cases[] = {
        {"2024-03-15", std::nullopt, 1710432000000},
        {"20240315", std::nullopt, 1710432000000},
        {"2024年03月15日", std::nullopt, 1710432000000},
        {" 2024-03-15\u3000", std::nullopt, 1710432000000},
        {"2024-03-15 ", std::nullopt, 1710432000000},  // trimmed first: no rest, so midnight
        {"2024-03-15 09:30", std::nullopt, 1710466200000},
        {"2024-03-15", "0930", 1710466200000},
        {"2024-03-15", "09:30:00", 1710466200000},
        {"2024-03-15 15:00", "09:30", 1710466200000},  // the separate time wins
        {"2024-03-15 09:30:05.123", std::nullopt, 1710466205000},
        {"1970-01-01 08:00", std::nullopt, 0},
        {"1970-01-01", std::nullopt, -28800000},
        {"2024-02-29 15:00", std::nullopt, 1709190000000},
        {"2000-02-29", std::nullopt, 951753600000},
        {"0000-01-01", std::nullopt, -62167248000000},
        {"9999-12-31 23:59:59", std::nullopt, 253402271999000},
    };
    for (const auto& c : cases) {
        // A null time stays nullopt, meaning no separate time. An empty string would be passed on
        // as a value, and the table of rejected forms relies on that difference.
        auto t = c.time ? std::optional<std::string_view>(*c.time) : std::nullopt;
        EXPECT_EQ(parse_date_loose(c.text, t), c.ms) << c.text;
    }
}

TEST(ParseDateLoose, RejectedForms) {
    struct Case {
        const char* text;
        std::optional<const char*> time;
    };
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 in the
    // accepted table. An empty separate time is refused rather than treated as absent.
    const Case cases[] = {
        {"2024-3-5", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"2024-03-15T09:30:00", std::nullopt},
        {"2024-03-15 9:30", std::nullopt},
        {"2024-03-15 24:00", std::nullopt},
        {"2024-03-15 23:60", std::nullopt},
        {"2024-03-15 23:59:60", std::nullopt},
        {"2024-03-15", ""},
        {"2024-03-15", "930"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"2024-03-15 x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = c.time ? std::optional<std::string_view>(*c.time) : std::nullopt;
        EXPECT_FALSE(parse_date_loose(c.text, t)) << c.text;
    }
}

TEST(DaysFromCivil, KnownDaysAndExtremes) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(2024, 3, 15), 19797);
    EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
    EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
    // 0000-01-01 is day -719528, 60 days before 1 March because year 0 is a leap year, and 400
    // Gregorian years hold 146097 days.
    EXPECT_EQ(days_from_civil(-400, 1, 1), -719528 - 146097);
    // Consecutive days stay consecutive across month and era ends.
    for (int year : {-401, -1, 0, 1, 1899, 1900, 2000, 2100}) {
        // Seeded one day early so that the first comparison holds and each later one checks a step
        // of exactly one day.
        std::int64_t prev = days_from_civil(year, 1, 1) - 1;
        for (int month = 1; month <= 12; ++month) {
            for (std::uint32_t day = 1; day <= days_in_month(year, static_cast<std::uint32_t>(month)); ++day) {
                const auto d = days_from_civil(year, month, static_cast<int>(day));
                ASSERT_EQ(d, prev + 1) << year << "-" << month << "-" << day;
                prev = d;
            }
        }
    }
    // No overflow at the ends of the year range.
    EXPECT_LT(days_from_civil(INT32_MIN, 1, 1), 0);
    EXPECT_GT(days_from_civil(INT32_MAX, 12, 31), 0);
}

TEST(FormatQuoteTime, ValidAndInvalid) {
    EXPECT_EQ(format_quote_time(2024, 3, 15, 9, 30, 5), "2024-03-15T09:30:05+08:00");
    EXPECT_EQ(format_quote_time(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59+08:00");
    EXPECT_EQ(format_quote_time(99, 1, 1, 0, 0, 0), "0099-01-01T00:00:00+08:00");
    EXPECT_EQ(format_quote_time(12345, 1, 1, 0, 0, 0), "12345-01-01T00:00:00+08:00");
    // Year 0 is refused here although parse_date_loose takes 0000-01-01. The last row is the
    // exception in this table: its year is the largest 32-bit value, which is accepted and printed
    // in full.
    const std::uint32_t bad[][6] = {{2024, 2, 30, 0, 0, 0},     {0, 1, 1, 0, 0, 0},     {2024, 1, 1, 24, 0, 0},
                                    {2023, 2, 29, 0, 0, 0},     {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
                                    {2024, 1, 0, 0, 0, 0},      {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
                                    {UINT32_MAX, 1, 1, 0, 0, 0}};
    for (const auto& b : bad) {
        if (b[0] == UINT32_MAX) {
            EXPECT_EQ(format_quote_time(b[0], b[1], b[2], b[3], b[4], b[5]), "4294967295-01-01T00:00:00+08:00");
            continue;
        }
        EXPECT_FALSE(format_quote_time(b[0], b[1], b[2], b[3], b[4], b[5])) << b[0] << "-" << b[1] << "-" << b[2];
    }
}

TEST(EpochSecondsText, PlainDecimal) {
    EXPECT_EQ(epoch_seconds_text(1710466200), "1710466200");
    EXPECT_EQ(epoch_seconds_text(0), "0");
    EXPECT_EQ(epoch_seconds_text(UINT64_MAX), "18446744073709551615");
}

}  // namespace
