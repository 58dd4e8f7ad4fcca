// The fetch_stock_news command on the quote client on the given endpoints.
#include "market/news/news_command.hpp"

#include "market/market_state.hpp"
#include "market/news/stock_news.hpp"

namespace tw::market {

namespace {

// The three strings are taken by value, so the coroutine frame keeps them across the wait; market
// and endpoints are only referenced and must outlive the task.
commands::Task<commands::Result> news(MarketState& market, const net::Endpoints& endpoints, std::string code,
                                      std::string start_date, std::string end_date) {
    auto items = co_await fetch_stock_news(market.quote_client, std::move(code), std::move(start_date),
                                           std::move(end_date), endpoints);
    if (!items) co_return std::unexpected(Json(std::move(items.error())));
    // The vector becomes a JSON array, each element through the to_json of NewsItem.
    co_return Json(*items);
}

}  // namespace

void register_news_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                            const net::Endpoints& endpoints) {
    // The argument names stand in the order of news's trailing parameters: code, start_date,
    // end_date.
    table.add("fetch_stock_news",
              commands::reading("code", "startDate", "endDate").run_task(runtime, news, market, endpoints));
}

}  // namespace tw::market
