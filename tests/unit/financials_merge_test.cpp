// Joining statement and indicator rows into periods, and the derived metrics of each period.
#include <gtest/gtest.h>

#include "market/financials/period_merge.hpp"
#include "market/financials/report_values.hpp"

namespace tw::market::financials {
namespace {

StatementRow row(Statement statement, std::string date, std::optional<std::string> notice = std::nullopt,
                 std::optional<std::string> currency = std::nullopt, std::optional<bool> audited = std::nullopt) {
    return StatementRow{std::move(statement), std::move(date), std::move(notice), std::move(currency), audited};
}

// The name identifies the source record, which the join test uses to check the order of sources.
StatementPart statement_part(std::string name, std::vector<StatementRow> rows) {
    return StatementPart{std::move(rows), DatedDataSource{std::move(name), "u", std::nullopt}};
}

IndicatorRow indicator_row(std::string date, std::string name, FinancialIndicators f = {},
                           std::optional<std::string> notice = std::nullopt,
                           std::optional<std::string> currency = std::nullopt) {
    return IndicatorRow{f, std::move(date), std::move(name), std::move(notice), std::move(currency)};
}

// Several rows meet on 2024-06-30 with conflicting details, to pin which one wins. Notice date,
// currency and audit flag keep the first value present, while statements of the same kind are
// replaced by the later one.
TEST(FinancialsMerge, JoinsRowsByDateNewestFirst) {
    PeriodMap map;
    std::vector<DatedDataSource> sources;
    BalanceSheet first_sheet;
    first_sheet.total_assets = 1;
    BalanceSheet second_sheet;
    second_sheet.total_assets = 2;
    // The second June row fills just the notice date, which the first left open. Its USD and
    // unaudited flag lose, yet its balance sheet with total assets 2 replaces the first.
    merge_statement_rows(statement_part("bs", {row(first_sheet, "2024-06-30", std::nullopt, "CNY", true),
                                               row(second_sheet, "2024-06-30", "2024-08-30", "USD", false),
                                               row(BalanceSheet{}, "2023-12-31")}),
                         map, sources);
    // Adds the income statement to June. Its notice date, currency and audit flag all come too
    // late to count.
    merge_statement_rows(statement_part("is", {row(IncomeStatement{}, "2024-06-30", "2024-08-31", "HKD", false)}), map,
                         sources);
    FinancialIndicators f;
    f.eps = 0.7;
    // June takes its name and figures from here but not the notice date or currency. March has no
    // statement, so the indicator row creates that period.
    merge_indicator_rows(IndicatorPart{"名",
                                       {indicator_row("2024-06-30", "2024中报", f, "2024-09-01", "JPY"),
                                        indicator_row("2024-03-31", "2024一季报", {}, "2024-04-30", "CNY")},
                                       DatedDataSource{"ind", "u", std::nullopt}},
                         map, sources);
    // One source for each merge call, in call order, however many rows it brought.
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].name, "bs");
    EXPECT_EQ(sources[2].name, "ind");

    const auto periods = collect_report_periods(std::move(map), 12);
    ASSERT_EQ(periods.size(), 3u);
    const ReportPeriod& june = periods[0];
    EXPECT_EQ(june.report_date, "2024-06-30");
    EXPECT_EQ(june.report_name, "2024中报");
    EXPECT_EQ(june.notice_date, "2024-08-30");  // the first present value wins
    EXPECT_EQ(june.currency, "CNY");
    EXPECT_EQ(june.audited, true);
    ASSERT_TRUE(june.balance_sheet);
    EXPECT_EQ(june.balance_sheet->total_assets, 2.0);  // the later statement of a kind replaces the earlier one
    EXPECT_TRUE(june.income_statement);
    EXPECT_FALSE(june.cash_flow_statement);
    EXPECT_EQ(june.indicators.eps, 0.7);

    const ReportPeriod& march = periods[1];  // indicator only
    EXPECT_EQ(march.report_name, "2024一季报");
    EXPECT_EQ(march.notice_date, "2024-04-30");
    EXPECT_FALSE(march.balance_sheet || march.income_statement || march.cash_flow_statement);
    // Indicator rows carry no audit flag, so a period without statements leaves it unset, which is
    // not the same as false.
    EXPECT_EQ(march.audited, std::nullopt);

    const ReportPeriod& december = periods[2];  // statement only: name from the date
    // A name derived from the date has no year in it, unlike the names that indicator rows bring.
    EXPECT_EQ(december.report_name, "年报");
    EXPECT_EQ(december.indicators, FinancialIndicators{});
}

// For one date the later indicator row replaces the earlier one whole, name included. The eps of
// the first must not survive beside the second's figures, so the complete struct is compared.
TEST(FinancialsMerge, IndicatorsReplacedWhole) {
    PeriodMap map;
    std::vector<DatedDataSource> sources;
    FinancialIndicators a;
    a.eps = 1;
    a.roa_percent = 2;
    FinancialIndicators b;
    b.roa_percent = 3;
    merge_indicator_rows(
        IndicatorPart{std::nullopt, {indicator_row("2024-03-31", "x", a), indicator_row("2024-03-31", "y", b)}, {}},
        map, sources);
    const auto periods = collect_report_periods(std::move(map), 4);
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_EQ(periods[0].report_name, "y");
    EXPECT_EQ(periods[0].indicators, b);
}

TEST(FinancialsMerge, CollectKeepsTheNewestPeriods) {
    PeriodMap map;
    // Indexing the map creates 15 empty periods, 2010 to 2024. They hold no date themselves, so
    // the report dates checked below have to come from the map keys.
    for (int year = 2010; year < 2025; ++year) map[std::to_string(year) + "-12-31"];
    // The limit counts from the newest end: 4 of 15 leaves 2024 down to 2021. The dates are in
    // year-month-day form, so text order is also time order.
    const auto periods = collect_report_periods(map, 4);
    ASSERT_EQ(periods.size(), 4u);
    EXPECT_EQ(periods.front().report_date, "2024-12-31");
    EXPECT_EQ(periods.back().report_date, "2021-12-31");
    EXPECT_TRUE(collect_report_periods(PeriodMap{}, 12).empty());
}

ReportPeriod period(std::string date) {
    ReportPeriod p;
    // The name has to be derived before the date is moved from on the next line.
    p.report_name = report_name_from_date(date);
    p.report_date = std::move(date);
    return p;
}

// A three-statement period with a previous year end to divide by; every derived value computed by hand.
TEST(FinancialsMetrics, FullPeriodWithDupont) {
    // The source figures set here differ from the derived ones, so an overwrite is visible: gross
    // margin 30 must become 33.333333 and the DuPont return 99 must become 7.894729. The eps has
    // no derivation and has to stay.
    ReportPeriod q3 = period("2024-09-30");
    q3.indicators.eps = 1.0;
    q3.indicators.gross_margin_percent = 30;
    q3.indicators.cash_conversion_ratio = 0.5;
    q3.indicators.revenue_yoy_percent = 8;
    q3.indicators.roe_dupont_percent = 99;
    IncomeStatement income;
    // The two revenue fields differ on purpose. Gross margin divides by revenue, 900, while net
    // margin and asset turnover use total revenue, 1000.
    income.total_revenue = 1000;
    income.revenue = 900;
    income.operating_cost = 600;
    // Also a decoy: the ratios use the parent's 150 when it is present. With 160 the net margin
    // would be 16 instead of 15.
    income.net_profit = 160;
    income.parent_net_profit = 150;
    income.revenue_yoy_percent = 10;
    income.parent_net_profit_yoy_percent = -5;
    q3.income_statement = income;
    CashFlowStatement cash;
    cash.operating_cash_flow = 120;
    cash.capital_expenditure = 45.5;
    q3.cash_flow_statement = cash;
    BalanceSheet now;
    now.total_assets = 5000;
    now.parent_equity = 2000;
    // Ignored as long as parent equity is present. Using it would change the average equity and so
    // the multiplier.
    now.total_equity = 2500;
    q3.balance_sheet = now;

    // The period the DuPont averages need is 31 December of the year before the report date, so
    // 2024-09-30 pairs with 2023-12-31.
    ReportPeriod year_end = period("2023-12-31");
    BalanceSheet before;
    before.total_assets = 4000;
    before.total_equity = 1800;  // no parent equity: this side uses total equity
    year_end.balance_sheet = before;

    std::vector<ReportPeriod> periods{q3, year_end};
    // Works in place on the whole list, because a period needs its neighbour from the previous
    // year end.
    derive_report_metrics(periods);
    const FinancialIndicators& f = periods[0].indicators;
    EXPECT_EQ(f.eps, 1.0);
    EXPECT_EQ(f.revenue_yoy_percent, 10.0);
    EXPECT_EQ(f.parent_net_profit_yoy_percent, -5.0);
    EXPECT_EQ(f.gross_margin_percent, 33.333333);  // (900 - 600) / 900
    EXPECT_EQ(f.net_margin_percent, 15.0);         // 150 / 1000
    EXPECT_EQ(f.dupont_net_margin_percent, 15.0);
    EXPECT_EQ(f.cash_conversion_ratio, 0.8);                  // 120 / 150
    EXPECT_EQ(f.free_cash_flow, 74.5);                        // 120 - 45.5
    // The ratio is rounded to six decimals before it is turned into a percentage, which leaves
    // four decimals here.
    EXPECT_EQ(f.capex_to_operating_cash_percent, 37.9167);    // 45.5 / 120 = 0.379167
    EXPECT_EQ(f.dupont_asset_turnover, 0.222222);             // 1000 / ((4000 + 5000) / 2)
    EXPECT_EQ(f.dupont_equity_multiplier, 2.368421);          // 4500 / ((1800 + 2000) / 2)
    // The product is taken from the already rounded factors. Unrounded ones would give 7.894737,
    // so changing where rounding happens breaks this line.
    EXPECT_EQ(f.roe_dupont_percent, 7.894729);                // 0.15 * 0.222222 * 2.368421
    EXPECT_EQ(periods[1].indicators, FinancialIndicators{});  // no income statement: nothing derived
}

// Separates three outcomes for a derived value: the source's figure is kept, it is cleared, or it
// is overwritten, even by zero. The source struct gives the margins and cash values figures at the
// start so that the difference shows.
TEST(FinancialsMetrics, GuardsAndMissingTerms) {
    FinancialIndicators source;
    source.gross_margin_percent = 30;
    source.net_margin_percent = 12;
    source.cash_conversion_ratio = 0.7;
    source.free_cash_flow = 5;
    source.capex_to_operating_cash_percent = 6;

    struct Case {
        const char* what;
        std::optional<IncomeStatement> income;
        std::optional<CashFlowStatement> cash;
        FinancialIndicators expected;
    };
    IncomeStatement zero_revenue;
    zero_revenue.revenue = 0;
    // This is the machine epsilon of a double. It must count as zero revenue; as a divisor it
    // would give an absurd margin instead of keeping the source's 12.
    zero_revenue.total_revenue = 2.220446049250313e-16;
    zero_revenue.operating_cost = 10;
    zero_revenue.parent_net_profit = 3;
    IncomeStatement zero_profit;
    zero_profit.revenue = 100;
    zero_profit.operating_cost = 40;
    // Parent profit and total revenue are both unset, so this also covers the fallbacks: net
    // profit over revenue, 0 / 100, is a real margin of 0.
    zero_profit.net_profit = 0;
    CashFlowStatement no_ocf;
    no_ocf.capital_expenditure = 10;
    // Nothing can be derived from this with zero profit: conversion would divide by 0, and the
    // other two values lack the capital expenditure.
    CashFlowStatement ocf_only;
    ocf_only.operating_cash_flow = 50;
    CashFlowStatement zero_ocf;
    zero_ocf.operating_cash_flow = 0;
    zero_ocf.capital_expenditure = 7.255;

    FinancialIndicators kept = source;
    // A cash flow statement that is present but lacks a term clears the source's values, because
    // they can no longer be confirmed. With no such statement at all they stay.
    FinancialIndicators no_cash_values = source;
    no_cash_values.cash_conversion_ratio.reset();
    no_cash_values.free_cash_flow.reset();
    no_cash_values.capex_to_operating_cash_percent.reset();
    // Gross margin is (100 - 40) / 100 = 60. The DuPont margin follows the net margin even though
    // there is no earlier year end.
    FinancialIndicators zero_margins = no_cash_values;
    zero_margins.gross_margin_percent = 60;
    zero_margins.net_margin_percent = 0;
    zero_margins.dupont_net_margin_percent = 0;
    // Zero operating cash flow works as a numerator but not as a divisor: conversion becomes 0,
    // while the capital expenditure share 7.255 / 0 is dropped.
    FinancialIndicators zero_ocf_values = source;
    zero_ocf_values.cash_conversion_ratio = 0;  // 0 / 3
    zero_ocf_values.free_cash_flow = -7.26;     // round2 of -7.255 (halves away from zero)
    zero_ocf_values.capex_to_operating_cash_percent.reset();

    // The first case passes a cash flow statement that would clear values elsewhere in the table.
    // Without an income statement it must not be looked at.
    const Case cases[] = {
        {"no income statement keeps everything", std::nullopt, no_ocf, kept},
        {"zero revenue keeps the source margins", zero_revenue, std::nullopt, kept},
        {"missing operating cash flow clears the cash values", zero_revenue, no_ocf, no_cash_values},
        {"zero profit: margins 0, no cash conversion", zero_profit, ocf_only, zero_margins},
        {"zero operating cash flow: no capex share", zero_revenue, zero_ocf, zero_ocf_values},
    };
    for (const Case& c : cases) {
        ReportPeriod p = period("2024-06-30");
        p.indicators = source;
        p.income_statement = c.income;
        p.cash_flow_statement = c.cash;
        // A lone period has no previous year end, so the DuPont averages stay out of these cases.
        std::vector<ReportPeriod> list{p};
        derive_report_metrics(list);
        EXPECT_EQ(list[0].indicators, c.expected) << c.what;
    }
}

TEST(FinancialsMetrics, DupontLookupAndGuards) {
    IncomeStatement income;
    income.total_revenue = 100;
    income.parent_net_profit = 10;
    BalanceSheet current;
    current.total_assets = 1000;
    current.parent_equity = 500;

    // Derives one period that has the fixed income and balance sheet above, with an optional
    // second period to look up, and returns the first period's indicators. The start values show
    // whether a figure was kept, cleared or replaced.
    const auto run = [&](std::string date, std::optional<BalanceSheet> previous, std::string previous_date,
                         FinancialIndicators start = {}) {
        ReportPeriod p = period(std::move(date));
        p.income_statement = income;
        p.balance_sheet = current;
        p.indicators = start;
        std::vector<ReportPeriod> list{p};
        if (previous) {
            ReportPeriod prev = period(std::move(previous_date));
            prev.balance_sheet = previous;
            list.push_back(prev);
        }
        derive_report_metrics(list);
        return list[0].indicators;
    };

    BalanceSheet prev;
    prev.total_assets = 1000;
    prev.parent_equity = 500;
    const FinancialIndicators full = run("2024-06-30", prev, "2023-12-31");
    // Both sides are equal, so the averages are 1000 and 500: turnover is 100 / 1000 = 0.1 and the
    // multiplier 1000 / 500 = 2.
    EXPECT_EQ(full.dupont_asset_turnover, 0.1);
    EXPECT_EQ(full.dupont_equity_multiplier, 2.0);
    EXPECT_EQ(full.roe_dupont_percent, 2.0);  // 0.1 * 0.1 * 2

    // The nines match none of the derived results, so a 9 left at the end means untouched and an
    // empty value means cleared.
    FinancialIndicators stale;
    stale.dupont_asset_turnover = 9;
    stale.dupont_equity_multiplier = 9;
    stale.roe_dupont_percent = 9;
    // no year-end before, or an unreadable year: the DuPont values stay as they were
    EXPECT_EQ(run("2024-06-30", prev, "2022-12-31", stale).dupont_asset_turnover, 9.0);
    // A two-digit year is refused even though a period dated 23-12-31 is in the list and would
    // match by plain subtraction.
    EXPECT_EQ(run("24-06-30", prev, "23-12-31", stale).roe_dupont_percent, 9.0);

    // The previous year end exists but one term is missing, so old values are cleared and not
    // kept. The multiplier goes too, since it needs average assets as well.
    BalanceSheet no_assets = prev;
    no_assets.total_assets.reset();
    const FinancialIndicators cleared = run("2024-06-30", no_assets, "2023-12-31", stale);
    EXPECT_EQ(cleared.dupont_asset_turnover, std::nullopt);
    EXPECT_EQ(cleared.dupont_equity_multiplier, std::nullopt);
    EXPECT_EQ(cleared.roe_dupont_percent, std::nullopt);

    // Total equity is unset as well, so there is nothing to fall back on. Turnover needs assets
    // alone and survives, while the return, a product of all three factors, is cleared.
    BalanceSheet no_equity = prev;
    no_equity.parent_equity.reset();
    const FinancialIndicators turnover_only = run("2024-06-30", no_equity, "2023-12-31", stale);
    EXPECT_EQ(turnover_only.dupont_asset_turnover, 0.1);
    EXPECT_EQ(turnover_only.dupont_equity_multiplier, std::nullopt);
    EXPECT_EQ(turnover_only.roe_dupont_percent, std::nullopt);

    BalanceSheet negative_equity = prev;
    // The average is (-500 + 500) / 2 = 0, which cannot be a divisor.
    negative_equity.parent_equity = -500;  // average equity 0 fails the guard
    EXPECT_EQ(run("2024-06-30", negative_equity, "2023-12-31", stale).dupont_equity_multiplier, std::nullopt);

    // A signed three-digit year: +100 looks up 99-12-31.
    EXPECT_EQ(run("+100-06-30", prev, "99-12-31").dupont_equity_multiplier, 2.0);
}

}  // namespace
}  // namespace tw::market::financials
