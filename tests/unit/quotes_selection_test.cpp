/*
 * Checks the three steps around fetching quotes: choosing the targets a source can serve, finding
 * the targets still without a quote, and putting quotes back into target order. Results are mostly
 * reduced to market-plus-code strings by codes(), so one comparison covers both selection and
 * order. The selections keep the input order and do not remove repeats. The functions are tested
 * apart from any network access, on hand-made targets and quotes.
 */
#include <gtest/gtest.h>

#include "fakes/quote_fakes.hpp"
#include "market/quotes/quote_selection.hpp"

namespace {

using namespace tw::market;
using namespace tw::market::quotes;
namespace fk = tw::test;

// Market and code are joined because the code alone is ambiguous here: 000001 is a target in both
// Sz and Sh.
std::vector<std::string> codes(const std::vector<ResolvedAsset>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(std::string(market_text(t.market)) + t.code);
    return out;
}

// The default price serves tests that look at identity alone. Tests with duplicate quotes pass
// different prices to see which one survived.
Quote quote(std::string market, std::string code, double price = 1) {
    Quote q;
    q.market = std::move(market);
    q.code = std::move(code);
    q.price = price;
    return q;
}

// Apple and Tencent each appear twice, the second time built with false, which leaves out the
// Tencent quote id.
const std::vector<ResolvedAsset>& mixed() {
    static const std::vector<ResolvedAsset> targets = {
        resolve_a_share("000001", Market::Sz),  fk::target_of(fk::apple_us()),
        resolve_a_share("600519", Market::Sh),  fk::target_of(fk::tencent_hk()),
        resolve_a_share("430047", Market::Bj),  fk::target_of(fk::apple_us(), false),
        resolve_a_share("000001", Market::Sh),  resolve_a_share("510300", Market::Sh),
        resolve_a_share("300750", Market::Sz),  resolve_a_share("688981", Market::Sh),
        fk::target_of(fk::tencent_hk(), false),
    };
    return targets;
}

TEST(QuoteSelection, EligibleTargets) {
    // Ten of the eleven targets remain. A us target without its Tencent id is dropped, while the
    // hk one without it stays.
    EXPECT_EQ(codes(tencent_targets(mixed())),
              (std::vector<std::string>{"sz000001", "usAAPL", "sh600519", "hk00700", "bj430047", "sh000001", "sh510300",
                                        "sz300750", "sh688981", "hk00700"}));
    // Both Apple entries stay, so this choice does not depend on the Tencent id.
    EXPECT_EQ(codes(yahoo_targets(mixed())), (std::vector<std::string>{"usAAPL", "usAAPL"}));
    EXPECT_EQ(codes(sina_targets(mixed())), (std::vector<std::string>{"sz000001", "sh600519", "bj430047", "sh000001",
                                                                      "sh510300", "sz300750", "sh688981"}));
    // The TDX road keeps the two-decimal A-share stocks: no bj, no fund, no sh index code.
    EXPECT_EQ(codes(tdx_targets(mixed())), (std::vector<std::string>{"sz000001", "sh600519", "sz300750", "sh688981"}));
}

TEST(QuoteSelection, MissingTargets) {
    const std::vector<ResolvedAsset> targets = {resolve_a_share("600519", Market::Sh),
                                                resolve_a_share("000001", Market::Sz),
                                                resolve_a_share("000001", Market::Sh)};
    EXPECT_EQ(codes(missing_targets(targets, {})), codes(targets));
    // The sz quote shares its code with target sh600519 but not its market, so that target still
    // counts as missing. Only sh000001 is matched on both.
    const std::vector<Quote> quotes = {quote("sh", "000001"), quote("sz", "600519"), quote("us", "AAPL")};
    EXPECT_EQ(codes(missing_targets(targets, quotes)), (std::vector<std::string>{"sh600519", "sz000001"}));
}

TEST(QuoteSelection, OrderByTargetsKeepsTheFirstQuoteOfEachTarget) {
    const std::vector<ResolvedAsset> targets = {resolve_a_share("000001", Market::Sz),
                                                resolve_a_share("600519", Market::Sh), fk::target_of(fk::apple_us())};
    // Two quotes compete for sh600519 with prices 1 and 3, two others belong to no target, and the
    // Apple target has no quote. Two results remain, in target order rather than quote order.
    std::vector<Quote> quotes = {quote("sh", "600519", 1), quote("hk", "00700"), quote("sz", "000001", 2),
                                 quote("sh", "600519", 3), quote("sh", "000001")};
    auto ordered = order_quotes_by_targets(targets, quotes);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].code, "000001");
    EXPECT_EQ(ordered[0].market, "sz");
    EXPECT_EQ(ordered[0].price, 2);
    EXPECT_EQ(ordered[1].code, "600519");
    EXPECT_EQ(ordered[1].price, 1);

    // A repeated target takes its quote once.
    const std::vector<ResolvedAsset> twice = {targets[1], targets[1]};
    EXPECT_EQ(order_quotes_by_targets(twice, quotes).size(), 1u);
    EXPECT_TRUE(order_quotes_by_targets(targets, {}).empty());
}

}  // namespace
