#pragma once
// The three financial statements from the Sina open finance API: request URL, reply reading and the fetch.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "market/financial_records.hpp"
#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market::financials {

enum class StatementKind { BalanceSheet, IncomeStatement, CashFlow };

// The "source" query value: "fzb", "lrb", "llb".
std::string_view statement_source_value(StatementKind kind);
// "资产负债表", "利润表", "现金流量表".
std::string_view statement_name(StatementKind kind);

using Statement = std::variant<BalanceSheet, IncomeStatement, CashFlowStatement>;

struct StatementRow {
    Statement statement;
    std::string report_date;
    std::optional<std::string> notice_date;
    std::optional<std::string> currency;
    std::optional<bool> audited;
};

struct StatementPart {
    std::vector<StatementRow> rows;  // newest first, never empty
    DatedDataSource source;
};

inline constexpr std::string_view SINA_REPORT_PATH = "/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022";

BalanceSheet parse_sina_balance_sheet(const Json& items);
IncomeStatement parse_sina_income_statement(const Json& items);
CashFlowStatement parse_sina_cash_flow(const Json& items);

// Checks the status of a Sina report reply and gives its report_list object; what names the report in messages.
std::expected<const Json*, MarketError> sina_report_list(const Json& reply, std::string_view what);

// The report_list members in ascending byte order of their names.
std::vector<std::pair<std::string_view, const Json*>> sorted_members(const Json& object);

// Reads one statement reply into rows, newest first, at most periods of them.
std::expected<StatementPart, MarketError> parse_sina_statement(const Json& reply, StatementKind kind,
                                                               std::uint64_t periods, std::string url);

}  // namespace tw::market::financials
