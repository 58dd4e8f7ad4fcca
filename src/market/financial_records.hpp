/*
 * A report owns its periods by value, and a period owns up to three statements plus one set of
 * indicators; the valuation and the dividends belong to the report as a whole, not to a period.
 * The structs only carry data: reply readers fill them and the to_json overloads turn them into
 * JSON. A new member therefore has to be added to the struct, to its Boost.Describe list and to
 * its to_json overload, as none of these is derived from another.
 */
#pragma once
// The multi-period financial report of one A-share company and its member records, held by the report cache, each
// with its field list for util::record_json (every key written, in order; absent and non-finite numbers as null).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market/records.hpp"
#include "util/record_json.hpp"

namespace tw::market {

using OptNum = std::optional<double>;

// Each figure is optional on its own, so a sheet can be present with some lines empty; an empty
// line means unknown and must not be read as zero in a sum or a ratio.
struct BalanceSheet {
    OptNum cash_and_equivalents;
    OptNum accounts_receivable;
    OptNum inventory;
    OptNum current_assets;
    OptNum total_assets;
    OptNum goodwill;
    OptNum short_term_borrowings;
    OptNum long_term_borrowings;
    OptNum current_liabilities;
    OptNum total_liabilities;
    OptNum parent_equity;
    OptNum total_equity;

    // Two empty figures compare equal, but a NaN never equals a NaN, so a sheet holding one
    // differs from its own copy.
    bool operator==(const BalanceSheet&) const = default;
};
BOOST_DESCRIBE_STRUCT(BalanceSheet, (),
                      (cash_and_equivalents, accounts_receivable, inventory, current_assets, total_assets, goodwill,
                       short_term_borrowings, long_term_borrowings, current_liabilities, total_liabilities,
                       parent_equity, total_equity))

struct IncomeStatement {
    OptNum total_revenue;
    OptNum revenue;
    OptNum operating_cost;
    OptNum selling_expense;
    OptNum administrative_expense;
    OptNum research_expense;
    OptNum finance_expense;
    OptNum operating_profit;
    OptNum total_profit;
    OptNum income_tax_expense;
    OptNum net_profit;
    OptNum parent_net_profit;
    // The two growth rates also exist in FinancialIndicators. The copies are independent:
    // parse_indicator_row fills only the indicator ones, and nothing here keeps them in step.
    OptNum revenue_yoy_percent;
    OptNum parent_net_profit_yoy_percent;

    bool operator==(const IncomeStatement&) const = default;
};
BOOST_DESCRIBE_STRUCT(IncomeStatement, (),
                      (total_revenue, revenue, operating_cost, selling_expense, administrative_expense,
                       research_expense, finance_expense, operating_profit, total_profit, income_tax_expense,
                       net_profit, parent_net_profit, revenue_yoy_percent, parent_net_profit_yoy_percent))

struct CashFlowStatement {
    OptNum operating_cash_flow;
    OptNum investing_cash_flow;
    OptNum financing_cash_flow;
    OptNum capital_expenditure;
    OptNum net_cash_increase;

    bool operator==(const CashFlowStatement&) const = default;
};
BOOST_DESCRIBE_STRUCT(CashFlowStatement, (),
                      (operating_cash_flow, investing_cash_flow, financing_cash_flow, capital_expenditure,
                       net_cash_increase))

struct FinancialIndicators {
    OptNum eps;
    OptNum roe_weighted_percent;
    // parse_indicator_row leaves this member empty, as it does the three dupont_ members,
    // free_cash_flow and capex_to_operating_cash_percent; an indicator set read from that reply
    // alone has no value for them.
    OptNum roe_dupont_percent;
    OptNum roic_percent;
    OptNum roa_percent;
    OptNum gross_margin_percent;
    OptNum net_margin_percent;
    OptNum dupont_net_margin_percent;
    OptNum dupont_asset_turnover;
    OptNum dupont_equity_multiplier;
    // Taken as is from the indicators reply, as is equity_multiplier_source; the dupont_ members
    // of similar meaning are held apart so that neither value overwrites the other.
    OptNum total_asset_turnover_source;
    OptNum equity_multiplier_source;
    OptNum cash_conversion_ratio;
    OptNum operating_cash_to_revenue_ratio;
    OptNum revenue_yoy_percent;
    OptNum parent_net_profit_yoy_percent;
    OptNum debt_to_assets_percent;
    OptNum current_ratio;
    OptNum quick_ratio;
    OptNum free_cash_flow;
    OptNum capex_to_operating_cash_percent;

    bool operator==(const FinancialIndicators&) const = default;
};
BOOST_DESCRIBE_STRUCT(FinancialIndicators, (),
                      (eps, roe_weighted_percent, roe_dupont_percent, roic_percent, roa_percent, gross_margin_percent,
                       net_margin_percent, dupont_net_margin_percent, dupont_asset_turnover, dupont_equity_multiplier,
                       total_asset_turnover_source, equity_multiplier_source, cash_conversion_ratio,
                       operating_cash_to_revenue_ratio, revenue_yoy_percent, parent_net_profit_yoy_percent,
                       debt_to_assets_percent, current_ratio, quick_ratio, free_cash_flow,
                       capex_to_operating_cash_percent))

struct ReportPeriod {
    std::string report_date;
    std::string report_name;
    std::optional<std::string> notice_date;
    std::optional<std::string> currency;
    // Three states: true, false and not stated. Testing only whether the optional has a value does
    // not tell whether the period was audited.
    std::optional<bool> audited;
    std::optional<BalanceSheet> balance_sheet;
    std::optional<IncomeStatement> income_statement;
    std::optional<CashFlowStatement> cash_flow_statement;
    // Not optional, unlike the three statements: a period without any indicator still has this
    // member, with all its numbers empty.
    FinancialIndicators indicators;

    bool operator==(const ReportPeriod&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReportPeriod, (),
                      (report_date, report_name, notice_date, currency, audited, balance_sheet, income_statement,
                       cash_flow_statement, indicators))

struct Valuation {
    std::string trade_date;
    // summarize_pe_history stores only a positive ratio here; a zero or negative one leaves it
    // empty, and the percentile with it, while minimum, median and maximum can still be set.
    OptNum pe_ttm;
    OptNum pe_ttm_percentile;
    OptNum pe_ttm_min;
    OptNum pe_ttm_median;
    OptNum pe_ttm_max;
    // Counts the positive ratios the statistics rest on, not the days between the two history
    // dates, so it can be smaller than the number of rows in the history.
    std::uint64_t sample_count = 0;
    std::optional<std::string> history_start_date;
    std::optional<std::string> history_end_date;

    bool operator==(const Valuation&) const = default;
};
BOOST_DESCRIBE_STRUCT(Valuation, (),
                      (trade_date, pe_ttm, pe_ttm_percentile, pe_ttm_min, pe_ttm_median, pe_ttm_max, sample_count,
                       history_start_date, history_end_date))

struct DividendRecord {
    std::string report_date;
    std::optional<std::string> notice_date;
    std::optional<std::string> ex_dividend_date;
    std::optional<std::string> progress;
    std::optional<std::string> plan;
    // The amount is for ten shares, so 0.5 a share is stored as 5; scale it before comparing it
    // with a per-share figure such as EPS.
    OptNum cash_dividend_per_10_shares;
    OptNum dividend_yield_percent;
    OptNum payout_ratio_percent;

    bool operator==(const DividendRecord&) const = default;
};
BOOST_DESCRIBE_STRUCT(DividendRecord, (),
                      (report_date, notice_date, ex_dividend_date, progress, plan, cash_dividend_per_10_shares,
                       dividend_yield_percent, payout_ratio_percent))

struct DeepFinancials {
    std::string kind = "deepFinancials";
    std::string code;
    std::string market;
    std::string name;
    std::string data_date;
    std::vector<ReportPeriod> periods;
    std::optional<Valuation> valuation;
    std::vector<DividendRecord> dividends;
    std::vector<DatedDataSource> sources;
    std::vector<std::string> missing_sections;
    std::vector<std::string> warnings;
    bool degraded = false;
    bool is_stale = false;

    bool operator==(const DeepFinancials&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeepFinancials, (),
                      (kind, code, market, name, data_date, periods, valuation, dividends, sources, missing_sections,
                       warnings, degraded, is_stale))

}  // namespace tw::market
