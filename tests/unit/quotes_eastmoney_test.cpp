/*
 * Feeds JSON replies to parse_eastmoney_quotes and checks which rows become quotes and with what
 * values. A row is tied to a requested security by its secid, market number and code as in
 * "1.600519", and its prices are then validated. Unusable rows are dropped, and the parse fails
 * only when no quote is left, so tests with a single row can read a failure as "row rejected". The
 * secid index and the request URL, which use the same secids, are tested at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "fakes/quote_fakes.hpp"
#include "market/quotes/eastmoney_quotes.hpp"

namespace {

using namespace tw::market;
using namespace tw::market::quotes;
using tw::Json;
namespace fk = tw::test;

// One security for each market: Shanghai, Shenzhen, Hong Kong, US. The order matters to the index
// test, which refers to positions 2 and 3.
std::vector<ResolvedAsset> eastmoney_batch() {
    return {resolve_a_share("600519", Market::Sh), resolve_a_share("000001", Market::Sz),
            fk::target_of(fk::tencent_hk()), fk::target_of(fk::apple_us())};
}

// The quotes of a reply holding the given rows.
QuotesResult parse_rows(const std::string& rows) {
    // Takes one or more row objects separated by commas and puts them into the reply's data.diff
    // array.
    return parse_eastmoney_quotes(Json::parse(R"({"rc":0,"data":{"total":1,"diff":[)" + rows + "]}}"),
                                  eastmoney_batch());
}

// For replies of a single row. nullopt means the parse failed, that is, the row was rejected.
std::optional<Quote> eastmoney_one(const std::string& row) {
    auto r = parse_rows(row);
    if (!r) return std::nullopt;
    EXPECT_EQ(r->size(), 1u);
    return r->front();
}

// The rows come in another order than the requested batch, and the Shenzhen security has none.
// Neither is an error: the result holds the three rows received, in the order of the reply.
TEST(EastmoneyQuotes, FullRowOfEachMarket) {
    auto r = parse_eastmoney_quotes(
        Json::parse(fk::eastmoney_reply(
            {fk::eastmoney_row(fk::tencent_hk()), fk::eastmoney_row(fk::moutai()), fk::eastmoney_row(fk::apple_us())})),
        eastmoney_batch());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    // Reply order is kept here; the selection reorders.
    const Quote& hk = (*r)[0];
    EXPECT_EQ(hk.market, "hk");
    EXPECT_EQ(hk.code, "00700");
    EXPECT_EQ(hk.name, "腾讯控股");
    EXPECT_EQ(hk.volume, 15000000);  // shares as given
    const Quote& sh = (*r)[1];
    EXPECT_EQ(sh.market, "sh");
    EXPECT_EQ(sh.code, "600519");
    EXPECT_EQ(sh.price, 1688);
    EXPECT_EQ(sh.prev_close, 1670);
    EXPECT_EQ(sh.open, 1675);
    EXPECT_EQ(sh.high, 1690);
    EXPECT_EQ(sh.low, 1660);
    EXPECT_EQ(sh.change_percent, 1.08);
    EXPECT_EQ(sh.change_amount, 18);
    EXPECT_EQ(sh.volume, 1234500);  // 12345 lots
    EXPECT_EQ(sh.amount, 2083000000);
    EXPECT_EQ(sh.turnover_rate, 0.98);
    // The time stays the reply's number written as text; it is not turned into a date.
    EXPECT_EQ(sh.quote_time, "1704438003");
    EXPECT_EQ(sh.source, "eastmoney-kiln");
    EXPECT_EQ((*r)[2].code, "AAPL");
    EXPECT_EQ((*r)[2].market, "us");
}

TEST(EastmoneyQuotes, RowRules) {
    // The five prices of a good row: f2 last price, f18 previous close, f17 open, f15 high and f16
    // low.
    const std::string base = R"("f12":"600519","f13":1,"f2":10.5,"f18":10,"f17":10.1,"f15":10.6,"f16":10.0)";
    struct Case {
        const char* what;
        std::string row;
        bool kept;
    };
    // Numbers may also come as text, even padded with blanks, and a padded code is trimmed. A
    // numeric f12 of 1 cannot match 000001, and market 0 with 600519 forms a secid that was not
    // requested. The "negative low" row carries f16 twice and relies on the later value being the
    // one kept.
    const Case cases[] = {
        {"f2 and f18 dashes", R"({"f12":"600519","f13":1,"f2":"-","f18":"-","f17":10,"f15":10,"f16":10})", false},
        {"delisted, all zero", R"({"f12":"600519","f13":1,"f2":0,"f18":0,"f17":0,"f15":0,"f16":0})", false},
        {"prevClose 0", R"({"f12":"600519","f13":1,"f2":1,"f18":0,"f17":1,"f15":1,"f16":1})", false},
        {"negative price", R"({"f12":"600519","f13":1,"f2":-1,"f18":1,"f17":1,"f15":1,"f16":1})", false},
        {"negative low", "{" + base + R"(,"f16":-0.5})", false},
        {"volume -1", "{" + base + R"(,"f5":-1})", false},
        {"amount -1", "{" + base + R"(,"f6":-1})", false},
        {"missing high", R"({"f12":"600519","f13":1,"f2":1,"f18":1,"f17":1,"f16":1})", false},
        {"open as text", R"({"f12":"600519","f13":"1","f2":"10.5","f18":" 10 ","f17":"10.1","f15":10.6,"f16":10})",
         true},
        {"f12 as a number loses leading zeros", R"({"f12":1,"f13":0,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1})", false},
        {"f13 a boolean", R"({"f12":"600519","f13":true,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1})", false},
        {"f13 missing", R"({"f12":"600519","f2":1,"f18":1,"f17":1,"f15":1,"f16":1})", false},
        {"not requested", R"({"f12":"600000","f13":1,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1})", false},
        {"secid of another market", R"({"f12":"600519","f13":0,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1})", false},
        {"blank-padded code", R"({"f12":" 600519 ","f13":1,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1})", true},
    };
    for (const auto& c : cases) {
        auto r = parse_rows(c.row);
        // Each reply has one row, so a dropped row leaves nothing and the whole parse must fail
        // with the message below.
        EXPECT_EQ(r.has_value(), c.kept) << c.what;
        if (!r) {
            EXPECT_EQ(r.error(), "东财行情响应未包含匹配且有效的请求证券") << c.what;
        }
    }
}

// A suspended stock's row: "-" for every traded value, the previous close given. Price 0 reads the same.
TEST(EastmoneyQuotes, RowThatHasNotTraded) {
    // These two codes are not in the shared batch, and rows for unrequested securities are
    // dropped, so the test brings its own targets.
    const std::vector<ResolvedAsset> targets = {resolve_a_share("002150", Market::Sz),
                                                resolve_a_share("002795", Market::Sz)};
    auto r = parse_eastmoney_quotes(
        Json::parse(R"({"rc":0,"data":{"total":2,"diff":[)"
                    R"({"f2":"-","f3":"-","f4":"-","f5":"-","f6":"-","f8":"-","f12":"002150","f13":0,)"
                    R"("f14":"通润装备","f15":"-","f16":"-","f17":"-","f18":13.53,"f124":1704438003},)"
                    R"({"f2":0,"f3":-100,"f4":-9.7,"f5":0,"f6":0,"f8":0,"f12":"002795","f13":0,)"
                    R"("f14":"永和智控","f15":0,"f16":0,"f17":0,"f18":9.7,"f124":1704438003}]}})"),
        targets);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 2u);
    // The previous close stands in for the missing price. The second row's own change of -100
    // percent merely follows from its price of 0, (0 - 9.7) / 9.7, so it must be replaced by 0 and
    // not passed on.
    const double prev_closes[] = {13.53, 9.7};
    for (std::size_t i = 0; i < r->size(); ++i) {
        const Quote& q = (*r)[i];
        EXPECT_EQ(q.price, prev_closes[i]) << q.code;
        EXPECT_EQ(q.prev_close, prev_closes[i]) << q.code;
        EXPECT_EQ(q.change_percent, 0) << q.code;
        EXPECT_EQ(q.change_amount, 0) << q.code;
        // Missing day values are NaN, which equals nothing, itself included, so they need isnan
        // and not an equality check.
        EXPECT_TRUE(std::isnan(q.open) && std::isnan(q.high) && std::isnan(q.low)) << q.code;
        EXPECT_EQ(q.volume, 0) << q.code;
    }
    EXPECT_EQ((*r)[0].name, "通润装备");
    // An unreadable turnover rate stays empty, unlike volume, which falls back to 0.
    EXPECT_EQ((*r)[0].turnover_rate, std::nullopt);
    EXPECT_EQ((*r)[0].quote_time, "1704438003");
}

// An open, high or low of 0 beside a positive previous close is a missing value; the other two stay.
TEST(EastmoneyQuotes, ZeroOpenHighOrLowIsMissing) {
    for (const fk::DayValue& zeroed : fk::kDayValues) {
        // A fresh security each time, so that exactly one day value is zero in each round.
        fk::FakeSecurity s = fk::moutai();
        // The table holds pointers to members, which lets one loop zero each listed field in turn.
        s.*zeroed.fake = 0;
        const auto q = eastmoney_one(fk::eastmoney_row(s));
        ASSERT_TRUE(q) << zeroed.name;
        EXPECT_EQ(fk::zeroed_day_value_faults(*q, s, zeroed), "");
    }
}

TEST(EastmoneyQuotes, OptionalFields) {
    // Change fields derived when absent or unreadable.
    auto q = eastmoney_one(
        R"({"f12":"600519","f13":1,"f14":"  ","f2":10.5,"f18":10,"f17":10.1,"f15":10.6,"f16":10,"f3":"-"})");
    ASSERT_TRUE(q);
    // Here f3 is a dash and f4 is absent, so both come from the prices: 10.5 - 10 = 0.5, and 0.5 /
    // 10 is 5 percent.
    EXPECT_EQ(q->change_percent, 5);
    EXPECT_EQ(q->change_amount, 0.5);
    EXPECT_EQ(q->name, "600519");  // a blank name gives the code
    // Absent amount and volume become 0, whereas an absent turnover rate or time stays empty.
    EXPECT_EQ(q->amount, 0);
    EXPECT_EQ(q->volume, 0);
    EXPECT_EQ(q->turnover_rate, std::nullopt);
    EXPECT_EQ(q->quote_time, std::nullopt);

    q = eastmoney_one(
        R"({"f12":"600519","f13":1,"f14":" 茅台","f2":10.5,"f18":10,"f17":10.1,"f15":10.6,"f16":10,"f3":1.5,"f4":0.4})");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->name, " 茅台");  // kept untrimmed
    // Readable change fields win over derived ones: the same prices would give 5 and 0.5.
    EXPECT_EQ(q->change_percent, 1.5);
    EXPECT_EQ(q->change_amount, 0.4);

    struct TimeCase {
        const char* f124;
        std::optional<std::string> time;
    };
    // Only a positive JSON integer that fits a signed 64-bit number is a time; 9223372036854775807
    // is the last one accepted. A fraction, a quoted number, zero, a negative or a larger value
    // leaves the time empty but does not cost the row.
    const TimeCase times[] = {
        {"1700000000", "1700000000"},
        {"1700000000.0", std::nullopt},
        {"\"1700000000\"", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9223372036854775807", "9223372036854775807"},
    };
    for (const auto& t : times) {
        // The text goes into the JSON unquoted, so each case decides for itself whether f124 is an
        // integer, a fraction or a string.
        auto tq = eastmoney_one(
            std::string(R"({"f12":"600519","f13":1,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1,"f124":)") + t.f124 + "}");
        ASSERT_TRUE(tq) << t.f124;
        EXPECT_EQ(tq->quote_time, t.time) << t.f124;
    }

    // Lots of 100 only for A shares.
    auto hk = parse_eastmoney_quotes(
        Json::parse(R"({"data":{"diff":[{"f12":"00700","f13":116,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1,"f5":1200},
                                        {"f12":"600519","f13":1,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1,"f5":1200}]}})"),
        eastmoney_batch());
    ASSERT_TRUE(hk);
    ASSERT_EQ(hk->size(), 2u);
    // Both rows say 1200. The Hong Kong figure is already in shares, while the A share's is in
    // lots: 1200 * 100 = 120000.
    EXPECT_EQ((*hk)[0].volume, 1200);
    EXPECT_EQ((*hk)[1].volume, 120000);
}

// No usable diff, whatever the shape of the reply, has its own message, distinct from the one for
// rows that match nothing. Even a top-level array must end in this error.
TEST(EastmoneyQuotes, RepliesWithoutRows) {
    for (const char* reply : {R"({})", R"({"data":null})", R"({"data":{"diff":[]}})", R"({"data":{"diff":{}}})",
                              R"({"data":{"total":0}})", R"([])"}) {
        auto r = parse_eastmoney_quotes(Json::parse(reply), eastmoney_batch());
        ASSERT_FALSE(r) << reply;
        EXPECT_EQ(r.error(), "东财行情响应data/diff为空") << reply;
    }
}

// The parser does not merge rows with the same secid; both quotes come back in reply order, and
// choosing between them is left to the caller.
TEST(EastmoneyQuotes, TwoRowsForOneTargetBothCount) {
    auto r = parse_rows(R"({"f12":"600519","f13":1,"f2":1,"f18":1,"f17":1,"f15":1,"f16":1},
                          {"f12":"600519","f13":1,"f2":2,"f18":1,"f17":1,"f15":2,"f16":1})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1].price, 2);
}

TEST(EastmoneyQuotes, TargetsBySecid) {
    auto targets = eastmoney_batch();
    // Added before the index is built: the index holds pointers into this vector, and a later
    // push_back could move its elements and leave them dangling.
    targets.push_back(resolve_a_share("600519", Market::Sh));
    auto index = eastmoney_targets_by_secid(targets);
    // Five targets but four secids, because the repeated one shares its entry.
    EXPECT_EQ(index.size(), 4u);
    EXPECT_EQ(index.at("1.600519"), &targets[4]);  // the later target replaces the earlier
    EXPECT_EQ(index.at("116.00700"), &targets[2]);
    EXPECT_EQ(index.at("105.AAPL"), &targets[3]);
}

// The secids keep their order in the query, and the commas in both lists are escaped as %2C.
TEST(EastmoneyQuotes, RequestAddress) {
    auto url = eastmoney_quote_url("https://push2.example", {"1.600519", "0.000001", "116.00700"});
    ASSERT_TRUE(url);
    EXPECT_EQ(*url,
              "https://push2.example/api/qt/ulist.np/get?fltt=2&invt=2&secids=1.600519%2C0.000001%2C116.00700"
              "&fields=f2%2Cf3%2Cf4%2Cf5%2Cf6%2Cf8%2Cf12%2Cf13%2Cf14%2Cf15%2Cf16%2Cf17%2Cf18%2Cf124");
    // An unusable base address comes back as an error, not as a broken URL. Only the start of the
    // message is checked; the rest is detail about the cause.
    auto bad = eastmoney_quote_url("::not a url", {"1.600519"});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("东财行情地址无效: ")) << bad.error();
}

}  // namespace
