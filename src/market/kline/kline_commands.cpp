/*
 * Connects the two K-line commands to the source chain. They differ only in how the target is
 * made, from a code and a market or from a structured key, and both continue in run_chain. Errors
 * and bars alike leave as Json.
 */
#include "market/kline/kline_commands.hpp"

#include <utility>

#include "market/identity.hpp"
#include "market/kline/kline_chain.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"

namespace tw::market {

namespace {

using commands::Result;
using commands::Task;

// The identity is checked before the period, so an identity error wins over a period error.
Task<Result> run_chain(MarketState& market, const net::Endpoints& endpoints, ResolvedAsset target,
                       std::string period_text) {
    // Parsed before the text is moved into the chain, which still needs the original wording for
    // its events.
    auto period = parse_kline_period(period_text);
    if (!period) co_return std::unexpected(Json(period.error()));
    auto bars = co_await load_kline_with_fallback(market.quote_client, std::move(target), *period,
                                                  std::move(period_text), endpoints);
    if (!bars) co_return std::unexpected(Json(bars.error()));
    co_return Json(*bars);
}

// Serves A shares only, as resolve_code_market refuses other markets. The parameter market_text
// hides the function of that name inside this body.
Task<Result> kline(MarketState& market, const net::Endpoints& endpoints, std::string code, std::string market_text,
                   std::string period) {
    auto target = resolve_code_market(code, market_text);
    if (!target) co_return std::unexpected(Json(std::move(target.error())));
    co_return co_await run_chain(market, endpoints, std::move(*target), std::move(period));
}

// Takes hk and us securities too, because validate_asset_key accepts every known market.
Task<Result> asset_kline(MarketState& market, const net::Endpoints& endpoints, AssetKey asset, std::string period) {
    auto target = validate_asset_key(std::move(asset));
    if (!target) co_return std::unexpected(Json(std::move(target.error())));
    co_return co_await run_chain(market, endpoints, std::move(*target), std::move(period));
}

}  // namespace

// The handlers hold market and endpoints by reference while they wait on the network, so both must
// outlive any running command. The names given to reading stand in the order of the handler's
// parameters after those two.
void register_kline_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market,
                             const net::Endpoints& endpoints) {
    using commands::reading;
    table.add("fetch_kline", reading("code", "market", "period").run_task(runtime, kline, market, endpoints));
    table.add("fetch_asset_kline", reading("asset", "period").run_task(runtime, asset_kline, market, endpoints));
}

}  // namespace tw::market
