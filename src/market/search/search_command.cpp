// The search_stocks command: the search of the market side with the process's endpoints.
#include "commands/command_bodies.hpp"
#include "market/search/security_search.hpp"

namespace tw::commands {

Task<Result> search_stocks(const Context& ctx, SearchArgs args) {
    // Named locals: g++ 12 mishandles brace-initialised temporaries inside a co_await expression.
    market::SearchInput input{std::move(args.q), args.limit, std::move(args.markets), std::move(args.trace_id)};
    auto found = co_await market::search_stocks(ctx.market, std::move(input), net::Endpoints::get());
    if (!found) co_return std::unexpected(Json(found.error()));
    co_return Json(*found);
}

}  // namespace tw::commands
