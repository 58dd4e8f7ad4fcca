#include "market/kline/kline_commands.hpp"

#include <utility>

#include "market/identity.hpp"
#include "market/kline/kline_chain.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "util/json_reader.hpp"

namespace tw::market {

namespace {

using commands::Result;
using commands::Task;

Task<Result> fail(std::string text) { co_return std::unexpected(Json(std::move(text))); }

// The identity is checked before the period, so an identity error wins over a period error.
Task<Result> run_chain(MarketState& market, const net::Endpoints& endpoints, ResolvedAsset target,
                       std::string period_text) {
    auto period = parse_kline_period(period_text);
    if (!period) co_return std::unexpected(Json(period.error()));
    auto bars = co_await load_kline_with_fallback(market.quote_client, std::move(target), *period,
                                                  std::move(period_text), endpoints);
    if (!bars) co_return std::unexpected(Json(bars.error()));
    co_return Json(*bars);
}

}  // namespace

void register_kline_commands(commands::CommandTable& table, net::Runtime& runtime, MarketState& market) {
    using commands::arg;
    const net::Endpoints& endpoints = net::Endpoints::get();
    table.add("fetch_kline",
              commands::reading(arg("code", util::read_string), arg("market", util::read_string),
                                arg("period", util::read_string))
                  .run_task(runtime,
                            [&market, &endpoints](std::string code, std::string market_text, std::string period) {
                                auto target = resolve_code_market(code, market_text);
                                if (!target) return fail(std::move(target.error()));
                                return run_chain(market, endpoints, std::move(*target), std::move(period));
                            }));
    table.add("fetch_asset_kline",
              commands::reading(arg("asset", read_asset_key), arg("period", util::read_string))
                  .run_task(runtime, [&market, &endpoints](AssetKey asset, std::string period) {
                      auto target = validate_asset_key(std::move(asset));
                      if (!target) return fail(std::move(target.error()));
                      return run_chain(market, endpoints, std::move(*target), std::move(period));
                  }));
}

}  // namespace tw::market
