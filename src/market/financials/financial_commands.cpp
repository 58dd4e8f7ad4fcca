// The financial-statement commands.
#include "market/financials/financial_commands.hpp"

#include "market/financial_records.hpp"
#include "market/financials/financial_reports.hpp"
#include "market/financials/financial_rows.hpp"
#include "net/endpoints.hpp"
#include "util/json_reader.hpp"

namespace tw::market {

namespace {

using commands::Result;
using commands::Task;

Task<Result> reports(MarketState& state, const net::Endpoints& endpoints, std::string code, std::string market,
                     std::optional<std::uint64_t> periods) {
    auto record =
        co_await financials::load_financial_reports(state, std::move(code), std::move(market), periods, endpoints);
    if (!record) co_return std::unexpected(Json(record.error()));
    co_return Json(*record);
}

Task<Result> rows(MarketState& state, const net::Endpoints& endpoints, std::string code, std::string market) {
    auto dataset = co_await financials::fetch_financials(state, std::move(code), std::move(market), endpoints);
    if (!dataset) co_return std::unexpected(Json(dataset.error()));
    co_return Json(*dataset);
}

}  // namespace

void register_financial_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market) {
    using commands::arg;
    const net::Endpoints& endpoints = net::Endpoints::get();
    table.add("fetch_financials",
              commands::reading(arg("code", util::read_string), arg("market", util::read_string))
                  .run_task(runtime, [&market, &endpoints](std::string code, std::string market_text) {
                      return rows(market, endpoints, std::move(code), std::move(market_text));
                  }));
    table.add("fetch_financial_reports",
              commands::reading(arg("code", util::read_string), arg("market", util::read_string),
                                commands::opt("periods", util::read_u64))
                  .run_task(runtime, [&market, &endpoints](std::string code, std::string market_text,
                                                           std::optional<std::uint64_t> periods) {
                      return reports(market, endpoints, std::move(code), std::move(market_text), periods);
                  }));
}

}  // namespace tw::market
