// Command bodies of the financial statements.
#include "commands/command_bodies.hpp"
#include "market/financial_records.hpp"
#include "market/financials/financial_reports.hpp"
#include "market/financials/financial_rows.hpp"

namespace tw::commands {

Task<Result> fetch_financial_reports(const Context& ctx, std::string code, std::string market,
                                     std::optional<std::uint64_t> periods) {
    auto record = co_await market::financials::load_financial_reports(ctx.market, std::move(code), std::move(market),
                                                                      periods);
    if (!record) co_return std::unexpected(Json(record.error()));
    co_return Json(*record);
}

Task<Result> fetch_financials(const Context& ctx, std::string code, std::string market) {
    auto dataset = co_await market::financials::fetch_financials(ctx.market, std::move(code), std::move(market));
    if (!dataset) co_return std::unexpected(Json(dataset.error()));
    co_return Json(*dataset);
}

}  // namespace tw::commands
