// The financial-statement commands.
#include "market/financials/financial_commands.hpp"

#include "market/financial_records.hpp"
#include "market/financials/financial_reports.hpp"
#include "market/financials/financial_rows.hpp"
#include "net/endpoints.hpp"

namespace tw::market {

namespace {

using commands::Result;
using commands::Task;

// The texts are taken by value because the coroutine can outlive the call that started it; state
// and endpoints are held by reference and must live until it finishes. Both the record and the
// error are turned into JSON here.
Task<Result> reports(MarketState& state, const net::Endpoints& endpoints, std::string code, std::string market,
                     std::optional<std::uint64_t> periods) {
    auto record =
        co_await financials::load_financial_reports(state, std::move(code), std::move(market), periods, endpoints);
    if (!record) co_return std::unexpected(Json(record.error()));
    co_return Json(*record);
}

// Follows the same pattern as reports without a period count; a failed fetch comes back as the
// unexpected side of the result.
Task<Result> rows(MarketState& state, const net::Endpoints& endpoints, std::string code, std::string market) {
    auto dataset = co_await financials::fetch_financials(state, std::move(code), std::move(market), endpoints);
    if (!dataset) co_return std::unexpected(Json(dataset.error()));
    co_return Json(*dataset);
}

}  // namespace

void register_financial_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                                 const net::Endpoints& endpoints) {
    using commands::reading;
    // The argument names stand in the same order as the parameters that follow state and endpoints
    // in the coroutine; change both together.
    table.add("fetch_financials", reading("code", "market").run_task(runtime, rows, market, endpoints));
    table.add("fetch_financial_reports",
              reading("code", "market", "periods").run_task(runtime, reports, market, endpoints));
}

}  // namespace tw::market
