// The fetch_stock_news command on the quote client and the process's endpoints.
#include "commands/command_bodies.hpp"
#include "market/market_state.hpp"
#include "market/news/stock_news.hpp"

namespace tw::commands {

Task<Result> fetch_stock_news(const Context& ctx, std::string code, std::string start_date, std::string end_date) {
    auto items = co_await market::fetch_stock_news(ctx.market.quote_client, std::move(code), std::move(start_date),
                                                   std::move(end_date), net::Endpoints::get());
    if (!items) co_return std::unexpected(Json(std::move(items.error())));
    co_return Json(*items);
}

}  // namespace tw::commands
