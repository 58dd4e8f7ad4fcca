/*
 * Answers one report request from the cache while the entry is fresh, and otherwise from the live
 * sources. Control runs in a fixed order: validate the code, settle the period count, look in the
 * cache, fetch the parts, ask the fallback if needed, assemble. An expired cache entry is held
 * through the fetch so that the assembly can fall back on it. Only a newly assembled record is
 * written to the cache.
 */
#include "market/financials/financial_reports.hpp"

#include "market/financials/report_parts.hpp"
#include "util/diag.hpp"

namespace tw::market::financials {

namespace asio = boost::asio;

asio::awaitable<std::expected<DeepFinancials, MarketError>> load_financial_reports(MarketState& state, std::string code,
                                                                                   std::string market,
                                                                                   std::optional<std::uint64_t> periods,
                                                                                   const net::Endpoints& endpoints) {
    auto validated = validate_a_share_code(code, market);
    if (!validated) co_return std::unexpected(std::move(validated.error()));
    const ReportTarget target = std::move(*validated);
    // Clamped before the key is built, so a request for 1 period and one for 4 share the same
    // cache entry, as do an absent count and 12.
    const std::uint64_t count = effective_report_periods(periods);
    std::string key = report_cache_key(target, count);

    // Set only when the cache holds an entry that is no longer fresh; assemble_report learns just
    // whether it exists.
    std::optional<DeepFinancials> stale;
    if (auto cached = report_cache_get(state, key)) {
        if (cached->fresh) {
            diag::event(diag::Level::Debug, FINANCIALS_TARGET, "financial report cache hit",
                        {{"code", target.code},
                         {"market", target.market},
                         {"periods", std::to_string(count)},
                         {"cache", "fresh"}});
            co_return std::move(cached->value);
        }
        stale = std::move(cached->value);
    }
    const SteadyInstant start = state.clock->now();

    ReportParts parts = co_await fetch_report_parts(state, target, count, endpoints);
    std::optional<PartResult<IndicatorPart>> fallback;
    // Asked after the six parts have finished and only if the Eastmoney indicators failed; an
    // empty optional therefore means it was not asked.
    if (!parts.indicators) fallback = co_await fetch_sina_indicator_fallback(state, target, count, endpoints);

    ReportOutcome outcome = assemble_report(target, count, std::move(parts), std::move(fallback), stale.has_value());
    switch (outcome.kind) {
        case ReportOutcome::Kind::Failed:
            co_return std::unexpected(std::move(outcome.error));
        case ReportOutcome::Kind::UseStale: {
            // The dereference holds because assemble_report picks UseStale only when told that a
            // stale copy exists. The marked copy is not put back in the cache, so its notice
            // cannot pile up over repeated calls.
            DeepFinancials record = mark_report_stale(std::move(*stale));
            diag::event(diag::Level::Warn, FINANCIALS_TARGET, "financial sources unavailable; stale cache returned",
                        {{"code", target.code}, {"market", target.market}, {"cache", "stale"}});
            co_return record;
        }
        case ReportOutcome::Kind::Fresh:
            break;
    }
    DeepFinancials record = std::move(outcome.record);
    // The record is passed without a move because the log line and the return below still read it.
    // A degraded record is cached as well.
    report_cache_put(state, std::move(key), record);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(state.clock->now() - start);
    diag::event(diag::Level::Info, FINANCIALS_TARGET, "financial reports fetched",
                {{"code", target.code},
                 {"market", target.market},
                 {"periods", std::to_string(record.periods.size())},
                 {"sources", std::to_string(record.sources.size())},
                 {"degraded", record.degraded ? "true" : "false"},
                 {"elapsed_ms", std::to_string(elapsed.count())}});
    co_return record;
}

}  // namespace tw::market::financials
