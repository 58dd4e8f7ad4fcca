// The commands fetch_kline (code and market texts) and fetch_asset_kline (a structured AssetKey).
#include <utility>

#include "commands/command_bodies.hpp"
#include "market/kline/kline_chain.hpp"
#include "market/market_state.hpp"

namespace tw::commands {

namespace {

Task<Result> fail(std::string text) { co_return std::unexpected(Json(std::move(text))); }

// The identity is checked before the period, so an identity error wins over a period error.
Task<Result> run_chain(const Context& ctx, market::ResolvedAsset target, std::string period_text) {
    auto period = market::parse_kline_period(period_text);
    if (!period) co_return std::unexpected(Json(period.error()));
    auto bars = co_await market::load_kline_with_fallback(ctx.market.quote_client, std::move(target), *period,
                                                          std::move(period_text));
    if (!bars) co_return std::unexpected(Json(bars.error()));
    co_return Json(*bars);
}

}  // namespace

Task<Result> fetch_kline(const Context& ctx, std::string code, std::string market, std::string period) {
    auto target = market::resolve_code_market(code, market);
    if (!target) return fail(std::move(target.error()));
    return run_chain(ctx, std::move(*target), std::move(period));
}

Task<Result> fetch_asset_kline(const Context& ctx, market::AssetKey asset, std::string period) {
    auto target = market::validate_asset_key(std::move(asset));
    if (!target) return fail(std::move(target.error()));
    return run_chain(ctx, std::move(*target), std::move(period));
}

}  // namespace tw::commands
