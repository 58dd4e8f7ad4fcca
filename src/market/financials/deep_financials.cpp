/*
 * Turns the report tree into JSON from the top down: the writer of the whole report converts its
 * lists and its valuation, each period converts its statements and indicators, and the leaves go
 * through the null helpers. The JSON library finds the nested overloads by argument-dependent
 * lookup, so they have to stay in the namespace of the record types. The camelCase keys are
 * spelled out by hand, so a member added to a struct does not appear in the output until a line is
 * added here.
 */
#include "market/financials/deep_financials.hpp"

namespace tw::market {

namespace {

// Writes a whole optional record or null. The conversion picks the to_json overload of T when the
// template is instantiated, which works because the header already declares the overloads. A
// present record with all members empty becomes an object full of nulls, not null.
template <class T>
Json optional_record(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Keeps "not stated" apart from false: an empty optional gives null, a stored false gives false.
Json bool_or_null(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

void to_json(Json& j, const BalanceSheet& v) {
    // Replaces whatever the caller's value held, so no key from earlier use survives; the other
    // writers start the same way.
    j = Json::object();
    j["cashAndEquivalents"] = number_or_null(v.cash_and_equivalents);
    j["accountsReceivable"] = number_or_null(v.accounts_receivable);
    j["inventory"] = number_or_null(v.inventory);
    j["currentAssets"] = number_or_null(v.current_assets);
    j["totalAssets"] = number_or_null(v.total_assets);
    j["goodwill"] = number_or_null(v.goodwill);
    j["shortTermBorrowings"] = number_or_null(v.short_term_borrowings);
    j["longTermBorrowings"] = number_or_null(v.long_term_borrowings);
    j["currentLiabilities"] = number_or_null(v.current_liabilities);
    j["totalLiabilities"] = number_or_null(v.total_liabilities);
    j["parentEquity"] = number_or_null(v.parent_equity);
    j["totalEquity"] = number_or_null(v.total_equity);
}

void to_json(Json& j, const IncomeStatement& v) {
    j = Json::object();
    j["totalRevenue"] = number_or_null(v.total_revenue);
    j["revenue"] = number_or_null(v.revenue);
    j["operatingCost"] = number_or_null(v.operating_cost);
    j["sellingExpense"] = number_or_null(v.selling_expense);
    j["administrativeExpense"] = number_or_null(v.administrative_expense);
    j["researchExpense"] = number_or_null(v.research_expense);
    j["financeExpense"] = number_or_null(v.finance_expense);
    j["operatingProfit"] = number_or_null(v.operating_profit);
    j["totalProfit"] = number_or_null(v.total_profit);
    j["incomeTaxExpense"] = number_or_null(v.income_tax_expense);
    j["netProfit"] = number_or_null(v.net_profit);
    j["parentNetProfit"] = number_or_null(v.parent_net_profit);
    // The growth rates are written here and again under the indicators, each from its own member,
    // so the two places can show different values for one period.
    j["revenueYoyPercent"] = number_or_null(v.revenue_yoy_percent);
    j["parentNetProfitYoyPercent"] = number_or_null(v.parent_net_profit_yoy_percent);
}

void to_json(Json& j, const CashFlowStatement& v) {
    j = Json::object();
    j["operatingCashFlow"] = number_or_null(v.operating_cash_flow);
    j["investingCashFlow"] = number_or_null(v.investing_cash_flow);
    j["financingCashFlow"] = number_or_null(v.financing_cash_flow);
    j["capitalExpenditure"] = number_or_null(v.capital_expenditure);
    j["netCashIncrease"] = number_or_null(v.net_cash_increase);
}

void to_json(Json& j, const FinancialIndicators& v) {
    j = Json::object();
    j["eps"] = number_or_null(v.eps);
    j["roeWeightedPercent"] = number_or_null(v.roe_weighted_percent);
    j["roeDupontPercent"] = number_or_null(v.roe_dupont_percent);
    j["roicPercent"] = number_or_null(v.roic_percent);
    j["roaPercent"] = number_or_null(v.roa_percent);
    j["grossMarginPercent"] = number_or_null(v.gross_margin_percent);
    j["netMarginPercent"] = number_or_null(v.net_margin_percent);
    j["dupontNetMarginPercent"] = number_or_null(v.dupont_net_margin_percent);
    j["dupontAssetTurnover"] = number_or_null(v.dupont_asset_turnover);
    j["dupontEquityMultiplier"] = number_or_null(v.dupont_equity_multiplier);
    // The two Source keys are written beside the dupont keys rather than merged with them, so a
    // reader can see which of the two values was absent.
    j["totalAssetTurnoverSource"] = number_or_null(v.total_asset_turnover_source);
    j["equityMultiplierSource"] = number_or_null(v.equity_multiplier_source);
    j["cashConversionRatio"] = number_or_null(v.cash_conversion_ratio);
    j["operatingCashToRevenueRatio"] = number_or_null(v.operating_cash_to_revenue_ratio);
    j["revenueYoyPercent"] = number_or_null(v.revenue_yoy_percent);
    j["parentNetProfitYoyPercent"] = number_or_null(v.parent_net_profit_yoy_percent);
    j["debtToAssetsPercent"] = number_or_null(v.debt_to_assets_percent);
    j["currentRatio"] = number_or_null(v.current_ratio);
    j["quickRatio"] = number_or_null(v.quick_ratio);
    j["freeCashFlow"] = number_or_null(v.free_cash_flow);
    j["capexToOperatingCashPercent"] = number_or_null(v.capex_to_operating_cash_percent);
}

// The date and the name are plain strings and come out as text even when empty; the optional texts
// become null when absent.
void to_json(Json& j, const ReportPeriod& v) {
    j = Json::object();
    j["reportDate"] = v.report_date;
    j["reportName"] = v.report_name;
    j["noticeDate"] = text_or_null(v.notice_date);
    j["currency"] = text_or_null(v.currency);
    j["audited"] = bool_or_null(v.audited);
    // A statement that was not obtained gives null for the whole section, which a reader must
    // check before reaching for a figure inside it.
    j["balanceSheet"] = optional_record(v.balance_sheet);
    j["incomeStatement"] = optional_record(v.income_statement);
    j["cashFlowStatement"] = optional_record(v.cash_flow_statement);
    // An object in each case, since the member is not optional; missing indicators show up as
    // nulls inside it.
    j["indicators"] = Json(v.indicators);
}

void to_json(Json& j, const Valuation& v) {
    j = Json::object();
    j["tradeDate"] = v.trade_date;
    j["peTtm"] = number_or_null(v.pe_ttm);
    j["peTtmPercentile"] = number_or_null(v.pe_ttm_percentile);
    j["peTtmMin"] = number_or_null(v.pe_ttm_min);
    j["peTtmMedian"] = number_or_null(v.pe_ttm_median);
    j["peTtmMax"] = number_or_null(v.pe_ttm_max);
    // A plain count, so an empty sample is written as 0 while the ratios beside it are null.
    j["sampleCount"] = v.sample_count;
    j["historyStartDate"] = text_or_null(v.history_start_date);
    j["historyEndDate"] = text_or_null(v.history_end_date);
}

void to_json(Json& j, const DividendRecord& v) {
    j = Json::object();
    j["reportDate"] = v.report_date;
    j["noticeDate"] = text_or_null(v.notice_date);
    j["exDividendDate"] = text_or_null(v.ex_dividend_date);
    j["progress"] = text_or_null(v.progress);
    j["plan"] = text_or_null(v.plan);
    // Still the amount for ten shares; no conversion to one share takes place on the way out.
    j["cashDividendPer10Shares"] = number_or_null(v.cash_dividend_per_10_shares);
    j["dividendYieldPercent"] = number_or_null(v.dividend_yield_percent);
    j["payoutRatioPercent"] = number_or_null(v.payout_ratio_percent);
}

void to_json(Json& j, const DeepFinancials& v) {
    j = Json::object();
    j["kind"] = v.kind;
    j["code"] = v.code;
    j["market"] = v.market;
    j["name"] = v.name;
    j["dataDate"] = v.data_date;
    // An empty list becomes an empty array, not null, and the elements keep the order of the
    // vector; the same holds for the other lists below.
    j["periods"] = Json(v.periods);
    // The only section of the report written as null when absent; the lists beside it stay arrays.
    j["valuation"] = optional_record(v.valuation);
    j["dividends"] = Json(v.dividends);
    j["sources"] = Json(v.sources);
    j["missingSections"] = Json(v.missing_sections);
    j["warnings"] = Json(v.warnings);
    j["degraded"] = v.degraded;
    j["isStale"] = v.is_stale;
}

}  // namespace tw::market
