/*
 * Checks how market records and errors turn into JSON text. Each test builds a record by hand,
 * converts it to Json and compares either the dumped string or single fields, so key names, key
 * order and number formatting are all pinned. The conversions keep every key: a value that is
 * absent or cannot be written as a JSON number becomes null instead of vanishing. Errors differ,
 * since their message key appears only for kinds that carry one.
 */
#include "market/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "util/json_dump.hpp"

namespace {

using tw::Json;
using tw::market::DataSource;
using tw::market::DatedDataSource;
using tw::market::KlineBar;
using tw::market::MarketError;
using tw::market::Quote;
using tw::util::dump_json;

// Mixes whole and fractional doubles, a non-ASCII name and both optionals filled in, so one record
// exercises each output form. Tests that need an odd value change a copy of it.
Quote sample_quote() {
    Quote q;
    q.market = "sh";
    q.code = "600000";
    q.name = "浦发银行";
    q.price = 9.87;
    q.change_percent = -1.3;
    q.change_amount = -0.13;
    q.prev_close = 10;
    q.open = 9.9;
    q.high = 10.01;
    q.low = 9.8;
    q.volume = 123400;
    q.amount = 1.5e8;
    q.turnover_rate = 0.25;
    q.quote_time = "1710466200";
    q.source = "eastmoney-kiln";
    return q;
}

// Returns keys in the order the object stores them. The expected lists are not alphabetical, so
// comparisons hold only while Json keeps insertion order.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

TEST(MarketRecords, QuoteWritesEveryKeyInOrder) {
    const Json j = sample_quote();
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"market", "code", "name", "price", "changePercent", "changeAmount",
                                                    "prevClose", "open", "high", "low", "volume", "amount",
                                                    "turnoverRate", "quoteTime", "source"}));
    // Whole doubles keep a fraction when dumped: prev_close 10 gives 10.0 and amount 1.5e8 gives
    // 150000000.0. The name stays as raw UTF-8, and quote_time is a quoted string even though it
    // holds digits.
    EXPECT_EQ(
        dump_json(j),
        "{\"market\":\"sh\",\"code\":\"600000\",\"name\":\"浦发银行\",\"price\":9.87,\"changePercent\":-1.3,"
        "\"changeAmount\":-0.13,\"prevClose\":10.0,\"open\":9.9,\"high\":10.01,\"low\":9.8,\"volume\":123400.0,"
        "\"amount\":150000000.0,\"turnoverRate\":0.25,\"quoteTime\":\"1710466200\",\"source\":\"eastmoney-kiln\"}");
}

TEST(MarketRecords, QuoteNonFiniteAndAbsentAreNull) {
    Quote q = sample_quote();
    q.price = std::numeric_limits<double>::quiet_NaN();
    q.high = std::numeric_limits<double>::infinity();
    q.low = -std::numeric_limits<double>::infinity();
    // An optional that holds NaN must read the same as an empty one, which the second half of the
    // test covers.
    q.turnover_rate = std::numeric_limits<double>::quiet_NaN();
    const Json with_nan = q;
    EXPECT_TRUE(with_nan["price"].is_null());
    EXPECT_TRUE(with_nan["high"].is_null());
    EXPECT_TRUE(with_nan["low"].is_null());
    EXPECT_TRUE(with_nan["turnoverRate"].is_null());
    // A finite neighbour is untouched, so one bad value does not blank the whole record.
    EXPECT_EQ(with_nan["open"], 9.9);

    q.turnover_rate.reset();
    q.quote_time.reset();
    const Json absent = q;
    // Still 15 keys with two optionals empty: readers can rely on the key being there and test it
    // for null.
    EXPECT_EQ(absent.size(), 15u);
    EXPECT_TRUE(absent["turnoverRate"].is_null());
    EXPECT_TRUE(absent["quoteTime"].is_null());
    EXPECT_EQ(keys_of(absent), keys_of(Json(sample_quote())));
}

TEST(MarketRecords, KlineBarWritesIntegerTimeAndNullForNonFinite) {
    // Aggregate order is ts, open, high, low, close, volume, amount, so the infinity lands in
    // volume. The negative ts must print without a fraction, whereas the double 2 prints as 2.0.
    KlineBar bar{-86400000, 1.5, 2, 1, 1.75, std::numeric_limits<double>::infinity(), 0};
    const Json j = bar;
    EXPECT_EQ(dump_json(j),
              "{\"ts\":-86400000,\"open\":1.5,\"high\":2.0,\"low\":1.0,\"close\":1.75,\"volume\":null,"
              "\"amount\":0.0}");
    EXPECT_TRUE(j["ts"].is_number_integer());
}

TEST(MarketRecords, SourcesWriteNameUrlAndDate) {
    EXPECT_EQ(dump_json(Json(DataSource{"东方财富", "https://x"})), "{\"name\":\"东方财富\",\"url\":\"https://x\"}");
    EXPECT_EQ(dump_json(Json(DatedDataSource{"a", "u", "2024-03-15"})),
              "{\"name\":\"a\",\"url\":\"u\",\"dataDate\":\"2024-03-15\"}");
    EXPECT_EQ(dump_json(Json(DatedDataSource{"a", "u", std::nullopt})),
              "{\"name\":\"a\",\"url\":\"u\",\"dataDate\":null}");
}

TEST(MarketRecords, VectorsOfRecordsConvert) {
    const Json j = std::vector<KlineBar>{{1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2}};
    ASSERT_TRUE(j.is_array());
    EXPECT_EQ(j[1]["ts"], 2);
}

TEST(MarketError, JsonAndDisplayForms) {
    struct Case {
        MarketError error;
        const char* json;
        const char* display;
    };
    // The empty timeout message matters: it still writes "message":"" and leaves the display
    // ending in a colon and a space. Kinds built without a message write the code alone.
    const Case cases[] = {
        {MarketError::source_timeout("eastmoney: 800ms"), R"({"code":"SOURCE_TIMEOUT","message":"eastmoney: 800ms"})",
         "source timeout: eastmoney: 800ms"},
        {MarketError::source_timeout(""), R"({"code":"SOURCE_TIMEOUT","message":""})", "source timeout: "},
        {MarketError::source_empty(), R"({"code":"SOURCE_EMPTY"})", "source empty"},
        {MarketError::source_rate_limited(), R"({"code":"SOURCE_RATE_LIMITED"})", "rate limited"},
        {MarketError::source_schema_changed("bad"), R"({"code":"SOURCE_SCHEMA_CHANGED","message":"bad"})",
         "schema changed: bad"},
        {MarketError::source_unavailable("eastmoney status=503"),
         R"({"code":"SOURCE_UNAVAILABLE","message":"eastmoney status=503"})",
         "source unavailable: eastmoney status=503"},
        {MarketError::network_error("reset"), R"({"code":"NETWORK_ERROR","message":"reset"})", "network error: reset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(dump_json(Json(c.error)), c.json);
        EXPECT_EQ(c.error.display(), c.display);
    }
    EXPECT_EQ(Json(MarketError::source_rate_limited()).size(), 1u);
}

}  // namespace
