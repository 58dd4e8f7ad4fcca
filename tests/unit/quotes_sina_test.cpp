/*
 * Feeds built or literal Sina reply text to parse_sina_quotes and checks which statements become
 * quotes and what values they carry. A statement must name a requested sh, sz or bj target and
 * have usable required fields, otherwise it is left out without an error. Most tests change one
 * field of a complete statement and go through sina_one(), so a difference in the result can be
 * traced to that field. Further tests cover values of 0 that mean "not traded" or "missing", the
 * quote time, and the request address.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "fakes/quote_fakes.hpp"
#include "market/quotes/sina_quotes.hpp"

namespace {

using namespace tw::market;
using namespace tw::market::quotes;
namespace fk = tw::test;

using Fields = std::vector<std::string>;

// The hk and us targets are included on purpose: their statements must be ignored even though the
// assets were requested.
std::vector<ResolvedAsset> sina_batch() {
    return {resolve_a_share("600519", Market::Sh), resolve_a_share("000001", Market::Sz),
            resolve_a_share("430047", Market::Bj), fk::target_of(fk::tencent_hk()), fk::target_of(fk::apple_us())};
}

// Wraps one statement and parses it against sina_batch(). An empty optional means the statement
// was rejected. Callers that dereference the result directly rely on it being accepted.
std::optional<Quote> sina_one(std::string_view id, const Fields& f) {
    auto r = parse_sina_quotes(fk::sina_statement(id, f), sina_batch());
    if (r.empty()) return std::nullopt;
    EXPECT_EQ(r.size(), 1u);
    return r.front();
}

// Shrinking cuts fields off the end, which is how the minimum lengths are tested. Growing would
// add empty strings.
Fields fields(std::size_t count = 33) {
    Fields f = fk::sina_fields(fk::moutai());
    f.resize(count);
    return f;
}

TEST(SinaQuotes, FullStatements) {
    const std::string reply = fk::sina_statement("sz000001", fk::sina_fields(fk::ping_an())) +
                              fk::sina_statement("sh600519", fk::sina_fields(fk::moutai())) +
                              fk::sina_statement("bj430047", fk::sina_fields(fk::nuosi_bj())) +
                              "var hq_str_sh600000=\"\";\n";
    // Quotes come back in the order of the reply, sz first, not in the order of the batch, where
    // sh is first. The empty sh600000 statement adds nothing.
    auto quotes = parse_sina_quotes(reply, sina_batch());
    ASSERT_EQ(quotes.size(), 3u);
    const Quote& sz = quotes[0];
    EXPECT_EQ(sz.market, "sz");
    EXPECT_EQ(sz.code, "000001");
    EXPECT_EQ(sz.name, "平安银行");
    EXPECT_EQ(sz.open, 10.01);
    EXPECT_EQ(sz.prev_close, 10);
    EXPECT_EQ(sz.price, 9.87);
    EXPECT_EQ(sz.high, 10.05);
    EXPECT_EQ(sz.low, 9.8);
    EXPECT_EQ(sz.volume, 98765400);  // shares as given
    EXPECT_EQ(sz.amount, 975000000);
    // 9.87 - 10 gives -0.13, and -0.13 / 10 gives -1.3 percent. The exact comparison holds only
    // for a rounded result, as the plain difference of the two doubles is not exactly -0.13.
    EXPECT_EQ(sz.change_amount, -0.13);
    EXPECT_EQ(sz.change_percent, -1.3);
    EXPECT_EQ(sz.turnover_rate, std::nullopt);
    EXPECT_EQ(sz.quote_time, "2024-01-05T15:00:03+08:00");
    EXPECT_EQ(sz.source, "sina-kiln");
    EXPECT_EQ(quotes[1].volume, 1234500);
    EXPECT_EQ(quotes[2].market, "bj");
}

TEST(SinaQuotes, WhichStatementsCount) {
    EXPECT_TRUE(sina_one("SH600519", fields()));  // the id is lower-cased
    EXPECT_TRUE(sina_one(" sh600519 ", fields()));
    EXPECT_FALSE(sina_one("sh600000", fields()));    // not requested
    EXPECT_FALSE(sina_one("sz600519", fields()));    // another market's code
    EXPECT_FALSE(sina_one("rt_hk00700", fields()));  // hk and us statements are ignored
    EXPECT_FALSE(sina_one("gb_aapl", fields()));
    // Five and seven digits both fail, so neither a prefix of a code nor a code with extra digits
    // matches the target.
    EXPECT_FALSE(sina_one("sh60051", fields()));
    EXPECT_FALSE(sina_one("sh6005190", fields()));
    EXPECT_FALSE(sina_one("", fields()));
    // The ten fields would be enough for a quote, so the missing "var " in front is what rules
    // this statement out.
    EXPECT_TRUE(parse_sina_quotes("hq_str_sh600519=\"a,1,1,1,1,1,1,1,1,1\";", sina_batch()).empty());
    EXPECT_TRUE(parse_sina_quotes("var hq_str_sh600519=\"\";\n", sina_batch()).empty());

    // hk and us targets asked from Sina give nothing, without failure.
    const std::vector<ResolvedAsset> foreign = {fk::target_of(fk::tencent_hk()), fk::target_of(fk::apple_us())};
    EXPECT_TRUE(parse_sina_quotes("var hq_str_rt_hk00700=\"TENCENT,腾讯控股,289.000,290.000\";", foreign).empty());
}

TEST(SinaQuotes, FieldRules) {
    struct Case {
        const char* what;
        std::size_t index;
        const char* value;
        bool kept;
    };
    // Name, open, price, volume and amount are read, and a blank or non-numeric value drops the
    // whole statement. There is no sign test, so a price of -1 is kept. Field 6 is not read and
    // may hold anything.
    const Case cases[] = {
        {"blank name", 0, "  ", false}, {"non-numeric amount", 9, "n/a", false}, {"blank volume", 8, "", false},
        {"open a dash", 1, "-", false}, {"negative price", 3, "-1", true},       {"bid not read", 6, "x", true},
    };
    for (const auto& c : cases) {
        Fields f = fields();
        f[c.index] = c.value;
        EXPECT_EQ(sina_one("sh600519", f).has_value(), c.kept) << c.what;
    }
    // The amount at index 9 is the last required field, so nine fields are too few and ten
    // suffice.
    EXPECT_FALSE(sina_one("sh600519", fields(9)));
    EXPECT_TRUE(sina_one("sh600519", fields(10)));

    // A suspended line of zeros is a quote with zero change.
    Fields zero = fields();
    // Fields 1 to 5 are open, previous close, price, high and low. With a previous close of 0
    // there is nothing to divide by, so the change must come out as 0 instead of NaN, and the
    // price stays 0.
    for (std::size_t i = 1; i <= 5; ++i) zero[i] = "0.000";
    auto q = sina_one("sh600519", zero);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->price, 0);
    EXPECT_EQ(q->prev_close, 0);
    EXPECT_EQ(q->change_percent, 0);
    EXPECT_EQ(q->change_amount, 0);

    Fields padded = fields();
    padded[0] = " 贵州茅台 ";
    // Blanks around the name are trimmed.
    EXPECT_EQ(sina_one("sh600519", padded)->name, "贵州茅台");
}

// Replies for securities that have not traded: suspended stocks (price 0.000, status 03) and a fund in the
// pre-open auction at 09:16 (price 0.000, the auction's indicative price only among the bids).
TEST(SinaQuotes, PriceZeroWithAPreviousCloseHasNotTraded) {
    const std::string reply =
        "var hq_str_sz002150=\"通润装备,0.000,13.530,0.000,0.000,0.000,0.000,0.000,0,0.000,0,0.000,0,0.000,0,0.000,"
        "0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,2024-01-05,15:00:03,03\";\n"
        "var hq_str_sz002729=\"好利科技,0.000,27.860,0.000,0.000,0.000,0.000,0.000,0,0.000,0,0.000,0,0.000,0,0.000,"
        "0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,0,0.000,2024-01-05,15:00:03,03\";\n"
        "var hq_str_sh510500=\"500ETF,0.000,8.375,0.000,0.000,0.000,8.371,8.380,0,0.000,21900,8.371,1000,8.370,3000,"
        "8.369,200,8.368,500,8.366,21900,8.380,1700,8.381,100,8.382,500,8.383,6000,8.385,2024-01-05,09:16:00,00\";\n";
    const std::vector<ResolvedAsset> targets = {resolve_a_share("002150", Market::Sz),
                                                resolve_a_share("002729", Market::Sz),
                                                resolve_a_share("510500", Market::Sh)};
    const auto quotes = parse_sina_quotes(reply, targets);
    ASSERT_EQ(quotes.size(), 3u);
    const double prev_closes[] = {13.53, 27.86, 8.375};
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const Quote& q = quotes[i];
        EXPECT_EQ(q.prev_close, prev_closes[i]) << q.code;
        // The price of 0 is replaced by the previous close, for example 13.53 for sz002150. Taken
        // literally, it would show as a fall of 100 percent.
        EXPECT_EQ(q.price, prev_closes[i]) << q.code;
        EXPECT_EQ(q.change_percent, 0) << q.code;
        EXPECT_EQ(q.change_amount, 0) << q.code;
        // NaN marks a missing value. It is tested with isnan because NaN never compares equal, not
        // even to itself.
        EXPECT_TRUE(std::isnan(q.open) && std::isnan(q.high) && std::isnan(q.low)) << q.code;
        EXPECT_EQ(q.volume, 0) << q.code;
        EXPECT_EQ(q.amount, 0) << q.code;
    }
    EXPECT_EQ(quotes[2].quote_time, "2024-01-05T09:16:00+08:00");
}

// An open, high or low of 0 beside a positive previous close is a missing value; the other two stay.
TEST(SinaQuotes, ZeroOpenHighOrLowIsMissing) {
    for (const fk::DayValue& zeroed : fk::kDayValues) {
        // A fresh security in each pass keeps exactly one day value at 0. The pointer to member
        // picks which one.
        fk::FakeSecurity s = fk::moutai();
        s.*zeroed.fake = 0;
        const auto q = sina_one("sh600519", fk::sina_fields(s));
        ASSERT_TRUE(q) << zeroed.name;
        // An empty text means no fault was found; otherwise the text itself shows up in the
        // failure output.
        EXPECT_EQ(fk::zeroed_day_value_faults(*q, s, zeroed), "");
    }
}

TEST(SinaQuotes, QuoteTimes) {
    struct Case {
        const char* date;
        const char* time;
        std::optional<std::string> quote_time;
    };
    // Both parts are trimmed and must have the full form. The date must also exist in the
    // calendar, so February 30 gives no time, and hour 24 is refused.
    const Case cases[] = {
        {"2024-01-05", "15:00:03", "2024-01-05T15:00:03+08:00"},
        {" 2024-01-05 ", " 09:30:00 ", "2024-01-05T09:30:00+08:00"},
        {"2024-02-30", "15:00:03", std::nullopt},
        {"2024/01/05", "15:00:03", std::nullopt},
        {"2024-01-05", "15:00", std::nullopt},
        {"2024-01-05", "24:00:00", std::nullopt},
        {"2024-0a-05", "15:00:03", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        Fields f = fields();
        f[30] = c.date;
        f[31] = c.time;
        // The dereference is part of the test: an unusable time leaves the quote in place and only
        // its quote_time empty.
        EXPECT_EQ(sina_one("sh600519", f)->quote_time, c.quote_time) << c.date << " " << c.time;
    }
    // Fewer than 32 fields: no time.
    EXPECT_EQ(sina_one("sh600519", fields(31))->quote_time, std::nullopt);
    // The date is at index 30 and the time at index 31, so 32 is the first length that holds both.
    // With 31 fields the date alone is not used.
    EXPECT_EQ(sina_one("sh600519", fields(32))->quote_time, "2024-01-05T15:00:03+08:00");
}

TEST(SinaQuotes, RequestAddressIsUnencoded) {
    // The comma between ids must stay a plain comma in the address.
    EXPECT_EQ(sina_quote_url("https://hq.example", {"sh600519", "bj430047"}),
              "https://hq.example/list=sh600519,bj430047");
}

}  // namespace
