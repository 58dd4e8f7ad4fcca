/*
 * Feeds Tencent reply text to parse_tencent_quotes and checks which statements become quotes and
 * how each value is chosen among several fields. A statement is matched twice, first by its name
 * and then by the id in field 2, before its numbers are read. Volume, amount, change and turnover
 * rate each have a preferred field and fallbacks, and some rules differ between A shares and hk or
 * us. The tests start from a complete statement and damage single fields by index, so the field
 * numbers in the expectations are those of the "~"-separated text. The last tests cover repeated
 * targets and the request address.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "fakes/quote_fakes.hpp"
#include "market/quotes/tencent_quotes.hpp"

namespace {

using namespace tw::market;
using namespace tw::market::quotes;
namespace fk = tw::test;

// 600519 is in sh and 000001 in sz, so a statement for sh000001 matches no target here.
std::vector<ResolvedAsset> tencent_batch() {
    return {resolve_a_share("600519", Market::Sh), resolve_a_share("000001", Market::Sz),
            fk::target_of(fk::tencent_hk()), fk::target_of(fk::apple_us())};
}

using Fields = std::vector<std::string>;

// Parses one statement against tencent_batch(). An empty optional means it was rejected; more than
// one quote from a single statement is a test failure.
std::optional<Quote> tencent_one(std::string_view id, const Fields& f) {
    auto r = parse_tencent_quotes(fk::tencent_statement(id, f), tencent_batch());
    if (r.empty()) return std::nullopt;
    EXPECT_EQ(r.size(), 1u);
    return r.front();
}

// A smaller count cuts fields off the end, which removes preferred fields and brings the fallbacks
// into use.
Fields a_share_fields(std::size_t count = 50) {
    Fields f = fk::tencent_fields(fk::ping_an());
    f.resize(count);
    return f;
}

TEST(TencentQuotes, FullStatementsOfEachMarket) {
    const std::string reply = fk::tencent_statement("sh600519", fk::tencent_fields(fk::moutai())) +
                              fk::tencent_statement("hk00700", fk::tencent_fields(fk::tencent_hk())) +
                              fk::tencent_statement("r_usAAPL", fk::tencent_fields(fk::apple_us())) +
                              "v_pv_none_match=\"1\";\n";
    // The quotes follow the statements of the reply. The closing v_pv_none_match statement names
    // no target and adds nothing.
    auto quotes = parse_tencent_quotes(reply, tencent_batch());
    ASSERT_EQ(quotes.size(), 3u);
    const Quote& sh = quotes[0];
    EXPECT_EQ(sh.market, "sh");
    EXPECT_EQ(sh.code, "600519");
    EXPECT_EQ(sh.name, "贵州茅台");
    EXPECT_EQ(sh.price, 1688);
    EXPECT_EQ(sh.prev_close, 1670);
    EXPECT_EQ(sh.open, 1675);
    EXPECT_EQ(sh.high, 1690);
    EXPECT_EQ(sh.low, 1660);
    EXPECT_EQ(sh.change_amount, 18);
    EXPECT_EQ(sh.change_percent, 1.08);
    EXPECT_EQ(sh.volume, 1234500);     // field 36 in lots
    EXPECT_EQ(sh.amount, 2083000000);  // field 35's third part
    EXPECT_EQ(sh.turnover_rate, 0.98);
    EXPECT_EQ(sh.quote_time, "2024-01-05T15:00:03+08:00");
    EXPECT_EQ(sh.source, "tencent-kiln");
    const Quote& hk = quotes[1];
    EXPECT_EQ(hk.code, "00700");
    EXPECT_EQ(hk.volume, 15000000);
    EXPECT_EQ(hk.turnover_rate, 0.16);       // field 59: field 38 is 0
    EXPECT_EQ(hk.quote_time, std::nullopt);  // "2024/01/05 16:08:00" is not the 14-digit form
    const Quote& us = quotes[2];
    EXPECT_EQ(us.market, "us");
    EXPECT_EQ(us.code, "AAPL");
    EXPECT_EQ(us.name, "Apple Inc.");
    // The us time field is not in the 14-digit form either, so no time is given. The +08:00 offset
    // is thus never attached to it.
    EXPECT_EQ(us.quote_time, std::nullopt);
}

TEST(TencentQuotes, IdentityOfStatements) {
    Fields us = fk::tencent_fields(fk::apple_us());
    // The us id forms: v_usAAPL and v_r_usAAPL, field 2 must be the asset's Tencent quote id.
    EXPECT_TRUE(tencent_one("r_usAAPL", us));
    EXPECT_TRUE(tencent_one("usAAPL", us));
    // The ticker without the us prefix matches no target, although field 2 is right.
    EXPECT_FALSE(tencent_one("AAPL", us));
    // The ticker is the same but the suffix differs. The whole id is compared, so this is another
    // security.
    us[2] = "AAPL.N";
    EXPECT_FALSE(tencent_one("r_usAAPL", us));
    // Blanks around field 2 are trimmed before the comparison.
    us[2] = " AAPL.OQ ";
    EXPECT_TRUE(tencent_one("r_usAAPL", us));

    // A us target without a Tencent id is matched by name but skipped at the identity check.
    const std::vector<ResolvedAsset> bare_us = {fk::target_of(fk::apple_us(), false)};
    EXPECT_TRUE(
        parse_tencent_quotes(fk::tencent_statement("r_usAAPL", fk::tencent_fields(fk::apple_us())), bare_us).empty());

    Fields sz = a_share_fields();
    EXPECT_TRUE(tencent_one("sz000001", sz));
    EXPECT_TRUE(tencent_one(" sz000001 ", sz));  // name trimmed
    EXPECT_FALSE(tencent_one("sh000001", sz));   // no such target
    sz[2] = "000002";
    EXPECT_FALSE(tencent_one("sz000001", sz));  // field 2 names another code

    // Statements that are no "v_" statements.
    EXPECT_TRUE(parse_tencent_quotes("x_sz000001=\"1~a~000001\";v_=\"\";garbage;;\n", tencent_batch()).empty());
    EXPECT_TRUE(parse_tencent_quotes("", tencent_batch()).empty());
}

TEST(TencentQuotes, StatementRules) {
    struct Case {
        const char* what;
        std::size_t index;
        const char* value;
        bool kept;
    };
    // Fields 3, 4, 5, 33 and 34 are price, previous close, open, high and low. Each must be a
    // finite number, so "inf" fails just as text does. For A shares the sign is not tested.
    const Case cases[] = {
        {"non-numeric price", 3, "--", false},
        {"blank open", 5, " ", false},
        {"infinite high", 33, "inf", false},
        {"missing low", 34, "", false},
        {"negative price of an A share", 3, "-1.5", true},
        {"prevClose 0 of an A share", 4, "0.00", true},
    };
    for (const auto& c : cases) {
        Fields f = a_share_fields();
        f[c.index] = c.value;
        EXPECT_EQ(tencent_one("sz000001", f).has_value(), c.kept) << c.what;
    }
    // Too few fields.
    EXPECT_FALSE(tencent_one("sz000001", a_share_fields(34)));
    // The low at index 34 is the last required field, which makes 35 the smallest accepted count.
    EXPECT_TRUE(tencent_one("sz000001", a_share_fields(35)));

    // hk and us: the sign tests apply.
    for (auto [index, value] : {std::pair{4, "0"}, {3, "-1"}, {5, "-1"}, {33, "-1"}, {34, "-1"}}) {
        // Each pass starts from a complete statement, so the one changed value is the reason for
        // the rejection. The previous close already fails at 0, the others are shown failing below
        // 0. A price of 0 is another matter and means not traded.
        Fields f = fk::tencent_fields(fk::tencent_hk());
        f[index] = value;
        EXPECT_FALSE(tencent_one("hk00700", f)) << index << "=" << value;
    }

    // Blank name gives the code.
    Fields f = a_share_fields();
    f[1] = "  ";
    // Unlike the numbers, a blank name does not cost the statement; the code 000001 stands in for
    // it.
    EXPECT_EQ(tencent_one("sz000001", f)->name, "000001");
}

TEST(TencentQuotes, VolumeAmountAndChangeChoices) {
    // Exactly 35 fields: volume from field 6 (lots), amount 0.
    auto q = tencent_one("sz000001", a_share_fields(35));
    ASSERT_TRUE(q);
    // 987654 lots of 100 shares make 98765400.
    EXPECT_EQ(q->volume, 98765400);
    EXPECT_EQ(q->amount, 0);
    // Field 38 does not exist in so short a statement. The rate is then absent, which differs from
    // a rate of 0.
    EXPECT_EQ(q->turnover_rate, std::nullopt);

    Fields f = a_share_fields();
    // The two volumes disagree on purpose. Field 36 wins with 1200 lots, giving 120000 shares,
    // while the amount still comes from the third part of field 35.
    f[36] = "1200";
    f[35] = "10.00/1300/1300000";
    q = tencent_one("sz000001", f);
    EXPECT_EQ(q->volume, 120000);
    EXPECT_EQ(q->amount, 1300000);

    // No usable field 35: field 37 in units of 10,000 for A shares, field 36 gone: field 6.
    f = a_share_fields();
    // With fields 35 and 36 unusable, the amount is 12345.6 * 10000 = 123456000 and the volume
    // goes back to field 6.
    f[35] = "";
    f[36] = "x";
    f[37] = "12345.6";
    q = tencent_one("sz000001", f);
    EXPECT_EQ(q->amount, 123456000);
    EXPECT_EQ(q->volume, 98765400);
    // Now no field offers a volume. The result is 0, and the quote is still kept.
    f[6] = "-";
    EXPECT_EQ(tencent_one("sz000001", f)->volume, 0);

    Fields hk = fk::tencent_fields(fk::tencent_hk());
    // Field 35 holds a single number without the "/" parts, so it has no amount to offer. Field 37
    // is used, and for hk it is taken as it stands, without the factor of 10,000.
    hk[35] = "288.40";
    hk[37] = "12345.6";
    q = tencent_one("hk00700", hk);
    EXPECT_EQ(q->amount, 12345.6);

    // Field 35 packed volume when field 36 does not count.
    f = a_share_fields(36);
    // With 36 fields, index 35 is the last and field 36 is absent. The second part, 4321 lots,
    // gives 432100 shares and comes before field 6.
    f[35] = "9.87/4321/5000";
    q = tencent_one("sz000001", f);
    EXPECT_EQ(q->volume, 432100);
    EXPECT_EQ(q->amount, 5000);

    // Change: fields 31 and 32 when they count, derived otherwise, 0 when prevClose is not above 0.
    f = a_share_fields();
    f[31] = "x";
    f[32] = "";
    q = tencent_one("sz000001", f);
    // Derived from the price and previous close: 9.87 - 10 = -0.13, which is -1.3 percent of 10.
    EXPECT_EQ(q->change_amount, -0.13);
    EXPECT_EQ(q->change_percent, -1.3);
    // Fields 31 and 32 are still unusable from the step above, so the change would have to be
    // derived, and a previous close of 0 cannot be a divisor.
    f[4] = "0";
    q = tencent_one("sz000001", f);
    EXPECT_EQ(q->change_amount, 0);
    EXPECT_EQ(q->change_percent, 0);
    // Usable change fields are taken as given, even with a previous close of 0.
    f[31] = "0.5";
    f[32] = "5";
    q = tencent_one("sz000001", f);
    EXPECT_EQ(q->change_amount, 0.5);
    EXPECT_EQ(q->change_percent, 5);
}

// Price 0 beside a positive previous close: not traded, as Tencent itself answers for suspended stocks.
TEST(TencentQuotes, PriceZeroWithAPreviousCloseHasNotTraded) {
    Fields a = a_share_fields();
    // Fields 31 and 32 hold valid numbers that describe a fall to 0. They must be overruled here,
    // or the quote would show -100 percent beside a price equal to the previous close.
    a[3] = "0.00", a[31] = "-10.00", a[32] = "-100.00";
    Fields hk = fk::tencent_fields(fk::tencent_hk());
    hk[3] = "0.000";
    for (const auto& [id, f] : {std::pair{"sz000001", a}, {"hk00700", hk}}) {
        auto q = tencent_one(id, f);
        ASSERT_TRUE(q) << id;
        EXPECT_EQ(q->price, q->prev_close) << id;
        EXPECT_GT(q->prev_close, 0) << id;
        EXPECT_EQ(q->change_amount, 0) << id;
        EXPECT_EQ(q->change_percent, 0) << id;
        // The statements still carry day values from the fake securities. They are discarded,
        // since a security that has not traded has no day range.
        EXPECT_TRUE(std::isnan(q->open) && std::isnan(q->high) && std::isnan(q->low)) << id;
    }
}

// An open, high or low of 0 beside a positive previous close is a missing value; the other two stay.
TEST(TencentQuotes, ZeroOpenHighOrLowIsMissing) {
    for (const fk::DayValue& zeroed : fk::kDayValues) {
        // A new copy for each pass, so that one day value is 0 and the other two keep their
        // prices.
        fk::FakeSecurity s = fk::ping_an();
        s.*zeroed.fake = 0;
        const auto q = tencent_one("sz000001", fk::tencent_fields(s));
        ASSERT_TRUE(q) << zeroed.name;
        EXPECT_EQ(fk::zeroed_day_value_faults(*q, s, zeroed), "");
    }
}

// Suspended A shares as Tencent answers them (status "S" in field 40): the previous close as price, no volume, and
// open, high and low "0.00", which are missing values, not a day range down to 0.
TEST(TencentQuotes, SuspendedStatementsHaveNoOpenHighOrLow) {
    // Ten price and size pairs, fields 9 to 28. The text ends with "~" and the next piece starts
    // with one, which leaves field 29 empty and puts the time in field 30.
    const std::string bids = "0.00~0~0.00~0~0.00~0~0.00~0~0.00~0~0.00~0~0.00~0~0.00~0~0.00~0~0.00~0~";
    const std::string reply =
        "v_sz002150=\"51~通润装备~002150~13.53~13.53~0.00~0~0~0~" + bids +
        "~20240105161403~0.00~0.00~0.00~0.00~13.53/0/0~0~0~0.00~25.61~S~0.00~0.00~0.00~36.71~48.69~3.04~14.88~"
        "12.18~0.00~-1\";\n"
        "v_sz002729=\"51~好利科技~002729~27.86~27.86~0.00~0~0~0~" +
        bids +
        "~20240105161403~0.00~0.00~0.00~0.00~27.86/0/0~0~0~0.00~-215.97~S~0.00~0.00~0.00~49.05~49.05~6.52~30.65~"
        "25.07~0.00~-1\";\n"
        "v_sh600358=\"1~国旅联合~600358~4.63~4.63~0.00~0~0~0~" +
        bids +
        "~20240105155914~0.00~0.00~0.00~0.00~4.63/0/0~0~0~0.00~-70.21~S~0.00~0.00~0.00~23.38~23.38~5.78~5.09~"
        "4.17~0.00~-1\";\n";
    const std::vector<ResolvedAsset> targets = {resolve_a_share("002150", Market::Sz),
                                                resolve_a_share("002729", Market::Sz),
                                                resolve_a_share("600358", Market::Sh)};
    const auto quotes = parse_tencent_quotes(reply, targets);
    ASSERT_EQ(quotes.size(), 3u);
    const double prev_closes[] = {13.53, 27.86, 4.63};
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const Quote& q = quotes[i];
        // The price is already the previous close here, so a price of 0 cannot serve as the sign
        // of a suspended stock. The zero open, high and low must be recognised by themselves.
        EXPECT_EQ(q.price, prev_closes[i]) << q.code;
        EXPECT_EQ(q.prev_close, prev_closes[i]) << q.code;
        EXPECT_EQ(q.change_amount, 0) << q.code;
        EXPECT_EQ(q.change_percent, 0) << q.code;
        EXPECT_TRUE(std::isnan(q.open)) << q.code << " open " << q.open;
        EXPECT_TRUE(std::isnan(q.high)) << q.code << " high " << q.high;
        EXPECT_TRUE(std::isnan(q.low)) << q.code << " low " << q.low;
        EXPECT_EQ(q.volume, 0) << q.code;
        EXPECT_EQ(q.amount, 0) << q.code;
    }
    EXPECT_EQ(quotes[2].quote_time, "2024-01-05T15:59:14+08:00");
}

// 00700 as Tencent answers it: field 38 holds 0.00, field 59 the turnover rate (volume / shares outstanding).
TEST(TencentQuotes, HongKongTurnoverRateOfField59) {
    struct Case {
        const char* what;
        bool hk;
        const char* field38;
        const char* field59;
        std::optional<double> rate;
    };
    // For hk, field 59 steps in when field 38 is empty or 0, but a given 0.35 wins over 0.23. If
    // field 59 is unusable too, the 0 of field 38 stays. An A share ignores field 59, so an empty
    // field 38 means no rate at all.
    const Case cases[] = {
        {"hk, field 38 zero", true, "0.00", "0.11", 0.11},
        {"hk, field 38 empty", true, "", "0.23", 0.23},
        {"hk, field 38 given", true, "0.35", "0.23", 0.35},
        {"hk, field 59 unusable", true, "0.00", "", 0},
        {"A share keeps field 38", false, "0.00", "0.23", 0},
        {"A share, field 38 empty", false, "", "0.23", std::nullopt},
    };
    for (const auto& c : cases) {
        Fields f = c.hk ? fk::tencent_fields(fk::tencent_hk()) : a_share_fields();
        // a_share_fields() ends at index 49, so writing index 59 below needs the longer vector.
        f.resize(78, "0.00");
        f[38] = c.field38;
        f[59] = c.field59;
        auto q = tencent_one(c.hk ? "hk00700" : "sz000001", f);
        ASSERT_TRUE(q) << c.what;
        EXPECT_EQ(q->turnover_rate, c.rate) << c.what;
    }
    // A short Hong Kong statement (no field 59) keeps field 38.
    Fields short_hk = fk::tencent_fields(fk::tencent_hk());
    // Fifty fields end at index 49, so there is no field 59 to turn to and the 0 of field 38 is
    // the answer.
    short_hk.resize(50);
    EXPECT_EQ(tencent_one("hk00700", short_hk)->turnover_rate, 0);
}

TEST(TencentQuotes, QuoteTimes) {
    struct Case {
        const char* field;
        std::optional<std::string> time;
    };
    // Exactly 14 digits are needed after trimming, and they must form a real date: month 13 fails,
    // and February 29 is accepted in 2024 but not in 2023.
    const Case cases[] = {
        {"20240105150003", "2024-01-05T15:00:03+08:00"},
        {" 20240229093000 ", "2024-02-29T09:30:00+08:00"},
        {"20241305150003", std::nullopt},
        {"20230229093000", std::nullopt},
        {"202401051500", std::nullopt},
        {"2024010515000a", std::nullopt},
        {"2024-01-05 15:00:03", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Fields f = a_share_fields();
        f[30] = c.field;
        // An unusable time does not reject the statement, so the quote can be dereferenced in each
        // case.
        EXPECT_EQ(tencent_one("sz000001", f)->quote_time, c.time) << c.field;
    }
}

TEST(TencentQuotes, FirstTargetNamingAnIdWins) {
    // Two statements for one target both count; a repeated target answers to the first of them.
    const std::string reply =
        fk::tencent_statement("sz000001", a_share_fields()) + fk::tencent_statement("sz000001", a_share_fields(40));
    // The parser does not remove duplicates among statements. order_quotes_by_targets keeps the
    // first quote of a target when the list is put in order.
    EXPECT_EQ(parse_tencent_quotes(reply, tencent_batch()).size(), 2u);
    const std::vector<ResolvedAsset> twice = {resolve_a_share("000001", Market::Sz),
                                              resolve_a_share("000001", Market::Sz)};
    // The quote belongs to the statement, so a target listed twice does not double it.
    EXPECT_EQ(parse_tencent_quotes(fk::tencent_statement("sz000001", a_share_fields()), twice).size(), 1u);
}

TEST(TencentQuotes, RequestAddressIsUnencoded) {
    // Commas and the dot in BRK.B stay as they are. The r_ prefix is already part of the id passed
    // in and is not added here.
    EXPECT_EQ(tencent_quote_url("https://qt.example", {"sh600519", "hk00700", "r_usBRK.B"}),
              "https://qt.example/q=sh600519,hk00700,r_usBRK.B");
}

}  // namespace
