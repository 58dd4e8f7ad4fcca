#pragma once
// The Eastmoney parts of a multi-period report: the main indicators, the PE (TTM) history summary and the dividend
// plans. Reply readers here; the fetches are in report_parts.hpp.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/financial_records.hpp"
#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market::financials {

struct IndicatorRow {
    FinancialIndicators indicators;
    std::string report_date;
    std::string report_name;
    std::optional<std::string> notice_date;
    std::optional<std::string> currency;
};

struct IndicatorPart {
    std::optional<std::string> name;
    std::vector<IndicatorRow> rows;  // newest first, never empty
    DatedDataSource source;
};

struct ValuationPart {
    Valuation valuation;
    std::optional<std::string> name;
    DatedDataSource source;
};

struct DividendPart {
    std::vector<DividendRecord> records;  // 1 to 12, reply order
    std::optional<std::string> name;
    DatedDataSource source;
};

inline constexpr std::string_view WHAT_INDICATORS = "财务指标";
inline constexpr std::string_view WHAT_VALUATION = "历史估值";
inline constexpr std::string_view WHAT_DIVIDENDS = "分红";
inline constexpr std::size_t MAX_DIVIDEND_RECORDS = 12;

std::optional<IndicatorRow> parse_indicator_row(const Json& row);
std::optional<DividendRecord> parse_dividend_row(const Json& row);
std::vector<IndicatorRow> collect_indicator_rows(const Json& array);
std::vector<DividendRecord> collect_dividend_rows(const Json& array);
std::vector<double> collect_pe_ttm_values(const Json& array);
std::expected<Valuation, MarketError> summarize_pe_history(const Json& array);

// The common envelope checks: "success" and "/result/data" as an array.
std::expected<const Json*, MarketError> eastmoney_result_data(const Json& reply, std::string_view what);

std::expected<IndicatorPart, MarketError> parse_indicator_reply(const Json& reply, std::uint64_t periods,
                                                                std::string url);
std::expected<ValuationPart, MarketError> parse_valuation_reply(const Json& reply, std::string url);
std::expected<DividendPart, MarketError> parse_dividend_reply(const Json& reply, std::string url);

}  // namespace tw::market::financials
