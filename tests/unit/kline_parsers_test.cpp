// The K-line reply parsers: structure and identity failures, skipped rows, units and time stamps.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fakes/kline_fakes.hpp"
#include "market/date_helpers.hpp"
#include "market/identity.hpp"
#include "market/kline/kline_parsers.hpp"

namespace {

using tw::Json;
using tw::market::AssetKey;
using tw::market::KlinePeriod;
using tw::market::Market;

// Feeds small provider replies to the Eastmoney, Tencent and Yahoo K-line parsers and checks
// either the bars or the exact error text. The helpers build asset keys and wrap rows in a reply,
// so that a test states only the part it varies. A reply first has to pass the structure checks,
// and for some markets the identity checks; then its rows are read, validated and counted, and too
// few usable rows fail the whole reply. Bars carry UTC milliseconds in ascending order.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// 00:00 UTC of a date, in epoch milliseconds.
std::int64_t utc_midnight(int y, int m, int d) { return tw::market::days_from_civil(y, m, d) * kDay; }

AssetKey sh_stock() { return tw::market::resolve_a_share("600519", Market::Sh).asset; }
AssetKey sz_stock() { return tw::market::resolve_a_share("000001", Market::Sz).asset; }
AssetKey sh_etf() { return tw::market::resolve_a_share("510300", Market::Sh).asset; }
// The ids in this key are the ones the tests pass beside it: 116.00700 as the Eastmoney secid and
// hk00700 as the Tencent id. The us key below follows the same pattern with 105.AAPL and
// usAAPL.OQ.
AssetKey hk_stock() {
    return {"hk", "00700", "stock", std::nullopt, "HKD", {"116.00700", {{"hk00700", "hk00700"}}, "rt_hk00700"}};
}
AssetKey us_stock() {
    return {"us", "AAPL", "stock", std::nullopt, "USD", {"105.AAPL", {{"AAPL.OQ", "usAAPL.OQ"}}, "gb_aapl"}};
}

// The key names the array that holds the rows, "klines" or "trends", so a test can build one and
// ask the parser for the other.
Json em(std::string_view secid, std::string_view key, const Json& rows) {
    return Json::parse(tw::test::eastmoney_reply(secid, key, rows));
}

// ---- kline_timestamp ----------------------------------------------------------------------------------------------

TEST(KlineTimestamp, DateOnlyIsNoonUtcAndDateTimeIsBeijing) {
    using tw::market::kline_timestamp;
    // Noon UTC is 20:00 in Beijing and 07:00 in New York in January, so a bar with only a date
    // stays on the same calendar day in both places.
    const auto noon = utc_midnight(2024, 1, 15) + 12 * kHour;
    EXPECT_EQ(kline_timestamp("2024-01-15", "sh"), noon);
    EXPECT_EQ(kline_timestamp(" 20240115 ", "hk"), noon);
    EXPECT_EQ(kline_timestamp("2024-01-15", "us"), noon);  // a date alone is fine for us
    // Beijing is eight hours ahead of UTC, so 09:31 there is 01:31 UTC, written as one hour and 31
    // minutes.
    EXPECT_EQ(kline_timestamp("2024-01-15 09:31", "sh"), utc_midnight(2024, 1, 15) + kHour + 31 * 60'000);
    // Half past midnight in Beijing still belongs to the day before in UTC: 16:30 on the 14th.
    EXPECT_EQ(kline_timestamp("2024-01-15 00:30", "hk"), utc_midnight(2024, 1, 14) + 16 * kHour + 30 * 60'000);
    // A us text with a clock time has no value; reading it as Beijing time would place the bar at
    // the wrong instant.
    EXPECT_EQ(kline_timestamp("2024-01-15 09:31", "us"), std::nullopt);
    // An impossible day is refused and not rolled over into March.
    EXPECT_EQ(kline_timestamp("2024-02-30", "sh"), std::nullopt);
    EXPECT_EQ(kline_timestamp("", "sh"), std::nullopt);
    // The hour needs two digits.
    EXPECT_EQ(kline_timestamp("2024-01-15 9:31", "sh"), std::nullopt);
}

// ---- Eastmoney ----------------------------------------------------------------------------------------------------

TEST(EastmoneyKlines, DailyRowOfAnShStock) {
    // The columns run time, open, close, high, low, volume, amount, so the second price is the
    // close and not the high. All four prices differ here, which makes any swap of columns show
    // up.
    auto r = tw::market::parse_eastmoney_klines(
        em("1.600519", "klines", Json::array({"2024-01-15,10.00,10.50,10.80,9.90,1200,2400.5,1.2"})), "klines",
        sh_stock(), "1.600519");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const auto& b = (*r)[0];
    EXPECT_EQ(b.ts, utc_midnight(2024, 1, 15) + 12 * kHour);
    EXPECT_EQ(b.open, 10.0);
    EXPECT_EQ(b.high, 10.8);
    EXPECT_EQ(b.low, 9.9);
    EXPECT_EQ(b.close, 10.5);
    // The reply counts in lots of 100 shares: 1200 * 100 = 120000.
    EXPECT_EQ(b.volume, 120000.0);
    EXPECT_EQ(b.amount, 2400.5);
}

TEST(EastmoneyKlines, IntradayRowIsBeijingTime) {
    auto r = tw::market::parse_eastmoney_klines(
        em("1.600519", "trends", Json::array({"2024-01-15 09:31,10.00,10.01,10.02,9.99,50,50000.0,10.005"})), "trends",
        sh_stock(), "1.600519");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].ts, utc_midnight(2024, 1, 15) + kHour + 31 * 60'000);
    // Minute rows are converted by the same factor as daily ones: 50 * 100 = 5000.
    EXPECT_EQ((*r)[0].volume, 5000.0);
}

TEST(EastmoneyKlines, VolumeUnitsPerMarket) {
    // One row serves all the markets, so any difference in volume comes from the asset alone.
    const Json rows = Json::array({"2024-01-15,10,10,10,10,1200,0"});
    struct Case {
        AssetKey asset;
        std::string secid;
        double volume;
    };
    // Shanghai and Shenzhen volumes are multiplied by 100, the fund 510300 included, while hk and
    // us volumes are kept as they come.
    const Case cases[] = {
        {sh_stock(), "1.600519", 120000}, {sh_etf(), "1.510300", 120000}, {sz_stock(), "0.000001", 120000},
        {hk_stock(), "116.00700", 1200},  {us_stock(), "105.AAPL", 1200},
    };
    for (const auto& c : cases) {
        auto r = tw::market::parse_eastmoney_klines(em(c.secid, "klines", rows), "klines", c.asset, c.secid);
        ASSERT_TRUE(r) << c.secid << ": " << r.error();
        EXPECT_EQ((*r)[0].volume, c.volume) << c.secid;
    }
}

TEST(EastmoneyKlines, StructureAndIdentityFailures) {
    const Json rows = Json::array({"2024-01-15,10,10,10,10,1200,0"});
    // The key is the array the parser is asked for and may differ from the one in the reply; what
    // only labels the case in failure output.
    struct Case {
        const char* what;
        Json reply;
        AssetKey asset;
        std::string secid;
        std::string key;
        const char* error;
    };
    // Each broken reply starts as a valid hk one and loses or changes a single field, so nothing
    // else can cause the failure.
    Json no_code = em("116.00700", "klines", rows);
    no_code["data"].erase("code");
    Json no_market = em("116.00700", "klines", rows);
    no_market["data"].erase("market");
    Json bool_market = em("116.00700", "klines", rows);
    // A boolean must not pass for a market number.
    bool_market["data"]["market"] = true;
    // Identity needs both halves of the secid: 106.AAPL has the right code but is refused for
    // 105.AAPL. An empty array, by contrast, passes the structure checks and fails only later,
    // with the message for no usable bars.
    const Case cases[] = {
        {"data null (unknown secid)", Json::parse(R"({"rc":0,"data":null})"), sh_stock(), "1.600519", "klines",
         "东财K线响应缺少data"},
        {"data an array", Json::parse(R"({"data":[]})"), sh_stock(), "1.600519", "klines", "东财K线响应缺少data"},
        {"reply not an object", Json::parse("[1,2]"), sh_stock(), "1.600519", "klines", "东财K线响应缺少data"},
        {"hk without code", no_code, hk_stock(), "116.00700", "klines", "东财K线响应缺少证券代码"},
        {"hk without market", no_market, hk_stock(), "116.00700", "klines", "东财K线响应缺少市场代码"},
        {"hk with a boolean market", bool_market, hk_stock(), "116.00700", "klines", "东财K线响应缺少市场代码"},
        {"hk of another security", em("116.09988", "klines", rows), hk_stock(), "116.00700", "klines",
         "东财K线响应证券身份不匹配"},
        {"us under another market id", em("106.AAPL", "klines", rows), us_stock(), "105.AAPL", "klines",
         "东财K线响应证券身份不匹配"},
        {"klines asked, trends given", em("1.600519", "trends", rows), sh_stock(), "1.600519", "klines",
         "东财K线响应缺少klines"},
        {"trends not an array", Json::parse(R"({"data":{"trends":"x"}})"), sh_stock(), "1.600519", "trends",
         "东财K线响应缺少trends"},
        {"no rows at all", em("1.600519", "klines", Json::array()), sh_stock(), "1.600519", "klines",
         "东财未返回可用K线"},
    };
    for (const auto& c : cases) {
        auto r = tw::market::parse_eastmoney_klines(c.reply, c.key, c.asset, c.secid);
        // A fatal check is needed here, because reading the error of a successful result is not
        // allowed.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // A-share replies are not checked for identity: a foreign code passes.
    auto r = tw::market::parse_eastmoney_klines(em("0.000002", "klines", rows), "klines", sh_stock(), "1.600519");
    EXPECT_TRUE(r) << r.error();
    // The hk identity compares the market number's JSON text with the secid.
    r = tw::market::parse_eastmoney_klines(em("116.00700", "klines", rows), "klines", hk_stock(), "116.00700");
    EXPECT_TRUE(r) << r.error();
}

TEST(EastmoneyKlines, MalformedRowsAreSkippedAndCount) {
    // Ten rows, two unusable: usable 8 of raw 10 is accepted (threshold 8). Each bad row below is tried as the
    // third row; nine good rows around it keep the reply complete, and the bad row never becomes a bar.
    const char* bad_rows[] = {
        "2024-01-03,10,10,10,10",           // fewer than 7 fields
        "2024-01-03,10,10,10,10,100",       // 6 fields
        "bad-date,10,10,10,10,100,0",       // time unreadable
        "2024-13-03,10,10,10,10,100,0",     // impossible date
        "2024-01-03,abc,10,10,10,100,0",    // open not a number
        "2024-01-03,10,nan,10,10,100,0",    // close not finite
        "2024-01-03,10,10,inf,10,100,0",    // high not finite
        "2024-01-03,10,10,10,,100,0",       // low empty
        "2024-01-03,10,10,10,10,-,0",       // volume not a number
        "2024-01-03,10,10.5,10.4,9,100,0",  // high below close: dropped by validation
        "2024-01-03,10,10,10,10,-5,0",      // negative volume: dropped by validation
    };
    for (const char* bad : bad_rows) {
        Json rows = Json::array();
        // The good rows are dated in February and the bad ones are not, so a bad row cannot vanish
        // as a duplicate of a good one. If it were accepted by mistake, the count would be 10 and
        // not 9.
        for (int d = 1; d <= 10; ++d) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "2024-02-%02d,10,10,10,10,100,0", d);
            rows.push_back(d == 3 ? std::string(bad) : std::string(buf));
        }
        auto r = tw::market::parse_eastmoney_klines(em("1.600519", "klines", rows), "klines", sh_stock(), "1.600519");
        ASSERT_TRUE(r) << bad << ": " << r.error();
        EXPECT_EQ(r->size(), 9u) << bad;
    }
    // Non-string elements are skipped too, and a non-numeric amount becomes 0.
    Json rows = Json::array(
        {42, nullptr, Json::array({"2024-01-15"}), "2024-01-15,10,10,10,10,100,x", "2024-01-16,10,10,10,10,100,inf"});
    // All five elements count as raw, the three that are no strings included. The last two are
    // usable in spite of their amounts, "x" and "inf", but 2 of 5 is too few and the whole reply
    // is refused.
    auto r = tw::market::parse_eastmoney_klines(em("1.600519", "klines", rows), "klines", sh_stock(), "1.600519");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "东财K线完整性不足: raw=5 usable=2");
    // The same kind of row again, now without the elements that spoil the count, so the amounts
    // can be looked at. Blanks around a number and an exponent are accepted: " 1e3 " is 1000.
    rows = Json::array({"2024-01-15,10,10,10,10,100,x", "2024-01-16,10,10,10,10,100, 1e3 "});
    r = tw::market::parse_eastmoney_klines(em("1.600519", "klines", rows), "klines", sh_stock(), "1.600519");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].amount, 0.0);
    EXPECT_EQ((*r)[1].amount, 1000.0);
}

TEST(EastmoneyKlines, OutOfOrderAndDuplicateRows) {
    // The opens 1 to 4 follow the dates, so they show the sorted order, and the 9 marks the
    // repeated date and would reveal that the later row had been kept.
    Json rows = Json::array({"2024-01-17,3,3,3,3,1,0", "2024-01-15,1,1,1,1,1,0", "2024-01-16,2,2,2,2,1,0",
                             "2024-01-15,9,9,9,9,1,0", "2024-01-18,4,4,4,4,1,0"});
    auto r = tw::market::parse_eastmoney_klines(em("1.600519", "klines", rows), "klines", sh_stock(), "1.600519");
    ASSERT_TRUE(r) << r.error();  // usable 4 of raw 5
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0].open, 1.0);  // the first 2024-01-15 row in the reply wins
    EXPECT_EQ((*r)[1].open, 2.0);
    EXPECT_EQ((*r)[3].open, 4.0);
    // Bars come out in ascending time although the reply starts with the 17th.
    EXPECT_LT((*r)[0].ts, (*r)[1].ts);
}

// ---- Tencent minute -----------------------------------------------------------------------------------------------

Json tencent_minute(std::string_view id, const Json& rows, std::string_view date = "20240115") {
    // The rows hold only an hour and minute such as "0931"; the trading date stands once beside
    // them, and the parser has to join the two.
    return Json::parse(tw::test::tencent_minute_reply(id, date, rows));
}

TEST(TencentIntraday, CumulativeVolumesBecomePerMinute) {
    // Each row is time, price, then volume and amount summed since the start of the day. The third
    // row falls below the second on purpose, in both sums.
    const Json rows = Json::array(
        {"0930 10.00 100 1000.0", "0931 10.10 250 2600.0", "0932 10.05 240 2500.0", "0933 10.02 300 3100.0"});
    auto r = tw::market::parse_tencent_intraday(tencent_minute("sh600519", rows), "sh600519", sh_stock());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);
    // The first row has nothing before it, so its whole sum counts: 100 lots are 10000 shares.
    EXPECT_EQ((*r)[0].volume, 10000.0);
    // 250 - 100 = 150 lots, or 15000 shares.
    EXPECT_EQ((*r)[1].volume, 15000.0);
    EXPECT_EQ((*r)[2].volume, 0.0);     // 240 below the previous 250
    EXPECT_EQ((*r)[3].volume, 6000.0);  // 300 - 240: the falling row became the base
    EXPECT_EQ((*r)[0].amount, 1000.0);
    // The amount is treated like the volume: 2500 is below 2600, which gives 0, and the next row
    // gives 3100 - 2500 = 600.
    EXPECT_EQ((*r)[2].amount, 0.0);
    EXPECT_EQ((*r)[3].amount, 600.0);
    // A minute row has a single price, which fills open, high, low and close alike.
    const auto& b = (*r)[1];
    EXPECT_EQ(b.open, 10.1);
    EXPECT_EQ(b.high, 10.1);
    EXPECT_EQ(b.low, 10.1);
    EXPECT_EQ(b.close, 10.1);
    EXPECT_EQ(b.ts, utc_midnight(2024, 1, 15) + kHour + 31 * 60'000);
    // hk volumes are not converted.
    r = tw::market::parse_tencent_intraday(tencent_minute("hk00700", rows), "hk00700", hk_stock());
    ASSERT_TRUE(r) << r.error();
    // Still the difference 250 - 100, only without the factor of 100.
    EXPECT_EQ((*r)[1].volume, 150.0);
}

TEST(TencentIntraday, SkippedRowsDoNotMoveTheBase) {
    // Only the first row and the one at 0932 are usable; the latter mixes a tab, a full-width
    // space and a double space as separators. The others have a price that is no number, are no
    // text, lack the amount, or name the impossible time 24:60.
    const Json rows = Json::array({"0930 10.00 100 1000", "0931 x 200 2000", 7, "0932\t10.00\u3000300  3000",
                                   "0933 10.00 400", "2460 10 500 5000"});
    auto r = tw::market::parse_tencent_intraday(tencent_minute("sz000001", rows), "sz000001", sz_stock());
    ASSERT_FALSE(r);  // 2 of 6 usable
    EXPECT_EQ(r.error(), "腾讯K线完整性不足: raw=6 usable=2");
    const Json good = Json::array({"0930 10.00 100 1000", "0931 x 200 2000", "0932\t10.00\u3000300  3000",
                                   "0933 10 350 3500", "0934 10 400 4000"});
    r = tw::market::parse_tencent_intraday(tencent_minute("sz000001", good), "sz000001", sz_stock());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);            // usable 4 of raw 5
    EXPECT_EQ((*r)[1].volume, 20000.0);  // 300 - 100: the skipped row did not update the base
    // The amount keeps the same base as the volume: 3000 - 1000 = 2000, not 3000 - 2000.
    EXPECT_EQ((*r)[1].amount, 2000.0);
}

TEST(TencentIntraday, StructureFailures) {
    struct Case {
        Json reply;
        const char* error;
    };
    // The date must be a text here, so the number 20240115 counts as missing. The text "not a
    // date" does pass the structure check but makes its row unusable. With no usable row the
    // message is the one for no bars, not a completeness error with usable=0.
    const Case cases[] = {
        {Json::parse(R"({"data":{}})"), "腾讯分时响应缺少股票数据"},
        {Json::parse(R"({"data":{"sh600000":{"data":{}}}})"), "腾讯分时响应缺少股票数据"},  // another id
        {Json::parse(R"({"data":{"sh600519":{"qt":{}}}})"), "腾讯分时响应缺少股票数据"},
        {Json::parse(R"({"data":{"sh600519":{"data":{"data":[]}}}})"), "腾讯分时响应缺少交易日期"},
        {Json::parse(R"({"data":{"sh600519":{"data":{"data":[],"date":20240115}}}})"), "腾讯分时响应缺少交易日期"},
        {Json::parse(R"({"data":{"sh600519":{"data":{"date":"20240115"}}}})"), "腾讯分时响应缺少走势数据"},
        {Json::parse(R"({"data":{"sh600519":{"data":{"data":{},"date":"20240115"}}}})"), "腾讯分时响应缺少走势数据"},
        {Json::parse(R"({"data":{"sh600519":{"data":{"data":[],"date":"20240115"}}}})"), "腾讯未返回可用K线"},
        {tencent_minute("sh600519", Json::array({"0930 10 100 1000"}), "not a date"), "腾讯未返回可用K线"},
    };
    for (const auto& c : cases) {
        auto r = tw::market::parse_tencent_intraday(c.reply, "sh600519", sh_stock());
        ASSERT_FALSE(r) << c.reply.dump();
        EXPECT_EQ(r.error(), c.error) << c.reply.dump();
    }
}

// ---- Tencent fqkline ----------------------------------------------------------------------------------------------

Json tencent_kline(std::string_view id, const Json& node) {
    // The JSON library turns a two-item list that begins with a string into an object member,
    // which is how the id becomes the key of the stock node.
    return Json{{"code", 0}, {"data", {{std::string(id), node}}}};
}

TEST(TencentKlines, ArrayChoicePerMarket) {
    // The two arrays open at 1 and at 2, so the open of the result tells which of them was read.
    const Json day_rows = Json::array({Json::array({"2024-01-15", "1", "1", "1", "1", "10"})});
    const Json qfq_rows = Json::array({Json::array({"2024-01-15", "2", "2", "2", "2", "10"})});
    // hk: the plain day array wins when present, the qfq array serves otherwise.
    auto r = tw::market::parse_tencent_klines(tencent_kline("hk00700", {{"day", day_rows}, {"qfqday", qfq_rows}}),
                                              "hk00700", KlinePeriod::Day, hk_stock());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].open, 1.0);
    EXPECT_EQ((*r)[0].volume, 10.0);
    // A day entry that is no array counts as absent, and the qfq array takes its place.
    r = tw::market::parse_tencent_klines(tencent_kline("hk00700", {{"day", "x"}, {"qfqday", qfq_rows}}), "hk00700",
                                         KlinePeriod::Day, hk_stock());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].open, 2.0);
    // sz: only qfqday is read.
    r = tw::market::parse_tencent_klines(tencent_kline("sz000001", {{"day", day_rows}, {"qfqday", qfq_rows}}),
                                         "sz000001", KlinePeriod::Day, sz_stock());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].open, 2.0);
    // The 10 lots become 1000 shares for sz, while the same 10 stayed 10 for hk above.
    EXPECT_EQ((*r)[0].volume, 1000.0);
    // For sz the plain array never stands in for the adjusted one: with day alone the reply is
    // refused, so unadjusted prices cannot slip in unnoticed.
    r = tw::market::parse_tencent_klines(tencent_kline("sz000001", {{"day", day_rows}}), "sz000001", KlinePeriod::Day,
                                         sz_stock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "腾讯K线响应缺少前复权数组qfqday");
    // Week and month use their own words.
    r = tw::market::parse_tencent_klines(tencent_kline("usAAPL.OQ", {{"qfqday", qfq_rows}}), "usAAPL.OQ",
                                         KlinePeriod::Month, us_stock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "腾讯K线响应缺少外盘数组month或兼容数组qfqmonth");
    // An A-share week is read from qfqweek, again with no plain array needed.
    r = tw::market::parse_tencent_klines(tencent_kline("sh600519", {{"qfqweek", qfq_rows}}), "sh600519",
                                         KlinePeriod::Week, sh_stock());
    EXPECT_TRUE(r) << r.error();
}

TEST(TencentKlines, StructureFailures) {
    // The reply lacks the stock as well, yet the error is about the period: a minute period has no
    // array in this kind of reply and is refused first.
    auto r =
        tw::market::parse_tencent_klines(Json::parse(R"({"data":{}})"), "sh600519", KlinePeriod::Intraday, sh_stock());
    EXPECT_EQ(r.error(), "腾讯K线周期解析错误");
    r = tw::market::parse_tencent_klines(Json::parse(R"({"data":{"sh600000":{}}})"), "sh600519", KlinePeriod::Day,
                                         sh_stock());
    EXPECT_EQ(r.error(), "腾讯K线响应缺少股票数据");
    // A provider's own error reply has no data node and ends in the same message as a missing
    // stock; its msg text is not passed on.
    r = tw::market::parse_tencent_klines(Json::parse(R"({"code":-1,"msg":"param error"})"), "sh600519",
                                         KlinePeriod::Day, sh_stock());
    EXPECT_EQ(r.error(), "腾讯K线响应缺少股票数据");
    // An empty array is a valid structure, so the failure is the missing bars and not the missing
    // array.
    r = tw::market::parse_tencent_klines(tencent_kline("sh600519", {{"qfqday", Json::array()}}), "sh600519",
                                         KlinePeriod::Day, sh_stock());
    EXPECT_EQ(r.error(), "腾讯未返回可用K线");
}

TEST(TencentKlines, RowForms) {
    // Mixed JSON numbers and texts, amounts in item 6 of every form, short rows.
    const Json rows = Json::parse(R"([
        ["2024-01-15", 10, "10.5", 10.8, " 9.9 ", "1200"],
        ["2024-01-16", "10", "10", "10", "10", "100", "2500.5"],
        ["2024-01-17", "10", "10", "10", "10", "100", 3000],
        ["2024-01-18", "10", "10", "10", "10", "100", {"nd": 1}],
        ["2024-01-19", "10", "10", "10", "10", "100", "n/a"],
        [20240122, "10", "10", "10", "10", "100"]
    ])");
    auto r = tw::market::parse_tencent_klines(tencent_kline("sh600519", {{"qfqday", rows}}), "sh600519",
                                              KlinePeriod::Day, sh_stock());
    ASSERT_TRUE(r) << r.error();
    // An amount that cannot be read costs only the amount, never the row, so all six rows become
    // bars.
    ASSERT_EQ(r->size(), 6u);
    EXPECT_EQ((*r)[0].open, 10.0);
    // The order of the items matches Eastmoney's: date, open, close, high, low, volume. The second
    // price is therefore the close, given here as text beside an open given as a number.
    EXPECT_EQ((*r)[0].close, 10.5);
    EXPECT_EQ((*r)[0].high, 10.8);
    EXPECT_EQ((*r)[0].low, 9.9);
    EXPECT_EQ((*r)[0].volume, 120000.0);
    EXPECT_EQ((*r)[0].amount, 0.0);  // six items: no amount
    EXPECT_EQ((*r)[1].amount, 2500.5);
    EXPECT_EQ((*r)[2].amount, 3000.0);
    EXPECT_EQ((*r)[3].amount, 0.0);                                 // an object
    EXPECT_EQ((*r)[4].amount, 0.0);                                 // not a number
    EXPECT_EQ((*r)[5].ts, utc_midnight(2024, 1, 22) + 12 * kHour);  // a numeric date goes through its JSON text

    // Skipped rows count in raw: five items, a non-array, a boolean time, a null price, a bad date.
    const Json bad = Json::parse(R"([
        ["2024-01-15", "10", "10", "10", "10", "1"],
        ["2024-01-16", "10", "10", "10", "10"],
        "2024-01-17,10,10,10,10,1",
        [true, "10", "10", "10", "10", "1"],
        ["2024-01-19", null, "10", "10", "10", "1"],
        ["2024-99-19", "10", "10", "10", "10", "1"]
    ])");
    r = tw::market::parse_tencent_klines(tencent_kline("sh600519", {{"qfqday", bad}}), "sh600519", KlinePeriod::Day,
                                         sh_stock());
    ASSERT_FALSE(r);
    // Only the first row is usable, and the other five still count as raw.
    EXPECT_EQ(r.error(), "腾讯K线完整性不足: raw=6 usable=1");
}

// ---- Yahoo --------------------------------------------------------------------------------------------------------

Json yahoo(const Json& timestamps, const Json& quote, std::string_view symbol = "AAPL") {
    // The default symbol matches us_stock, so only the identity test has to name another one.
    return Json::parse(tw::test::yahoo_chart_reply(symbol, timestamps, quote));
}

Json quote_of(const Json& open, const Json& high, const Json& low, const Json& close, const Json& volume) {
    // The five arrays run in parallel: slot i of each belongs to timestamp i, so they must have as
    // many slots as there are timestamps.
    return {{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}};
}

TEST(YahooKlines, NullSlotsAreSkippedAndDoNotCount) {
    // The second slot is null in all five arrays. It stands for a time without trading data and is
    // left out of the raw count; otherwise the reply would have three usable rows of four.
    const Json ts = Json::array({1705329000, 1705415400, 1705501800, 1705588200});
    const Json q =
        quote_of({185.0, nullptr, "186.5", 187.0}, {186.0, nullptr, 187.0, 188.0}, {184.0, nullptr, 185.5, 186.0},
                 {185.5, nullptr, 186.0, 187.5}, {50000000, nullptr, "48000000", 47000000});
    auto r = tw::market::parse_yahoo_klines(yahoo(ts, q), "AAPL", us_stock());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    // Yahoo counts in seconds and the bars in milliseconds, hence the factor of 1000.
    EXPECT_EQ((*r)[0].ts, 1705329000000);
    EXPECT_EQ((*r)[0].volume, 50000000.0);  // used as it comes
    EXPECT_EQ((*r)[0].amount, 0.0);
    // Prices and volumes given as text are read like numbers.
    EXPECT_EQ((*r)[1].open, 186.5);
    EXPECT_EQ((*r)[1].volume, 48000000.0);
}

TEST(YahooKlines, RowsTakenButInvalidCountAgainstCompleteness) {
    // Three rows taken, two fail validation (high below close, negative volume): usable 1 of raw 3.
    const Json ts = Json::array({1, 2, 3, 4});
    // The second slot has a high of 10 below its close of 10.5, and the third a volume of -1. Both
    // were taken before validation dropped them, so they stay in the raw count. The null slot was
    // never taken, which is why raw is 3 and not 4.
    const Json q = quote_of({10, 10, 10, nullptr}, {11, 10, 11, nullptr}, {9, 9, 9, nullptr}, {10, 10.5, 10, nullptr},
                            {1, 1, -1, nullptr});
    auto r = tw::market::parse_yahoo_klines(yahoo(ts, q), "AAPL", us_stock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "YahooK线完整性不足: raw=3 usable=1");
    // Every slot null: nothing taken.
    const Json empty = quote_of({nullptr}, {nullptr}, {nullptr}, {nullptr}, {nullptr});
    r = tw::market::parse_yahoo_klines(yahoo(Json::array({1}), empty), "AAPL", us_stock());
    EXPECT_EQ(r.error(), "Yahoo未返回可用K线");
}

TEST(YahooKlines, TimestampForms) {
    const double v = 10;
    // Puts the timestamp under test beside a good one of 2 seconds, so a skipped row still leaves
    // one bar and the reply does not fail for having none.
    auto one = [&](const Json& t) {
        return tw::market::parse_yahoo_klines(
            yahoo(Json::array({t, 2}), quote_of({v, v}, {v, v}, {v, v}, {v, v}, {v, v})), "AAPL", us_stock());
    };
    // A fractional, textual or too-large timestamp skips its row (taken rows: 1, usable 1).
    for (const Json& bad : {Json(1.5), Json("1705329000"), Json(std::numeric_limits<std::uint64_t>::max()), Json()}) {
        // An unreadable timestamp is handled like a null slot: the row is not taken and not
        // counted, so 1 usable of 1 raw is complete.
        auto r = one(bad);
        ASSERT_TRUE(r) << bad.dump() << ": " << r.error();
        EXPECT_EQ(r->size(), 1u) << bad.dump();
    }
    // Seconds beyond the millisecond range saturate; the saturated bar is still a valid bar.
    auto r = one(Json(std::numeric_limits<std::int64_t>::max()));
    ASSERT_TRUE(r) << r.error();
    // The saturated bar sorts after the one at 2000 ms and is therefore the last.
    EXPECT_EQ(r->back().ts, std::numeric_limits<std::int64_t>::max());
    // A negative timestamp saturates at the minimum and is then dropped (ts must be above 0).
    r = one(Json(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(r.error(), "YahooK线完整性不足: raw=2 usable=1");
}

TEST(YahooKlines, StructureFailures) {
    const Json ts = Json::array({1, 2});
    const Json a2 = Json::array({10, 10});
    // Sets one array to null but leaves its key in place, so a value that is no array has to be
    // reported as missing too.
    auto drop = [&](const char* key) {
        Json q = quote_of(a2, a2, a2, a2, a2);
        q[key] = nullptr;
        return q;
    };
    struct Case {
        const char* what;
        Json reply;
        const char* error;
    };
    // Each reply below is valid until one node is removed or emptied, which ties the error to that
    // node.
    Json no_ts = yahoo(ts, quote_of(a2, a2, a2, a2, a2));
    no_ts["chart"]["result"][0].erase("timestamp");
    Json no_indicators = yahoo(ts, quote_of(a2, a2, a2, a2, a2));
    no_indicators["chart"]["result"][0].erase("indicators");
    Json empty_quote = yahoo(ts, quote_of(a2, a2, a2, a2, a2));
    empty_quote["chart"]["result"][0]["indicators"]["quote"] = Json::array();
    // Every array is compared with the number of timestamps, so a short close and a surplus
    // timestamp give the same error. With no timestamps and five empty arrays the lengths agree,
    // and the reply fails only for having no bars.
    const Case cases[] = {
        {"no result", Json::parse(R"({"chart":{"result":null,"error":{"code":"Not Found"}}})"),
         "Yahoo chart响应缺少result"},
        {"another symbol", yahoo(ts, quote_of(a2, a2, a2, a2, a2), "MSFT"),
         "Yahoo chart响应证券身份不匹配: expected=AAPL actual=MSFT"},
        {"no timestamp", no_ts, "Yahoo chart响应缺少timestamp"},
        {"no indicators", no_indicators, "Yahoo chart响应缺少quote"},
        {"empty quote list", empty_quote, "Yahoo chart响应缺少quote"},
        {"no open", yahoo(ts, drop("open")), "Yahoo chart响应缺少open"},
        {"no high", yahoo(ts, drop("high")), "Yahoo chart响应缺少high"},
        {"no low", yahoo(ts, drop("low")), "Yahoo chart响应缺少low"},
        {"no close", yahoo(ts, drop("close")), "Yahoo chart响应缺少close"},
        {"no volume", yahoo(ts, drop("volume")), "Yahoo chart响应缺少volume"},
        {"close shorter than timestamps", yahoo(ts, quote_of(a2, a2, a2, Json::array({10}), a2)),
         "Yahoo chart响应K线数组长度不一致"},
        {"timestamps longer than all", yahoo(Json::array({1, 2, 3}), quote_of(a2, a2, a2, a2, a2)),
         "Yahoo chart响应K线数组长度不一致"},
        {"no rows",
         yahoo(Json::array(), quote_of(Json::array(), Json::array(), Json::array(), Json::array(), Json::array())),
         "Yahoo未返回可用K线"},
    };
    for (const auto& c : cases) {
        auto r = tw::market::parse_yahoo_klines(c.reply, "AAPL", us_stock());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // The arrays are checked in the order open, high, low, close, volume.
    Json q = quote_of(a2, a2, a2, a2, a2);
    // Here the keys are erased, where drop sets them to null; both count as missing. With two
    // arrays gone, only the first in checking order is named.
    q.erase("volume");
    q.erase("high");
    EXPECT_EQ(tw::market::parse_yahoo_klines(yahoo(ts, q), "AAPL", us_stock()).error(), "Yahoo chart响应缺少high");
}

TEST(KlineParsers, SyntheticRepliesOfTheFakesParseWhole) {
    // The same 500 bars go through the Eastmoney and the Yahoo form. The parsers accept a reply
    // that has lost a few rows, so the exact counts are what shows that each generated row is
    // read.
    const auto bars = tw::test::fake_bars(500);
    auto e = tw::market::parse_eastmoney_klines(em("1.600519", "klines", tw::test::eastmoney_rows(bars)), "klines",
                                                sh_stock(), "1.600519");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->size(), 500u);
    auto t = tw::market::parse_tencent_intraday(tencent_minute("sh600519", Json(tw::test::tencent_minute_rows())),
                                                "sh600519", sh_stock());
    ASSERT_TRUE(t) << t.error();
    // The minute rows make one whole session, and each point has to become a bar of its own.
    EXPECT_EQ(t->size(), tw::test::SESSION_POINTS);
    auto y = tw::market::parse_yahoo_klines(Json::parse(tw::test::yahoo_chart_reply("AAPL", bars)), "AAPL", us_stock());
    ASSERT_TRUE(y) << y.error();
    EXPECT_EQ(y->size(), 500u);
}

}  // namespace
