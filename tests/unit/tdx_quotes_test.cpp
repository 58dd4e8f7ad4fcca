/*
 * Covers the step from a decoded record to the quote handed to the rest of the program: which
 * assets qualify for this source, how a record and its target combine into a quote, and how
 * targets are looked up by code. The market of a quote comes from the target, not the record. Zero
 * prices get special handling, since they mean a missing value when the previous close is
 * positive.
 */
#include "market/tdx/tdx_quotes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::market::tdx {
namespace {

TEST(TdxEligible, OnlyTwoDecimalAShareStocks) {
    struct Case {
        std::string code;
        Market market;
        bool eligible;
    };
    // The code alone does not decide: 000001 qualifies in Shenzhen but not in Shanghai, and 600000
    // the other way round. Number range and market have to fit together.
    const Case cases[] = {
        {"600000", Market::Sh, true},  {"688981", Market::Sh, true},  {"000001", Market::Sz, true},
        {"300750", Market::Sz, true},  {"002594", Market::Sz, true},  {"000001", Market::Sh, false},  // index
        {"510300", Market::Sh, false},                                                                // fund
        {"900901", Market::Sh, false},                                                                // B share
        {"113050", Market::Sh, false},                                                                // bond
        {"159915", Market::Sz, false}, {"161725", Market::Sz, false},                                 // LOF
        {"200002", Market::Sz, false}, {"399001", Market::Sz, false}, {"600000", Market::Sz, false},
        {"830799", Market::Bj, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_tdx_eligible(resolve_a_share(c.code, c.market)), c.eligible) << market_text(c.market) << c.code;
    }
    ResolvedAsset hk;
    hk.code = "00700";
    hk.market = Market::Hk;
    hk.asset.market = "hk";
    EXPECT_FALSE(is_tdx_eligible(hk));
}

TEST(TdxQuote, RecordBecomesAQuoteOfItsTarget) {
    TdxQuote r;
    r.code = "600000";
    r.price = 10.26;
    r.prev_close = 10.00;
    r.open = 10.01;
    r.high = 10.30;
    r.low = 9.95;
    r.volume = 1234;
    r.amount = 5.5e6;
    // The target is in Shanghai and the result must say "sh", so this contradicting value shows
    // that the record's own market is ignored.
    r.market = 0;  // never relied on
    const Quote q = tdx_record_to_quote(r, resolve_a_share("600000", Market::Sh));
    EXPECT_EQ(q.market, "sh");
    EXPECT_EQ(q.code, "600000");
    EXPECT_EQ(q.name, "");
    EXPECT_DOUBLE_EQ(q.price, 10.26);
    // The change is taken against the previous close: 10.26 - 10.00 = 0.26, and 0.26 / 10.00 * 100
    // = 2.6 percent.
    EXPECT_DOUBLE_EQ(q.change_percent, 2.6);
    EXPECT_DOUBLE_EQ(q.change_amount, 0.26);
    EXPECT_DOUBLE_EQ(q.prev_close, 10.00);
    EXPECT_DOUBLE_EQ(q.open, 10.01);
    EXPECT_DOUBLE_EQ(q.high, 10.30);
    EXPECT_DOUBLE_EQ(q.low, 9.95);
    EXPECT_DOUBLE_EQ(q.volume, 123'400);  // lots of 100 -> shares
    EXPECT_DOUBLE_EQ(q.amount, 5.5e6);
    EXPECT_FALSE(q.turnover_rate.has_value());
    EXPECT_FALSE(q.quote_time.has_value());
    EXPECT_EQ(q.source, "tdx-kiln");
}

// A suspended stock's record: price 0, the previous close kept.
TEST(TdxQuote, PriceZeroWithAPreviousCloseHasNotTraded) {
    TdxQuote r;
    r.code = "002150";
    r.prev_close = 13.53;
    const Quote q = tdx_record_to_quote(r, resolve_a_share("002150", Market::Sz));
    // The previous close stands in for the price. Using the zero would report a fall of 100
    // percent for a stock that did not trade.
    EXPECT_DOUBLE_EQ(q.price, 13.53);
    EXPECT_DOUBLE_EQ(q.change_percent, 0);
    EXPECT_DOUBLE_EQ(q.change_amount, 0);
    EXPECT_TRUE(std::isnan(q.open) && std::isnan(q.high) && std::isnan(q.low));
    EXPECT_DOUBLE_EQ(q.volume, 0);
}

// An open, high or low of 0 beside a positive previous close is a missing value; the other two stay.
TEST(TdxQuote, ZeroOpenHighOrLowIsMissing) {
    struct Case {
        double open, high, low;
    };
    // Each case blanks one of the three values. Naming Case in the first element gives the list
    // its type; the other braces follow it.
    for (const Case& c : {Case{0, 10.3, 9.95}, {10.01, 0, 9.95}, {10.01, 10.3, 0}}) {
        TdxQuote r;
        r.code = "600000";
        r.price = 10.26;
        r.prev_close = 10.00;
        r.open = c.open;
        r.high = c.high;
        r.low = c.low;
        const Quote q = tdx_record_to_quote(r, resolve_a_share("600000", Market::Sh));
        const std::pair<double, double> values[] = {{q.open, c.open}, {q.high, c.high}, {q.low, c.low}};
        for (const auto& [got, given] : values) {
            // NaN compares unequal to everything, itself included, so a missing value needs isnan
            // in place of an equality check.
            if (given == 0)
                EXPECT_TRUE(std::isnan(got)) << got;
            else
                EXPECT_DOUBLE_EQ(got, given);
        }
    }
}

TEST(TdxQuote, NoChangeWithoutAPositivePrevClose) {
    // A zero previous close would mean dividing by zero and a negative one would give a
    // meaningless percentage, so both changes are reported as 0. The previous close itself is
    // passed on unaltered.
    for (double prev : {0.0, -1.5}) {
        TdxQuote r;
        r.code = "000001";
        r.price = 9.5;
        r.prev_close = prev;
        const Quote q = tdx_record_to_quote(r, resolve_a_share("000001", Market::Sz));
        EXPECT_EQ(q.change_percent, 0) << prev;
        EXPECT_EQ(q.change_amount, 0) << prev;
        EXPECT_DOUBLE_EQ(q.prev_close, prev);
    }
}

TEST(TdxQuote, LaterTargetWithTheSameCodeWinsTheIndex) {
    // The first and third targets share a code in different markets, so three targets leave two
    // entries and the third replaces the first.
    const std::vector<ResolvedAsset> targets{resolve_a_share("600000", Market::Sh),
                                             resolve_a_share("000001", Market::Sz),
                                             resolve_a_share("600000", Market::Sz)};
    const auto index = index_targets_by_code(targets);
    ASSERT_EQ(index.size(), 2u);
    // The index holds pointers into the vector, not copies. The vector must outlive the index and
    // must not be resized while it is in use.
    EXPECT_EQ(index.at("600000"), &targets[2]);
    EXPECT_EQ(index.at("000001"), &targets[1]);
}

}  // namespace
}  // namespace tw::market::tdx
