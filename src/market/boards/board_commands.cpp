// The fetch_dragon_tiger and fetch_fund_flow commands on the quote client on the given endpoints.
#include "market/boards/board_commands.hpp"

#include "market/boards/dragon_tiger.hpp"
#include "market/boards/fund_flow.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"

namespace tw::market {

namespace {

using commands::Result;
using commands::Task;

// The strings are taken by value so that the coroutine owns them while suspended; state and
// endpoints are references and must outlive the running command. A failure's text becomes a JSON
// string.
Task<Result> dragon_tiger(MarketState& state, const net::Endpoints& endpoints, std::string code, std::string market) {
    auto d = co_await fetch_dragon_tiger(state.quote_client, std::move(code), std::move(market), endpoints);
    if (!d) co_return std::unexpected(Json(std::move(d.error())));
    co_return Json(*d);
}

// Works like dragon_tiger, with the same lifetimes and error form, but asks for the fund flow.
Task<Result> fund_flow(MarketState& state, const net::Endpoints& endpoints, std::string code, std::string market) {
    auto d = co_await fetch_fund_flow(state.quote_client, std::move(code), std::move(market), endpoints);
    if (!d) co_return std::unexpected(Json(std::move(d.error())));
    co_return Json(*d);
}

}  // namespace

void register_board_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                             const net::Endpoints& endpoints) {
    using commands::reading;
    // The names must keep the order of the coroutine's last two parameters. Both are strings, so a
    // swap would still compile and pass the market as the code.
    table.add("fetch_dragon_tiger", reading("code", "market").run_task(runtime, dragon_tiger, market, endpoints));
    table.add("fetch_fund_flow", reading("code", "market").run_task(runtime, fund_flow, market, endpoints));
}

}  // namespace tw::market
