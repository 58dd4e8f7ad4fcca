/*
 * Checks the three steps of a Yahoo chart lookup: escaping the symbol as one path segment,
 * building the URL around it, and confirming that the reply is for the symbol asked for. Failures
 * come back as values with a kind or a message, and the tests pin those down. The check needs a
 * parsed reply, so no network is involved.
 */
#include <gtest/gtest.h>

#include "market/yahoo_symbol.hpp"

namespace {

using tw::Json;
using tw::market::check_yahoo_chart_symbol;
using tw::market::yahoo_chart_url;
using tw::market::yahoo_path_segment;
using tw::market::YahooUrlError;

TEST(YahooSymbol, PathSegmentEncoding) {
    struct Case {
        const char* symbol;
        const char* segment;
    };
    // Dots are escaped only when the symbol is nothing but dots, because a URL parser would treat
    // "." and ".." as path steps, even though BRK.B keeps its dot. A slash becomes %2F so it
    // cannot start a new segment, and a space becomes %20, not a plus sign.
    const Case cases[] = {
        {"AAPL", "AAPL"}, {"BRK.B", "BRK.B"},   {"BF-B", "BF-B"}, {".", "%2E"},
        {"..", "%2E%2E"}, {"...", "%2E%2E%2E"}, {"A/B", "A%2FB"}, {"A B?#%", "A%20B%3F%23%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(yahoo_path_segment(c.symbol), c.segment) << c.symbol;
}

TEST(YahooSymbol, ChartUrl) {
    auto url = yahoo_chart_url("http://127.0.0.1:8080", "BRK.B", {{"range", "5d"}, {"interval", "1d"}});
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, "http://127.0.0.1:8080/v8/finance/chart/BRK.B?range=5d&interval=1d");

    // A dots-only symbol stays one segment under /v8/finance/chart.
    url = yahoo_chart_url("https://query1.example", "..", {{"events", "div,splits"}});
    ASSERT_TRUE(url);
    // The comma inside a query value is escaped too, giving div%2Csplits.
    EXPECT_EQ(*url, "https://query1.example/v8/finance/chart/%2E%2E?events=div%2Csplits");

    // A host given with a path prefix keeps it.
    url = yahoo_chart_url("http://127.0.0.1:1/yahoo", "A", {});
    ASSERT_TRUE(url);
    // With no query pairs the URL ends at the symbol, without a trailing question mark.
    EXPECT_EQ(*url, "http://127.0.0.1:1/yahoo/v8/finance/chart/A");

    auto bad = yahoo_chart_url("not a url", "A", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, YahooUrlError::Kind::InvalidBase);
    EXPECT_FALSE(bad.error().message.empty());

    // This parses as a URL but has no hierarchical path to extend, so it gets its own kind, apart
    // from text that does not parse at all.
    auto opaque = yahoo_chart_url("mailto:someone", "A", {});
    ASSERT_FALSE(opaque);
    EXPECT_EQ(opaque.error().kind, YahooUrlError::Kind::CannotAppend);
}

TEST(YahooSymbol, ChartSymbolCheck) {
    const Json good = Json::parse(R"({"chart":{"result":[{"meta":{"symbol":"AAPL"},"timestamp":[1]}],"error":null}})");
    auto r = check_yahoo_chart_symbol(good, "AAPL");
    ASSERT_TRUE(r) << r.error();
    // The first dereference unwraps the expected, the second reaches the element. What comes back
    // is the first entry of result, not the whole reply.
    EXPECT_EQ((**r)["timestamp"][0], 1);

    // The comparison is case-sensitive: aapl does not match AAPL, and the message names both.
    EXPECT_EQ(check_yahoo_chart_symbol(good, "aapl").error(),
              "Yahoo chart响应证券身份不匹配: expected=aapl actual=AAPL");

    struct Case {
        const char* reply;
        const char* error;
    };
    // Wrong types count as missing. A result that is an object, null or an empty array reports no
    // result; a numeric symbol or a null meta reports no symbol. A reply that is not an object at
    // all must give an error rather than throw.
    const Case cases[] = {
        {R"({})", "Yahoo chart响应缺少result"},
        {R"({"chart":{"result":null}})", "Yahoo chart响应缺少result"},
        {R"({"chart":{"result":[]}})", "Yahoo chart响应缺少result"},
        {R"({"chart":{"result":{"meta":{"symbol":"AAPL"}}}})", "Yahoo chart响应缺少result"},
        {R"({"chart":{"result":[{}]}})", "Yahoo chart响应缺少symbol"},
        {R"({"chart":{"result":[{"meta":{"symbol":7}}]}})", "Yahoo chart响应缺少symbol"},
        {R"({"chart":{"result":[{"meta":null}]}})", "Yahoo chart响应缺少symbol"},
        {R"([1])", "Yahoo chart响应缺少result"},
    };
    for (const auto& c : cases) {
        auto res = check_yahoo_chart_symbol(Json::parse(c.reply), "AAPL");
        ASSERT_FALSE(res) << c.reply;
        EXPECT_EQ(res.error(), c.error) << c.reply;
    }
}

}  // namespace
