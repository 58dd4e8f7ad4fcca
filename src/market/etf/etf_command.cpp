// The body of the command fetch_etf_fundamentals.
#include "commands/command_bodies.hpp"
#include "market/etf/etf_fundamentals.hpp"
#include "market/etf/etf_result.hpp"

namespace tw::commands {

Task<Result> fetch_etf_fundamentals(const Context& ctx, market::AssetKey asset) {
    auto answer = co_await market::load_etf_fundamentals(ctx.market, std::move(asset));
    if (!answer) co_return std::unexpected(Json(answer.error()));
    co_return Json(*answer);
}

}  // namespace tw::commands
