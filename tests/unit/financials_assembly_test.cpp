// Assembly of one report call from its parts: sections, warnings, name, sources, and the fresh/stale/failed decision.
#include <gtest/gtest.h>

#include "market/financials/report_assembly.hpp"

namespace tw::market::financials {
namespace {

const ReportTarget target{"600000", "sh", "sh600000", "600000.SH"};

// The name ends up in the source record, so the tests can tell from the source list which parts
// were used. The three optional fields stay empty.
StatementPart statement(Statement s, const char* name) {
    return StatementPart{{StatementRow{std::move(s), "2024-03-31", std::nullopt, std::nullopt, std::nullopt}},
                         DatedDataSource{name, "u", "2024-03-31"}};
}

// Dated one quarter after the statements, so a full report has two periods and its newest date
// comes from the indicators.
IndicatorPart indicators(const char* source, std::optional<std::string> name) {
    return IndicatorPart{std::move(name),
                         {IndicatorRow{{}, "2024-06-30", "中报", std::nullopt, std::nullopt}},
                         DatedDataSource{source, "u", "2024-06-30"}};
}

// The indicators carry no name while valuation and dividends carry different ones, so the chosen
// report name reveals which part supplied it.
ReportParts all_parts() {
    return ReportParts{
        statement(BalanceSheet{}, "bs"),
        statement(IncomeStatement{}, "is"),
        statement(CashFlowStatement{}, "cf"),
        indicators("em", std::nullopt),
        ValuationPart{Valuation{"2024-06-28"}, "估值名", DatedDataSource{"val", "u", "2024-06-28"}},
        DividendPart{{DividendRecord{"2023-12-31"}}, "分红名", DatedDataSource{"div", "u", "2023-12-31"}},
    };
}

const MarketError timeout = MarketError::source_timeout("新浪财报请求超过 3 秒");
const MarketError limited = MarketError::source_rate_limited();

std::vector<std::string> source_names(const DeepFinancials& r) {
    std::vector<std::string> names;
    for (const auto& s : r.sources) names.push_back(s.name);
    return names;
}

// A missing argument means 12 periods; a given one is clamped to 4 to 20. So 0 becomes 4, 13
// stays, and the largest 64-bit value becomes 20 without wrapping.
TEST(FinancialsAssembly, PeriodsArgumentAndKey) {
    EXPECT_EQ(effective_report_periods(std::nullopt), 12u);
    for (std::uint64_t p : {0ull, 1ull, 4ull}) EXPECT_EQ(effective_report_periods(p), 4u);
    EXPECT_EQ(effective_report_periods(13), 13u);
    for (std::uint64_t p : {20ull, 21ull, 18446744073709551615ull}) EXPECT_EQ(effective_report_periods(p), 20u);
    EXPECT_EQ(report_cache_key(target, 12), "sh|600000|12");
}

TEST(FinancialsAssembly, AllPartsArrive) {
    // The last two arguments are the result of the fallback indicator request, empty when none was
    // made, and whether a stale copy is at hand.
    const ReportOutcome out = assemble_report(target, 12, all_parts(), std::nullopt, true);
    ASSERT_EQ(out.kind, ReportOutcome::Kind::Fresh);
    const DeepFinancials& r = out.record;
    EXPECT_EQ(r.code, "600000");
    EXPECT_EQ(r.market, "sh");
    EXPECT_EQ(r.name, "估值名");  // the indicator part had none
    // The latest date among the parts: later than the valuation's 2024-06-28 and the statements'
    // 2024-03-31.
    EXPECT_EQ(r.data_date, "2024-06-30");
    // The three statements share a date and fold into one period; the indicators add the second.
    ASSERT_EQ(r.periods.size(), 2u);
    // Sources keep the order of the parts, not of their dates.
    EXPECT_EQ(source_names(r), (std::vector<std::string>{"bs", "is", "cf", "em", "val", "div"}));
    EXPECT_TRUE(r.missing_sections.empty());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_FALSE(r.degraded);
    EXPECT_FALSE(r.is_stale);
    ASSERT_TRUE(r.valuation);
    EXPECT_EQ(r.dividends.size(), 1u);
}

TEST(FinancialsAssembly, FailedPartsBecomeSectionsAndWarnings) {
    ReportParts parts = all_parts();
    parts.income_statement = std::unexpected(timeout);
    parts.indicators = std::unexpected(limited);
    parts.valuation = std::unexpected(MarketError::source_empty());
    parts.dividends = std::unexpected(MarketError::source_unavailable("东财分红失败: M"));
    // The fallback failed as well, so a single warning has to carry both reasons, the first
    // source's before the fallback's.
    const ReportOutcome out =
        assemble_report(target, 12, std::move(parts),
                        PartResult<IndicatorPart>(std::unexpected(MarketError::network_error("x"))), false);
    ASSERT_EQ(out.kind, ReportOutcome::Kind::Fresh);
    const DeepFinancials& r = out.record;
    // Section names come out in alphabetical order, while the warnings below keep the order of the
    // parts.
    EXPECT_EQ(r.missing_sections,
              (std::vector<std::string>{"dividends", "financialIndicators", "incomeStatement", "valuation"}));
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "利润表未取到: source timeout: 新浪财报请求超过 3 秒",
                              "财务指标未取到: 东财 rate limited; 新浪回退 network error: x",
                              "PE 历史分位未取到: source empty",
                              "分红记录未取到: source unavailable: 东财分红失败: M",
                          }));
    EXPECT_TRUE(r.degraded);
    // The parts that could name the company all failed, and the name is left empty without a
    // warning of its own.
    EXPECT_EQ(r.name, "");
    EXPECT_FALSE(r.valuation);
    EXPECT_TRUE(r.dividends.empty());
    EXPECT_EQ(source_names(r), (std::vector<std::string>{"bs", "cf"}));
}

TEST(FinancialsAssembly, SinaFallbackFillsTheIndicators) {
    ReportParts parts = all_parts();
    parts.indicators = std::unexpected(timeout);
    parts.valuation = std::unexpected(limited);
    // The fallback succeeds but its name is an empty string, which must count as no name at all.
    const ReportOutcome out =
        assemble_report(target, 12, std::move(parts), PartResult<IndicatorPart>(indicators("sina-fb", "")), false);
    ASSERT_EQ(out.kind, ReportOutcome::Kind::Fresh);
    const DeepFinancials& r = out.record;
    // A fallback that delivers means the indicators are not missing. The warning stays, with the
    // reason the first source failed.
    EXPECT_EQ(r.missing_sections, (std::vector<std::string>{"valuation"}));
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{"东财财务指标未取到，已回退新浪: source timeout: 新浪财报请求超过 3 秒",
                                        "PE 历史分位未取到: rate limited"}));
    // Names are tried in the order indicators, valuation, dividends. The first is empty and the
    // second failed, so the dividend part supplies it.
    EXPECT_EQ(r.name, "分红名");
    EXPECT_EQ(source_names(r), (std::vector<std::string>{"bs", "is", "cf", "sina-fb", "div"}));
}

// With the statements present the result is fresh even if a stale copy exists. Without them a
// stale copy wins over indicators alone, and indicators alone are used when there is no copy. With
// none of these the call fails.
TEST(FinancialsAssembly, Decision) {
    struct Case {
        const char* what;
        bool statements;
        bool indicators;
        bool stale;
        ReportOutcome::Kind expected;
    };
    const Case cases[] = {
        {"nothing, stale copy", false, false, true, ReportOutcome::Kind::UseStale},
        {"nothing, no copy", false, false, false, ReportOutcome::Kind::Failed},
        {"statements, stale copy", true, false, true, ReportOutcome::Kind::Fresh},
        {"indicators only, stale copy", false, true, true, ReportOutcome::Kind::UseStale},
        {"indicators only, no copy", false, true, false, ReportOutcome::Kind::Fresh},
    };
    for (const Case& c : cases) {
        ReportParts parts = all_parts();
        // The three statements fail together, so these cases do not pin what a single surviving
        // statement does.
        if (!c.statements) {
            parts.balance_sheet = std::unexpected(timeout);
            parts.income_statement = std::unexpected(timeout);
            parts.cash_flow = std::unexpected(timeout);
        }
        // Filled only when the first indicator request failed, matching the order in which a
        // caller would ask.
        std::optional<PartResult<IndicatorPart>> fallback;
        if (!c.indicators) {
            parts.indicators = std::unexpected(timeout);
            fallback = PartResult<IndicatorPart>(std::unexpected(timeout));
        }
        const ReportOutcome out = assemble_report(target, 12, std::move(parts), fallback, c.stale);
        EXPECT_EQ(out.kind, c.expected) << c.what;
        // Valuation and dividends are present in every case here, yet they do not save a report
        // that has neither statements nor indicators.
        if (out.kind == ReportOutcome::Kind::Failed) {
            EXPECT_EQ(out.error, MarketError::source_unavailable("多期财报三表与指标均未取到")) << c.what;
        }
        // Reached by "indicators only, no copy" alone: the report is fresh, but marked degraded
        // with all three statements listed as missing.
        if (out.kind == ReportOutcome::Kind::Fresh && !c.statements) {
            EXPECT_EQ(out.record.missing_sections,
                      (std::vector<std::string>{"balanceSheet", "cashFlowStatement", "incomeStatement"}));
            EXPECT_TRUE(out.record.degraded);
        }
    }
}

// The notice goes in front of the copy's own warnings, which are kept in order, and both flags are
// set.
TEST(FinancialsAssembly, StaleCopy) {
    DeepFinancials cached;
    cached.warnings = {"a", "b"};
    const DeepFinancials stale = mark_report_stale(cached);
    EXPECT_EQ(stale.warnings, (std::vector<std::string>{STALE_REPORT_NOTICE, "a", "b"}));
    EXPECT_TRUE(stale.degraded);
    EXPECT_TRUE(stale.is_stale);
}

}  // namespace
}  // namespace tw::market::financials
