// Period texts and the request addresses of the three K-line sources.
#include <string>

#include <gtest/gtest.h>

#include "market/kline/kline_period.hpp"
#include "market/kline/kline_sources.hpp"

namespace {

using tw::market::KlinePeriod;
using tw::market::Market;
using tw::market::parse_kline_period;

// Matching is on the whole word after trimming and case folding. Thus "DAILY" and " day " pass,
// while "mins" fails although it begins with the accepted "min".
TEST(KlinePeriodText, AcceptedAndRefusedTexts) {
    // The last entry is padded with an ideographic space (U+3000) in front and a tab behind, so
    // trimming has to cover more than ASCII blanks.
    const std::pair<const char*, KlinePeriod> accepted[] = {
        {"min", KlinePeriod::Intraday},        {"minute", KlinePeriod::Intraday}, {"intraday", KlinePeriod::Intraday},
        {"Intraday", KlinePeriod::Intraday},   {"day", KlinePeriod::Day},         {" day ", KlinePeriod::Day},
        {"daily", KlinePeriod::Day},           {"DAILY", KlinePeriod::Day},       {"week", KlinePeriod::Week},
        {"Weekly", KlinePeriod::Week},         {"month", KlinePeriod::Month},     {"MONTHLY", KlinePeriod::Month},
        {"\u3000month\t", KlinePeriod::Month},
    };
    for (const auto& [text, period] : accepted) {
        auto p = parse_kline_period(text);
        // Must come before the dereference below, because a refused text leaves no period to read.
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(*p, period) << text;
    }
    // The error shows the argument exactly as given.
    for (const char* text : {"1d", "", " Days ", "m", "mins", "quarter", "DAY-"}) {
        auto p = parse_kline_period(text);
        ASSERT_FALSE(p) << text;
        // Trimming and case folding must not leak into the message: " Days " is reported with both
        // its blanks and its capital letter.
        EXPECT_EQ(p.error(), std::string("不支持的K线周期: ") + text);
    }
}

TEST(KlineRequests, EastmoneyAddresses) {
    const std::string h = "https://his.example";
    // Intraday goes to a different endpoint from the other periods, and its query carries neither
    // klt nor fqt.
    EXPECT_EQ(tw::market::eastmoney_kline_url(h, "1.600519", KlinePeriod::Intraday, Market::Sh),
              h + "/api/qt/stock/trends2/get?secid=1.600519&fields1=f1,f2,f3,f4,f5,f6,f7,f8,f9,f10,f11,f12,f13"
                  "&fields2=f51,f52,f53,f54,f55,f56,f57,f58&ndays=1&iscr=0");
    // Each row pairs the inputs with the query values expected for them. In this table klt follows
    // the period alone and fqt the market alone: Sh, Sz and Bj give "1", Hk and Us give "0".
    struct Case {
        KlinePeriod period;
        Market market;
        const char* secid;
        const char* klt;
        const char* fqt;
    };
    const Case cases[] = {
        {KlinePeriod::Day, Market::Sh, "1.600519", "101", "1"},
        {KlinePeriod::Week, Market::Sz, "0.000001", "102", "1"},
        {KlinePeriod::Month, Market::Bj, "0.830799", "103", "1"},
        {KlinePeriod::Day, Market::Hk, "116.00700", "101", "0"},
        {KlinePeriod::Month, Market::Us, "105.AAPL", "103", "0"},
    };
    for (const auto& c : cases) {
        // The market is passed separately from the secid. A call with the right secid but the
        // wrong market would still build a well-formed address, just with the wrong fqt.
        EXPECT_EQ(tw::market::eastmoney_kline_url(h, c.secid, c.period, c.market),
                  h + "/api/qt/stock/kline/get?secid=" + c.secid + "&klt=" + c.klt + "&fqt=" + c.fqt +
                      "&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57,f58&end=20500101&lmt=500");
    }
}

TEST(KlineRequests, TencentAddresses) {
    const std::string h = "https://app.example";
    // Intraday names the security in code=, while the longer periods pack it into the
    // comma-separated param= value.
    EXPECT_EQ(tw::market::tencent_kline_url(h, "sh600519", KlinePeriod::Intraday),
              h + "/appstock/app/minute/query?code=sh600519");
    // The two empty fields between day and 500 hold their places. Dropping a comma would shift 500
    // and qfq to other positions.
    EXPECT_EQ(tw::market::tencent_kline_url(h, "sh600519", KlinePeriod::Day),
              h + "/appstock/app/fqkline/get?param=sh600519,day,,,500,qfq");
    EXPECT_EQ(tw::market::tencent_kline_url(h, "hk00700", KlinePeriod::Week),
              h + "/appstock/app/fqkline/get?param=hk00700,week,,,500,qfq");
    // Dots inside the code go through unchanged, so the suffix .N stays attached to the symbol.
    EXPECT_EQ(tw::market::tencent_kline_url(h, "usBRK.B.N", KlinePeriod::Month),
              h + "/appstock/app/fqkline/get?param=usBRK.B.N,month,,,500,qfq");
}

TEST(KlineRequests, YahooAddresses) {
    const std::string h = "https://query.example";
    // Day, week and month are covered here; no expectation is set for Intraday.
    const std::pair<KlinePeriod, const char*> intervals[] = {
        {KlinePeriod::Day, "1d"}, {KlinePeriod::Week, "1wk"}, {KlinePeriod::Month, "1mo"}};
    for (const auto& [period, interval] : intervals) {
        // The builder can fail, so value() is used: a refused base breaks the test at this call.
        // The comma between div and splits is expected percent-encoded as %2C.
        EXPECT_EQ(tw::market::yahoo_kline_url(h, "AAPL", period).value(),
                  h + "/v8/finance/chart/AAPL?range=10y&interval=" + interval + "&events=div%2Csplits");
    }
    // A dot next to other characters stays literal. Escaping applies when the symbol consists of
    // nothing but dots, as the cases further down show.
    EXPECT_EQ(tw::market::yahoo_kline_url(h, "BRK.B", KlinePeriod::Day).value(),
              h + "/v8/finance/chart/BRK.B?range=10y&interval=1d&events=div%2Csplits");
    EXPECT_EQ(tw::market::yahoo_kline_url(h, "BF-B", KlinePeriod::Day).value(),
              h + "/v8/finance/chart/BF-B?range=10y&interval=1d&events=div%2Csplits");
    // A symbol of dots only stays one segment of the chart path.
    EXPECT_EQ(tw::market::yahoo_kline_url(h, ".", KlinePeriod::Day).value(),
              h + "/v8/finance/chart/%2E?range=10y&interval=1d&events=div%2Csplits");
    // Both dots are escaped, since a bare ".." in a path means the parent segment and would lead
    // away from chart.
    EXPECT_EQ(tw::market::yahoo_kline_url(h, "..", KlinePeriod::Week).value(),
              h + "/v8/finance/chart/%2E%2E?range=10y&interval=1wk&events=div%2Csplits");
    // A host given with a port keeps it.
    EXPECT_EQ(tw::market::yahoo_kline_url("http://127.0.0.1:8080", "AAPL", KlinePeriod::Day).value(),
              "http://127.0.0.1:8080/v8/finance/chart/AAPL?range=10y&interval=1d&events=div%2Csplits");
}

TEST(KlineRequests, UnusableYahooBase) {
    auto r = tw::market::yahoo_kline_url("not a url", "AAPL", KlinePeriod::Day);
    ASSERT_FALSE(r);
    // Just the prefix is compared, so the detail after it may change without breaking this test.
    EXPECT_TRUE(r.error().starts_with("Yahoo K线地址无效: ")) << r.error();
    // This base has a scheme and parses as an address, but a mailto address has no segmented path
    // to which a symbol could be added. It therefore gets past the first error and reaches the
    // second one, whose text is compared in full.
    r = tw::market::yahoo_kline_url("mailto:someone", "AAPL", KlinePeriod::Day);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Yahoo K线地址无法追加symbol");
}

}  // namespace
