// Bar validation, ordering, de-duplication and the completeness test shared by every K-line parser.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "market/kline/bar_sanitize.hpp"

namespace {

using tw::market::finalize_klines;
using tw::market::KlineBar;
using tw::market::retain_valid_klines;

// Ordering comparisons with NaN yield false, so a check written as high < low would let it
// through. The cases below make sure that non-finite values are refused in their own right.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The defaults form a valid bar: low 9 is under open 10 and close 10.5, and high 11 is above both.
// A test therefore names the arguments up to the one it wants to break and leaves the rest alone.
KlineBar bar(std::int64_t ts, double open = 10, double high = 11, double low = 9, double close = 10.5,
             double volume = 100, double amount = 1000) {
    return {ts, open, high, low, close, volume, amount};
}

TEST(KlineSanitize, PlausibilityRules) {
    struct Case {
        const char* what;
        KlineBar b;
        bool kept;
    };
    // Prices must satisfy low <= open, close <= high, and equality is allowed. The "negative
    // prices" row keeps that order (-3 <= -2 <= -1), so the sign alone has to get it refused.
    // Likewise the infinite high breaks no ordering rule and fails for not being finite.
    const Case cases[] = {
        {"ordinary bar", bar(1), true},
        {"flat bar, all four prices equal", bar(1, 5, 5, 5, 5), true},
        {"zero volume and amount", bar(1, 10, 11, 9, 10.5, 0, 0), true},
        {"zero ts", bar(0), false},
        {"negative ts", bar(-1), false},
        {"high below low", bar(1, 10, 9, 11, 10), false},
        {"high below close", bar(1, 10, 10.4, 9, 10.5), false},
        {"high below open", bar(1, 10.6, 10.5, 9, 10.5), false},
        {"low above open", bar(1, 9.5, 11, 9.6, 10), false},
        {"low above close", bar(1, 10, 11, 9.9, 9.8), false},
        {"negative volume", bar(1, 10, 11, 9, 10.5, -1), false},
        {"negative amount", bar(1, 10, 11, 9, 10.5, 100, -0.5), false},
        {"negative prices", bar(1, -2, -1, -3, -2), false},
        {"NaN open", bar(1, NaN), false},
        {"NaN close", bar(1, 10, 11, 9, NaN), false},
        {"infinite high", bar(1, 10, Inf), false},
        {"infinite volume", bar(1, 10, 11, 9, 10.5, Inf), false},
        {"NaN amount", bar(1, 10, 11, 9, 10.5, 100, NaN), false},
    };
    for (const auto& c : cases) {
        // With one bar per vector, the size after the call is the verdict: 1 for kept, 0 for
        // dropped.
        std::vector<KlineBar> bars{c.b};
        retain_valid_klines(bars);
        EXPECT_EQ(bars.size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(KlineSanitize, RetainKeepsOrder) {
    // The bar with time 0 and the one with a NaN open drop out, leaving times 3, 1, 2. Filtering
    // happens in place and does not sort; ordering is left to finalize_klines.
    std::vector<KlineBar> bars{bar(3), bar(0), bar(1), bar(2, NaN), bar(2)};
    retain_valid_klines(bars);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].ts, 3);
    EXPECT_EQ(bars[1].ts, 1);
    EXPECT_EQ(bars[2].ts, 2);
}

TEST(KlineSanitize, SortsAndKeepsFirstOfEqualTimes) {
    // Out of order, with two runs of repeated times; the bar that came first in the reply stays.
    std::vector<KlineBar> bars{bar(30, 1, 2, 1, 2),   bar(10, 1, 2, 1, 1.1), bar(20),
                               bar(10, 1, 2, 1, 1.2), bar(30, 1, 2, 1, 1.5), bar(10, 1, 2, 1, 1.3)};
    // The raw count comes from the caller and is not taken from the vector: six bars go in with
    // raw 3, the threshold is 3, and three distinct times meet it.
    auto r = finalize_klines(bars, 3, "东财");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].ts, 10);
    // Exact comparison of doubles works here because the close is carried through without
    // arithmetic. The later bars at time 10 have 1.2 and 1.3, so 1.1 proves that the first one
    // stayed.
    EXPECT_EQ((*r)[0].close, 1.1);
    EXPECT_EQ((*r)[1].ts, 20);
    EXPECT_EQ((*r)[2].ts, 30);
    EXPECT_EQ((*r)[2].close, 2);
}

TEST(KlineSanitize, InvalidBarBeforeItsTwinDoesNotHideIt) {
    // Validation runs before de-duplication: a broken first bar at a time lets the next bar of that time stay.
    auto r = finalize_klines({bar(5, 10, 9, 11, 10), bar(5, 1, 2, 1, 1.5)}, 1, "腾讯");
    ASSERT_TRUE(r) << r.error();
    // If duplicates were removed first, the bar with high 9 under low 11 would win time 5 and then
    // be dropped, leaving nothing.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].close, 1.5);
}

TEST(KlineSanitize, CompletenessThreshold) {
    struct Case {
        std::size_t bars_valid;
        std::size_t bars_invalid;
        // Number of rows the reply is said to have held. The threshold is computed from it, not
        // from the number of bars passed in.
        std::size_t raw;
        const char* error;  // nullptr: accepted
    };
    // The threshold is 4/5 of raw, rounded up: raw 6 gives 4.8, so 5, and raw 5 gives exactly 4.
    // With no usable bar, or with raw 0, the message says that nothing usable came back instead of
    // giving counts.
    const Case cases[] = {
        {5, 1, 6, nullptr},                              // usable 5, threshold 5
        {3, 2, 5, "东财K线完整性不足: raw=5 usable=3"},  // threshold 4
        {4, 1, 5, nullptr},                              // exactly 4 of 5
        {0, 1, 1, "东财未返回可用K线"},
        {0, 0, 0, "东财未返回可用K线"},
        {2, 0, 0, "东财未返回可用K线"},  // raw 0 fails whatever survived
        {1, 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<KlineBar> bars;
        // Valid bars get distinct times from 1 upwards, so de-duplication cannot lower their
        // number. The invalid ones all share time 100 and are removed by validation for their NaN
        // open.
        for (std::size_t i = 0; i < c.bars_valid; ++i) bars.push_back(bar(static_cast<std::int64_t>(i + 1)));
        for (std::size_t i = 0; i < c.bars_invalid; ++i) bars.push_back(bar(100, NaN));
        auto r = finalize_klines(bars, c.raw, "东财");
        if (c.error) {
            ASSERT_FALSE(r) << c.raw;
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
    // ⌈4 × 9 ÷ 5⌉ = 8: seven of nine fail, eight pass.
    std::vector<KlineBar> seven, eight;
    for (int i = 1; i <= 7; ++i) seven.push_back(bar(i));
    eight = seven;
    eight.push_back(bar(8));
    EXPECT_EQ(finalize_klines(seven, 9, "Yahoo").error(), "YahooK线完整性不足: raw=9 usable=7");
    EXPECT_TRUE(finalize_klines(eight, 9, "Yahoo"));
    // Repeated times lower the usable count like invalid rows do.
    EXPECT_EQ(finalize_klines({bar(1), bar(1), bar(1), bar(2), bar(3)}, 5, "腾讯").error(),
              "腾讯K线完整性不足: raw=5 usable=3");
}

// Plain size_t arithmetic would go wrong here: 4 × raw wraps to -4, so (4 × raw + 4) ÷ 5 would
// come to 0 and a single bar would count as complete.
TEST(KlineSanitize, ThresholdSaturatesForHugeRawCounts) {
    const auto raw = std::numeric_limits<std::size_t>::max();
    auto r = finalize_klines({bar(1)}, raw, "东财");
    ASSERT_FALSE(r);
    // The expected text is built from raw because the largest size_t differs between platforms.
    EXPECT_EQ(r.error(), "东财K线完整性不足: raw=" + std::to_string(raw) + " usable=1");
}

}  // namespace
