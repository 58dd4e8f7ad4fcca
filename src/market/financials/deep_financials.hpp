#pragma once
// JSON writers of the deep financials record and its members: every key written, in order; absent and non-finite
// numbers as null.
#include "market/financial_records.hpp"
#include "util/json.hpp"

namespace tw::market {

void to_json(Json& j, const BalanceSheet& v);
void to_json(Json& j, const IncomeStatement& v);
void to_json(Json& j, const CashFlowStatement& v);
void to_json(Json& j, const FinancialIndicators& v);
void to_json(Json& j, const ReportPeriod& v);
void to_json(Json& j, const Valuation& v);
void to_json(Json& j, const DividendRecord& v);
void to_json(Json& j, const DeepFinancials& v);

}  // namespace tw::market
