// The commands fetch_quotes (plain code texts) and fetch_asset_quotes (structured identities).
#include <utility>

#include "commands/command_bodies.hpp"
#include "market/market_state.hpp"
#include "market/quotes/quote_selection.hpp"
#include "market/tdx/tdx_fetch.hpp"
#include "net/runtime.hpp"

namespace tw::commands {

namespace {

market::quotes::QuoteRoad quote_road(const Context& ctx) {
    net::Runtime& runtime = ctx.runtime;
    return market::quotes::QuoteRoad{
        .client = ctx.market.quote_client,
        .endpoints = &net::Endpoints::get(),
        .tdx = [&runtime](std::vector<market::ResolvedAsset> targets) {
            return market::tdx::fetch_tdx_quotes(runtime, std::move(targets));
        },
    };
}

Result to_result(market::quotes::QuotesResult r) {
    if (!r) return std::unexpected(Json(std::move(r.error())));
    Json list = Json::array();
    for (const market::Quote& q : *r) list.push_back(Json(q));
    return list;
}

}  // namespace

Task<Result> fetch_quotes(const Context& ctx, std::vector<std::string> codes, std::optional<std::string> source) {
    std::vector<market::ResolvedAsset> targets = market::collect_quote_targets(codes);
    if (auto too_many = market::check_quote_batch_size(targets.size())) co_return std::unexpected(Json(std::move(*too_many)));
    market::quotes::QuotesResult r = co_await market::quotes::load_quotes_from_source(
        quote_road(ctx), std::move(targets), codes.size(), std::move(source));
    co_return to_result(std::move(r));
}

Task<Result> fetch_asset_quotes(const Context& ctx, std::vector<market::AssetKey> assets,
                                std::optional<std::string> source) {
    auto targets = market::validate_asset_keys(assets);
    if (!targets) co_return std::unexpected(Json(std::move(targets.error())));
    market::quotes::QuotesResult r = co_await market::quotes::load_quotes_from_source(
        quote_road(ctx), std::move(*targets), assets.size(), std::move(source));
    co_return to_result(std::move(r));
}

}  // namespace tw::commands
