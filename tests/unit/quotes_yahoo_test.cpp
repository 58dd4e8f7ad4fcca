/*
 * Feeds Yahoo chart replies to parse_yahoo_quote and checks the quote or the exact error text it
 * returns. A reply holds a "meta" object and optional bars with timestamps and price series;
 * several values can come from either, and the tests fix which source wins. chart() builds a small
 * reply from the members a test cares about, and parse() reads it as the Apple target. Unlike the
 * statement parsers for Sina and Tencent, an unusable reply gives an error message instead of an
 * empty result. Text inside the JSON often counts as a number, but not in the time field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/quote_fakes.hpp"
#include "market/quotes/yahoo_quotes.hpp"

namespace {

using namespace tw::market;
using namespace tw::market::quotes;
using tw::Json;
namespace fk = tw::test;

// The static object outlives the call, so returning a reference to it is valid for the whole test
// run.
const ResolvedAsset& apple() {
    static const ResolvedAsset t = fk::target_of(fk::apple_us());
    return t;
}

// A chart reply with the given meta members (symbol AAPL added) and, optionally, bars.
Json chart(const std::string& meta, const std::string& bars = "") {
    // Commas are added only in front of a non-empty part, since a stray comma would make the JSON
    // invalid. The bars are placed beside "meta", not inside it.
    std::string result = R"({"meta":{"symbol":"AAPL")" + (meta.empty() ? "" : "," + meta) + "}";
    if (!bars.empty()) result += "," + bars;
    return Json::parse(R"({"chart":{"result":[)" + result + R"(}],"error":null}})");
}

// The symbol is fixed to AAPL, the one chart() writes, so the identity check passes unless a test
// supplies its own reply.
std::expected<Quote, std::string> parse(const Json& reply) { return parse_yahoo_quote(reply, "AAPL", apple()); }

TEST(YahooQuote, FullReply) {
    auto q = parse(Json::parse(fk::yahoo_chart_reply(fk::apple_us())));
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->market, "us");
    EXPECT_EQ(q->code, "AAPL");
    EXPECT_EQ(q->name, "Apple Inc.");
    EXPECT_EQ(q->price, 181.18);
    EXPECT_EQ(q->prev_close, 181.91);  // the close of the bar before the last, not chartPreviousClose
    // 181.18 - 181.91 = -0.73, and -0.73 / 181.91 is about -0.401 percent, rounded to -0.4.
    EXPECT_EQ(q->change_amount, -0.73);
    EXPECT_EQ(q->change_percent, -0.4);
    EXPECT_EQ(q->open, 181.99);  // the last bar's: the meta has no regularMarketOpen
    EXPECT_EQ(q->high, 182.76);
    EXPECT_EQ(q->low, 180.17);
    EXPECT_EQ(q->volume, 62303300);
    EXPECT_EQ(q->amount, 0);
    EXPECT_EQ(q->turnover_rate, std::nullopt);
    // The time stays the number of seconds as text. It is not turned into the dated form with an
    // offset that the Sina and Tencent quotes carry.
    EXPECT_EQ(q->quote_time, "1704488401");
    EXPECT_EQ(q->source, "yahoo-kiln");
}

TEST(YahooQuote, PreviousClose) {
    // The close before the last is 9. The final 9.5 belongs to the latest bar and is not a
    // previous close.
    const std::string bars = R"("timestamp":[1,2,3],"indicators":{"quote":[{"close":[7,9,9.5]}]})";
    struct Case {
        const char* what;
        std::string meta;
        std::string bars;
        std::optional<double> prev_close;  // nothing: "Yahoo quote缺少有效previousClose"
    };
    // The order is previousClose, then the close of the bar before the last, then
    // chartPreviousClose. A previousClose that is present but null or 0 is an error and does not
    // fall through. An unusable bar close does fall through, as do a missing series and one whose
    // length differs from the timestamps, because its entries cannot be matched to bars.
    const Case cases[] = {
        {"bars and chartPreviousClose: the bar close wins", R"("regularMarketPrice":10,"chartPreviousClose":8)", bars,
         9},
        {"one bar only: chartPreviousClose", R"("regularMarketPrice":10,"chartPreviousClose":8)",
         R"("timestamp":[1],"indicators":{"quote":[{"close":[9.5]}]})", 8},
        {"previousClose present wins", R"("regularMarketPrice":10,"previousClose":9.8,"chartPreviousClose":8)", bars,
         9.8},
        {"previousClose null fails", R"("regularMarketPrice":10,"previousClose":null,"chartPreviousClose":8)", bars,
         std::nullopt},
        {"previousClose 0 fails", R"("regularMarketPrice":10,"previousClose":0)", bars, std::nullopt},
        {"no bars", R"("regularMarketPrice":10,"chartPreviousClose":8)", "", 8},
        {"bar close null: chartPreviousClose", R"("regularMarketPrice":10,"chartPreviousClose":8)",
         R"("timestamp":[1,2],"indicators":{"quote":[{"close":[null,9.5]}]})", 8},
        {"bar close 0: chartPreviousClose", R"("regularMarketPrice":10,"chartPreviousClose":8)",
         R"("timestamp":[1,2],"indicators":{"quote":[{"close":[0,9.5]}]})", 8},
        {"bar close as text", R"("regularMarketPrice":10,"chartPreviousClose":8)",
         R"("timestamp":[1,2],"indicators":{"quote":[{"close":["9.25",9.5]}]})", 9.25},
        {"arrays of different lengths: chartPreviousClose", R"("regularMarketPrice":10,"chartPreviousClose":8)",
         R"("timestamp":[1,2,3],"indicators":{"quote":[{"close":[9,9.5]}]})", 8},
        {"no close array", R"("regularMarketPrice":10,"chartPreviousClose":8)",
         R"("timestamp":[1,2],"indicators":{"quote":[{}]})", 8},
        {"nothing usable", R"("regularMarketPrice":10)", "", std::nullopt},
        {"chartPreviousClose negative", R"("regularMarketPrice":10,"chartPreviousClose":-1)", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto q = parse(chart(c.meta, c.bars));
        if (c.prev_close) {
            ASSERT_TRUE(q) << c.what << ": " << q.error();
            EXPECT_EQ(q->prev_close, *c.prev_close) << c.what;
        } else {
            ASSERT_FALSE(q) << c.what;
            EXPECT_EQ(q.error(), "Yahoo quote缺少有效previousClose") << c.what;
        }
    }
    // chartPreviousClose 8 and price 10 (the Part's own case).
    auto q = parse(chart(R"("regularMarketPrice":10,"chartPreviousClose":8)"));
    // 10 - 8 = 2, and 2 / 8 is 25 percent.
    EXPECT_EQ(q->change_amount, 2);
    EXPECT_EQ(q->change_percent, 25);
}

TEST(YahooQuote, OhlcVolumeAndName) {
    auto q = parse(chart(R"("regularMarketPrice":10,"chartPreviousClose":8)"));
    ASSERT_TRUE(q);
    // With no bars and no day values in the meta, open, high and low all take the price.
    EXPECT_EQ(q->open, 10);
    EXPECT_EQ(q->high, 10);
    EXPECT_EQ(q->low, 10);
    EXPECT_EQ(q->volume, 0);
    EXPECT_EQ(q->name, "AAPL");
    EXPECT_EQ(q->quote_time, std::nullopt);

    q = parse(chart(R"("regularMarketPrice":10,"chartPreviousClose":8,"regularMarketOpen":9)"));
    // Without a given high and low, they are the larger and the smaller of open 9 and price 10.
    EXPECT_EQ(q->high, 10);
    EXPECT_EQ(q->low, 9);

    // A given high of 9.5 lies below the price 10, and a given low of 10.5 lies above it. Such
    // values are refused instead of being widened to fit, and so are a negative price and a
    // negative open.
    for (const char* meta :
         {R"("regularMarketPrice":10,"chartPreviousClose":8,"regularMarketOpen":9,"regularMarketDayHigh":9.5)",
          R"("regularMarketPrice":10,"chartPreviousClose":8,"regularMarketDayLow":10.5)",
          R"("regularMarketPrice":-1,"chartPreviousClose":8)",
          R"("regularMarketPrice":10,"chartPreviousClose":8,"regularMarketOpen":-1)"}) {
        auto bad = parse(chart(meta));
        ASSERT_FALSE(bad) << meta;
        EXPECT_EQ(bad.error(), "Yahoo quote返回非法OHLC") << meta;
    }

    struct VolumeCase {
        const char* value;
        double volume;
    };
    // A negative or null volume becomes 0 without failing the quote, and a number written as text
    // is accepted.
    for (const auto& v : {VolumeCase{"-5", 0}, {"\"12345\"", 12345}, {"null", 0}, {"1.5e3", 1500}}) {
        auto vq = parse(
            chart(std::string(R"("regularMarketPrice":10,"chartPreviousClose":8,"regularMarketVolume":)") + v.value));
        EXPECT_EQ(vq->volume, v.volume) << v.value;
    }

    struct NameCase {
        const char* members;
        const char* name;
    };
    // longName decides as soon as it is present: null or a number gives the symbol, even with a
    // usable shortName beside it. A blank name also gives the symbol, but blanks around a real
    // name are kept.
    for (const auto& n : {NameCase{R"("shortName":"  ")", "AAPL"},
                          {R"("shortName":"Apple")", "Apple"},
                          {R"("longName":null,"shortName":"Apple")", "AAPL"},
                          {R"("longName":" Apple Inc. ","shortName":"Apple")", " Apple Inc. "},
                          {R"("longName":5)", "AAPL"}}) {
        auto nq = parse(chart(std::string(R"("regularMarketPrice":10,"chartPreviousClose":8,)") + n.members));
        EXPECT_EQ(nq->name, n.name) << n.members;
    }

    struct TimeCase {
        const char* value;
        std::optional<std::string> time;
    };
    // Only a whole number above 0 counts. Text is refused here, although price and volume accept
    // it.
    for (const auto& t : {TimeCase{"1704488401", "1704488401"},
                          {"1704488401.5", std::nullopt},
                          {"\"1704488401\"", std::nullopt},
                          {"0", std::nullopt}}) {
        auto tq = parse(
            chart(std::string(R"("regularMarketPrice":10,"chartPreviousClose":8,"regularMarketTime":)") + t.value));
        EXPECT_EQ(tq->quote_time, t.time) << t.value;
    }
}

TEST(YahooQuote, PriceZeroWithAPreviousCloseHasNotTraded) {
    // The price becomes the previous close 8, so the change is 0. Open, high and low are then
    // missing and do not fall back to that price.
    auto q = parse(chart(R"("regularMarketPrice":0,"chartPreviousClose":8,"regularMarketOpen":0)"));
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->price, 8);
    EXPECT_EQ(q->prev_close, 8);
    EXPECT_EQ(q->change_amount, 0);
    EXPECT_EQ(q->change_percent, 0);
    EXPECT_TRUE(std::isnan(q->open) && std::isnan(q->high) && std::isnan(q->low));
}

// A day high or low of 0 beside a positive previous close is a missing value, not a range that fails the OHLC
// test or reaches down to 0; an open of 0 in the meta likewise.
TEST(YahooQuote, ZeroOpenHighOrLowIsMissing) {
    // The text ends with a comma so that each case can append its own members directly.
    const std::string traded = R"("regularMarketPrice":10,"chartPreviousClose":8,)";
    struct Case {
        const char* members;
        double open, high, low;  // NaN: missing
    };
    constexpr double missing = std::numeric_limits<double>::quiet_NaN();
    // In the last case the high and low are absent and are worked out without the missing open, so
    // both are the price 10. If the 0 took part, the low would drop to 0.
    const Case cases[] = {
        {R"("regularMarketOpen":9,"regularMarketDayHigh":0,"regularMarketDayLow":8.5)", 9, missing, 8.5},
        {R"("regularMarketOpen":9,"regularMarketDayHigh":10.5,"regularMarketDayLow":0)", 9, 10.5, missing},
        {R"("regularMarketOpen":0,"regularMarketDayHigh":10.5,"regularMarketDayLow":8.5)", missing, 10.5, 8.5},
        {R"("regularMarketOpen":0)", missing, 10, 10},
    };
    for (const Case& c : cases) {
        auto q = parse(chart(traded + c.members));
        ASSERT_TRUE(q) << c.members << ": " << q.error();
        const std::pair<double, double> values[] = {{q->open, c.open}, {q->high, c.high}, {q->low, c.low}};
        for (const auto& [got, want] : values) {
            // A missing value needs its own branch, because comparing NaN with EXPECT_EQ would
            // fail even when both sides are NaN.
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got)) << c.members << ": " << got;
            else
                EXPECT_EQ(got, want) << c.members;
        }
    }
    // The last bar's open of 0 is unusable there and gives way to the price, as an absent one does.
    fk::FakeSecurity s = fk::apple_us();
    // In this reply the open comes from the last bar and the meta has none, so a 0 leads to the
    // price and not to a missing value as it does in the meta.
    s.open = 0;
    auto q = parse(Json::parse(fk::yahoo_chart_reply(s)));
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->open, s.price);
}

TEST(YahooQuote, OpenOfTheLastBar) {
    struct Case {
        const char* what;
        std::string meta;
        std::string opens;
        double open;
    };
    // The day range 8.5 to 11 contains each open used below, so no case fails the OHLC test for
    // another reason.
    const std::string base =
        R"("regularMarketPrice":10,"chartPreviousClose":8,"regularMarketDayHigh":11,"regularMarketDayLow":8.5)";
    // The last bar's open comes first, then regularMarketOpen, then the price. With two
    // timestamps, a series of one entry is not used: its 9.2 cannot be assigned to the last bar.
    const Case cases[] = {
        {"the last bar's open", base, "[9,9.2]", 9.2},
        {"the bar wins over regularMarketOpen", base + R"(,"regularMarketOpen":9.4)", "[9,9.2]", 9.2},
        {"bar open as text", base, R"([9,"9.3"])", 9.3},
        {"last bar open null: regularMarketOpen", base + R"(,"regularMarketOpen":9.4)", "[9,null]", 9.4},
        {"last bar open 0: the price", base, "[9,0]", 10},
        {"a series shorter than the timestamps: the price", base, "[9.2]", 10},
        {"no open series: regularMarketOpen", base + R"(,"regularMarketOpen":9.4)", "", 9.4},
    };
    for (const auto& c : cases) {
        std::string quote = R"("close":[9.5,10])";
        // An empty text leaves the "open" series out altogether, which is different from a series
        // holding null.
        if (!c.opens.empty()) quote += R"(,"open":)" + c.opens;
        auto q = parse(chart(c.meta, R"("timestamp":[1,2],"indicators":{"quote":[{)" + quote + "}]}"));
        ASSERT_TRUE(q) << c.what << ": " << q.error();
        EXPECT_EQ(q->open, c.open) << c.what;
    }
}

TEST(YahooQuote, Failures) {
    struct Case {
        std::string reply;
        const char* error;
    };
    // The MSFT reply has a valid price, so its error comes from the symbol alone. A price that is
    // absent and one that is no number give the same message.
    const Case cases[] = {
        {R"({"chart":{"result":null,"error":{"code":"Not Found"}}})", "Yahoo chart响应缺少result"},
        {R"({"chart":{"result":[{"meta":{"symbol":"MSFT","regularMarketPrice":1}}]}})",
         "Yahoo chart响应证券身份不匹配: expected=AAPL actual=MSFT"},
        {R"({"chart":{"result":[{"meta":{"symbol":"AAPL"}}]}})", "Yahoo quote缺少regularMarketPrice"},
        {R"({"chart":{"result":[{"meta":{"symbol":"AAPL","regularMarketPrice":"ten"}}]}})",
         "Yahoo quote缺少regularMarketPrice"},
    };
    for (const auto& c : cases) {
        auto q = parse(Json::parse(c.reply));
        ASSERT_FALSE(q) << c.reply;
        EXPECT_EQ(q.error(), c.error) << c.reply;
    }
    // A price given as text is accepted when it reads as a number, in contrast to "ten" above.
    auto text_price = parse(chart(R"("regularMarketPrice":"10.5","chartPreviousClose":8)"));
    ASSERT_TRUE(text_price);
    EXPECT_EQ(text_price->price, 10.5);
}

}  // namespace
