#include "market/quotes/quote_commands.hpp"

#include <utility>

#include "market/market_state.hpp"
#include "market/quotes/quote_selection.hpp"
#include "market/tdx/tdx_fetch.hpp"
#include "net/runtime.hpp"
#include "util/json_reader.hpp"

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
    if (auto too_many = check_quote_batch_size(targets.size())) co_return std::unexpected(Json(std::move(*too_many)));
    quotes::QuotesResult r = co_await quotes::load_quotes_from_source(quote_road(runtime, market, endpoints),
                                                                      std::move(targets), codes.size(),
                                                                      std::move(source));
    co_return to_result(std::move(r));
}

std::expected<std::vector<AssetKey>, std::string> read_asset_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(util::invalid_type(v, "a sequence"));
    std::vector<AssetKey> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto a = read_asset_key(e);
        if (!a) return std::unexpected(a.error());
        out.push_back(std::move(*a));
    }
    return out;
}

}  // namespace

Task<Result> fetch_asset_quotes(net::Runtime& runtime, MarketState& market, const net::Endpoints& endpoints,
                                std::vector<AssetKey> assets, std::optional<std::string> source) {
    auto targets = validate_asset_keys(assets);
    if (!targets) co_return std::unexpected(Json(std::move(targets.error())));
    quotes::QuotesResult r = co_await quotes::load_quotes_from_source(quote_road(runtime, market, endpoints),
                                                                      std::move(*targets), assets.size(),
                                                                      std::move(source));
    co_return to_result(std::move(r));
}

void register_quote_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market) {
    using commands::arg;
    using commands::opt;
    const net::Endpoints& endpoints = net::Endpoints::get();
    table.add("fetch_quotes",
              commands::reading(arg("codes", util::read_string_list), opt("source", util::read_string))
                  .run_task(runtime, [&runtime, &market, &endpoints](std::vector<std::string> codes,
                                                                     std::optional<std::string> source) {
                      return fetch_quotes(runtime, market, endpoints, std::move(codes), std::move(source));
                  }));
    table.add("fetch_asset_quotes",
              commands::reading(arg("assets", read_asset_list), opt("source", util::read_string))
                  .run_task(runtime, [&runtime, &market, &endpoints](std::vector<AssetKey> assets,
                                                                     std::optional<std::string> source) {
                      return fetch_asset_quotes(runtime, market, endpoints, std::move(assets), std::move(source));
                  }));
}

}  // namespace tw::market
