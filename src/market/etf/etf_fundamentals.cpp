/*
 * Answers one ETF request from the cache, from live sources or with a fixed unsupported record.
 * The asset is normalised first, because the cache key, the route and the asset in the answer
 * depend on that form. A fresh cache entry ends the call, while an older one is held back and used
 * if a live route returns no source. A record with some parts missing still counts as a success
 * and is cached like a complete one.
 */
#include "market/etf/etf_fundamentals.hpp"

#include <chrono>
#include <string>

#include "market/etf/eastmoney_etf_sources.hpp"
#include "market/etf/etf_assembly.hpp"
#include "market/etf/etf_result.hpp"
#include "market/etf/etf_validation.hpp"
#include "market/etf/ssga_sources.hpp"
#include "util/diag.hpp"

namespace tw::market {

namespace asio = boost::asio;

asio::awaitable<EtfFundamentals> load_a_share_etf_fundamentals(MarketState& state, AssetKey asset,
                                                               const net::Endpoints& endpoints) {
    // The fetch reads the symbol and provider id out of the asset, so it must come before the
    // asset is moved into the assembler.
    auto parts = co_await etf::fetch_eastmoney_etf_parts(state, asset.symbol, asset.provider_ids.eastmoney, endpoints);
    co_return etf::assemble_a_share_etf(std::move(asset), std::move(parts));
}

asio::awaitable<EtfFundamentals> load_spy_etf_fundamentals(MarketState& state, AssetKey asset,
                                                           const net::Endpoints& endpoints) {
    auto parts = co_await etf::fetch_ssga_spy_parts(state, endpoints);
    co_return etf::assemble_spy_etf(std::move(asset), std::move(parts));
}

asio::awaitable<std::expected<EtfFundamentals, MarketError>> load_etf_fundamentals(MarketState& state, AssetKey asset,
                                                                                   const net::Endpoints& endpoints) {
    auto valid = validate_etf_asset(std::move(asset));
    if (!valid) co_return std::unexpected(std::move(valid.error()));
    // Refers into `valid`, which lives in the coroutine frame and so survives the awaits below;
    // `valid` must not be moved from.
    const AssetKey& normalised = *valid;
    // For example "us:SPY".
    const std::string key = normalised.market + ":" + normalised.symbol;

    auto cached = etf_cache_get(state, key);
    if (cached && cached->fresh) {
        // The key covers just market and symbol, so the other asset fields of a cached record may
        // come from an earlier request; they are replaced with those of this one.
        cached->value.asset = normalised;
        co_return std::move(cached->value);
    }
    const SteadyInstant start = state.clock->now();

    EtfFundamentals record;
    // An unsupported record has no sources by design. This flag keeps it from being taken for an
    // outage below.
    bool live_route = true;
    if (normalised.market == "sh" || normalised.market == "sz") {
        record = co_await load_a_share_etf_fundamentals(state, normalised, endpoints);
    } else if (normalised.market == "us" && normalised.symbol == "SPY") {
        record = co_await load_spy_etf_fundamentals(state, normalised, endpoints);
    } else {
        live_route = false;
        record = unsupported_etf_fundamentals(normalised,
                                              std::string(normalised.market == "us" ? ETF_US_NOTE : ETF_HK_NOTE));
    }

    // The assemblers add a source for each part that arrived, so an empty list means that every
    // part failed.
    if (live_route && record.sources.empty()) {
        if (cached) {
            // Returned without being stored, so the stale mark and its note do not enter the cache
            // from here.
            EtfFundamentals stale = mark_etf_fundamentals_stale(std::move(cached->value));
            stale.asset = normalised;
            co_return stale;
        }
        co_return std::unexpected(MarketError::source_unavailable(std::string(ETF_NO_SOURCE_ERROR)));
    }

    if (record.warnings.size() > ETF_MAX_WARNINGS) record.warnings.resize(ETF_MAX_WARNINGS);
    // Unsupported answers are stored too. The warnings are trimmed before this, so the cached copy
    // respects the same cap.
    etf_cache_put(state, key, record);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(state.clock->now() - start);
    diag::event(diag::Level::Info, "market::etf_fundamentals", "ETF fundamentals fetched",
                {{"market", record.asset.market},
                 {"symbol", record.asset.symbol},
                 {"sources", std::to_string(record.sources.size())},
                 {"holdings", std::to_string(record.holdings.size())},
                 {"degraded", record.degraded ? "true" : "false"},
                 {"elapsed_ms", std::to_string(std::max<std::int64_t>(0, elapsed.count()))}});
    co_return record;
}

}  // namespace tw::market
