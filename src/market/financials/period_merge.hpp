#pragma once
// Joins statement and indicator rows into one period per report date, newest first, and derives margins, cash
// ratios, free cash flow and the DuPont terms from each period's statements.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "market/financial_records.hpp"
#include "market/financials/eastmoney_reports.hpp"
#include "market/financials/sina_statements.hpp"

namespace tw::market::financials {

struct PeriodEntry {
    FinancialIndicators indicators;
    std::optional<BalanceSheet> balance_sheet;
    std::optional<IncomeStatement> income_statement;
    std::optional<CashFlowStatement> cash_flow_statement;
    std::optional<std::string> report_name;
    std::optional<std::string> notice_date;
    std::optional<std::string> currency;
    std::optional<bool> audited;
};

// Ordered by byte-wise comparison of the YYYY-MM-DD key: oldest first.
using PeriodMap = std::map<std::string, PeriodEntry>;

void merge_statement_rows(StatementPart part, PeriodMap& map, std::vector<DatedDataSource>& sources);
void merge_indicator_rows(IndicatorPart part, PeriodMap& map, std::vector<DatedDataSource>& sources);
std::vector<ReportPeriod> collect_report_periods(PeriodMap map, std::uint64_t periods);
void derive_report_metrics(std::vector<ReportPeriod>& periods);

}  // namespace tw::market::financials
