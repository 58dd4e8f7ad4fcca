// The fetch_dragon_tiger and fetch_fund_flow commands on the quote client and the process's endpoints.
#include "commands/command_bodies.hpp"
#include "market/boards/dragon_tiger.hpp"
#include "market/boards/fund_flow.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"

namespace tw::commands {

Task<Result> fetch_dragon_tiger(const Context& ctx, std::string code, std::string market) {
    auto d = co_await market::fetch_dragon_tiger(ctx.market.quote_client, std::move(code), std::move(market),
                                                 net::Endpoints::get().eastmoney_datacenter);
    if (!d) co_return std::unexpected(Json(std::move(d.error())));
    co_return Json(*d);
}

Task<Result> fetch_fund_flow(const Context& ctx, std::string code, std::string market) {
    auto d = co_await market::fetch_fund_flow(ctx.market.quote_client, std::move(code), std::move(market),
                                              net::Endpoints::get().eastmoney_push_his);
    if (!d) co_return std::unexpected(Json(std::move(d.error())));
    co_return Json(*d);
}

}  // namespace tw::commands
