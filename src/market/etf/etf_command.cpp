// The fetch_etf_fundamentals command.
#include "market/etf/etf_command.hpp"

#include "market/etf/etf_fundamentals.hpp"
#include "market/etf/etf_result.hpp"
#include "market/identity.hpp"
#include "net/endpoints.hpp"

namespace tw::market {

namespace {

// Bridges the loader to the command layer: a record and a market error are both turned into JSON,
// and the error travels as the unexpected value, so the caller still sees a failure.
commands::Task<commands::Result> etf_fundamentals(MarketState& state, const net::Endpoints& endpoints, AssetKey asset) {
    auto answer = co_await load_etf_fundamentals(state, std::move(asset), endpoints);
    if (!answer) co_return std::unexpected(Json(answer.error()));
    co_return Json(*answer);
}

}  // namespace

void register_etf_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                           const net::Endpoints& endpoints) {
    // The argument read under "asset" fills the handler's last parameter.
    table.add("fetch_etf_fundamentals",
              commands::reading("asset").run_task(runtime, etf_fundamentals, market, endpoints));
}

}  // namespace tw::market
