#pragma once
// Turns the six fetched parts (and the Sina fallback) of one report call into the record, or tells the loader to
// serve its stale copy, or fails.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "market/financials/eastmoney_reports.hpp"
#include "market/financials/report_target.hpp"
#include "market/financials/sina_statements.hpp"
#include "market/financial_records.hpp"

namespace tw::market::financials {

inline constexpr std::uint64_t DEFAULT_REPORT_PERIODS = 12;
inline constexpr std::uint64_t MIN_REPORT_PERIODS = 4;
inline constexpr std::uint64_t MAX_REPORT_PERIODS = 20;
inline constexpr std::size_t MAX_REPORT_WARNINGS = 8;
inline constexpr const char* STALE_REPORT_NOTICE = "实时财报源不可用，已回退 24 小时内缓存；请以报告日期为准";

template <class T>
using PartResult = std::expected<T, MarketError>;

struct ReportParts {
    PartResult<StatementPart> balance_sheet;
    PartResult<StatementPart> income_statement;
    PartResult<StatementPart> cash_flow;
    PartResult<IndicatorPart> indicators;
    PartResult<ValuationPart> valuation;
    PartResult<DividendPart> dividends;
};

// 12 when absent, else clamped to 4..20.
std::uint64_t effective_report_periods(std::optional<std::uint64_t> periods);
// "sh|600000|12".
std::string report_cache_key(const ReportTarget& target, std::uint64_t periods);

struct ReportOutcome {
    enum class Kind { Fresh, UseStale, Failed };
    Kind kind = Kind::Failed;
    DeepFinancials record;                            // Fresh
    MarketError error = MarketError::source_empty();  // Failed
};

// fallback holds the Sina indicator result when the Eastmoney indicators failed and it was asked.
ReportOutcome assemble_report(const ReportTarget& target, std::uint64_t periods, ReportParts parts,
                              std::optional<PartResult<IndicatorPart>> fallback, bool have_stale);

// The stale copy served when the live sources gave nothing usable: notice first, degraded and stale set.
DeepFinancials mark_report_stale(DeepFinancials record);

}  // namespace tw::market::financials
