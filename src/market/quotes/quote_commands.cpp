/*
 * Connects the two quote commands to the shared source selection. Each command turns its input
 * into resolved targets, returns early with a failure text if that does not work, and otherwise
 * awaits load_quotes_from_source over a road built for that call. to_result then turns quotes or
 * failure into JSON. The runtime, market state and endpoints are held by reference and must
 * outlive every running command.
 */
#include "market/quotes/quote_commands.hpp"

#include <utility>

#include "market/market_state.hpp"
#include "market/quotes/quote_selection.hpp"
#include "market/tdx/tdx_fetch.hpp"
#include "net/runtime.hpp"

namespace tw::market {

namespace {

using commands::Result;
using commands::Task;

quotes::QuoteRoad quote_road(net::Runtime& runtime, MarketState& market, const net::Endpoints& endpoints) {
    return quotes::QuoteRoad{
        .client = market.quote_client,
        .endpoints = endpoints,
        .tdx =
            [&runtime, &endpoints](std::vector<ResolvedAsset> targets) {
                return tdx::fetch_tdx_quotes(runtime, std::move(targets), endpoints);
            },
    };
}

Result to_result(quotes::QuotesResult r) {
    if (!r) return std::unexpected(Json(std::move(r.error())));
    Json list = Json::array();
    for (const Quote& q : *r) list.push_back(Json(q));
    return list;
}

Task<Result> fetch_quotes(net::Runtime& runtime, MarketState& market, const net::Endpoints& endpoints,
                          std::vector<std::string> codes, std::optional<std::string> source) {
    std::vector<ResolvedAsset> targets = collect_quote_targets(codes);
    // The limit applies to the collected targets, not to the raw codes. The raw count is passed
    // along below and ends up only in the log.
    if (auto too_many = check_quote_batch_size(targets.size())) co_return std::unexpected(Json(std::move(*too_many)));
    quotes::QuotesResult r = co_await quotes::load_quotes_from_source(
        quote_road(runtime, market, endpoints), std::move(targets), codes.size(), std::move(source));
    co_return to_result(std::move(r));
}

}  // namespace

Task<Result> fetch_asset_quotes(net::Runtime& runtime, MarketState& market, const net::Endpoints& endpoints,
                                std::vector<AssetKey> assets, std::optional<std::string> source) {
    // Keys that do not validate fail the whole command before a source is asked.
    auto targets = validate_asset_keys(assets);
    if (!targets) co_return std::unexpected(Json(std::move(targets.error())));
    quotes::QuotesResult r = co_await quotes::load_quotes_from_source(
        quote_road(runtime, market, endpoints), std::move(*targets), assets.size(), std::move(source));
    co_return to_result(std::move(r));
}

void register_quote_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                             const net::Endpoints& endpoints) {
    using commands::reading;
    // runtime appears twice: once for run_task itself and once as the first bound argument of the
    // command function.
    table.add("fetch_quotes", reading("codes", "source").run_task(runtime, fetch_quotes, runtime, market, endpoints));
    table.add("fetch_asset_quotes",
              reading("assets", "source").run_task(runtime, fetch_asset_quotes, runtime, market, endpoints));
}

}  // namespace tw::market
