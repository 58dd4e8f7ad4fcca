// Financial statement replies: the three Sina statements and its indicators, the Eastmoney indicators, PE
// history, dividends and main financial rows.
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "market/financials/eastmoney_reports.hpp"
#include "market/financials/financial_rows.hpp"
#include "market/financials/sina_indicator_fallback.hpp"
#include "market/financials/sina_statements.hpp"
#include "market/market_dataset.hpp"

// Offers one parsed reply to every financial parser in turn, whichever source it resembles. A
// parser may refuse it, and the next still runs. Where a part is returned, its row count must be
// at least one and no more than the limit passed in.
TIDEWELL_FUZZ_TARGET(financials) {
    using namespace tw::market::financials;
    const auto json = tw::fuzz::json_body(data, size);
    if (!json) return 0;
    // The kind is an argument, not read from the reply here, so the same JSON is tried as all
    // three statements.
    for (StatementKind kind : {StatementKind::BalanceSheet, StatementKind::IncomeStatement, StatementKind::CashFlow}) {
        auto part = parse_sina_statement(*json, kind, 8, "https://sina.example/report");
        if (part) {
            // An empty statement has to be reported as a failure; success with no rows breaks the
            // guarantee.
            tw::fuzz::require(!part->rows.empty(), "a statement part has rows");
            tw::fuzz::require(part->rows.size() <= 8, "at most the periods asked for");
        }
    }
    if (auto part = parse_sina_indicator_reply(*json, 4, "https://sina.example/indicators"))
        tw::fuzz::require(!part->rows.empty() && part->rows.size() <= 4, "indicator rows within the periods");
    if (auto part = parse_indicator_reply(*json, 4, "https://em.example/indicators"))
        tw::fuzz::require(!part->rows.empty() && part->rows.size() <= 4, "indicator rows within the periods");
    (void)parse_valuation_reply(*json, "https://dc.example/valuation");
    if (auto part = parse_dividend_reply(*json, "https://dc.example/dividends"))
        tw::fuzz::require(!part->records.empty() && part->records.size() <= MAX_DIVIDEND_RECORDS, "1 to 12 dividends");
    // The pointer is null when no row list is found, and the row parser is then skipped.
    if (const tw::Json* rows = tw::market::datacenter_rows(*json)) {
        // Declared outside the loop, so all rows are given the same string object rather than a
        // fresh one each.
        std::string name;
        for (const auto& row : *rows) (void)parse_financials_row(name, row);
    }
    return 0;
}
