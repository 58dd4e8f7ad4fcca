/*
 * Turns a list of codes into quotes for the anomaly producer. Both public functions give back a
 * callable that runs one common coroutine on the runtime's executor and awaits its result; that
 * coroutine resolves the codes, takes them through the quote road and reshapes the answer. They
 * differ in who owns the market state: one borrows it, the other makes it at first use and keeps
 * it for later calls.
 */
#include "backend/anomaly/market_quotes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>

#include "market/identity.hpp"
#include "market/quotes/quote_selection.hpp"
#include "market/tdx/tdx_fetch.hpp"

namespace tw::backend::anomaly {

namespace {

using Quotes = std::expected<std::vector<MoveQuote>, std::string>;

boost::asio::awaitable<Quotes> fetch(net::Runtime& runtime, market::MarketState& market,
                                     const net::Endpoints& endpoints, std::vector<std::string> codes) {
    std::vector<market::ResolvedAsset> targets = market::collect_quote_targets(codes);
    market::quotes::QuoteRoad road{
        .client = market.quote_client,
        .endpoints = endpoints,
        .tdx =
            [&runtime, &endpoints](std::vector<market::ResolvedAsset> t) {
                return market::tdx::fetch_tdx_quotes(runtime, std::move(t), endpoints);
            },
    };
    auto r = co_await market::quotes::load_quotes_from_source(std::move(road), std::move(targets), codes.size(),
                                                              std::nullopt);
    if (!r) co_return std::unexpected(std::move(r.error()));
    std::vector<MoveQuote> out;
    out.reserve(r->size());
    // The market goes in front of the code ("sh" and "000001" give "sh000001"), the form in which
    // the briefings look up their indices.
    for (const auto& q : *r) out.push_back(MoveQuote{q.market + q.code, q.name, q.price, q.prev_close});
    co_return out;
}

}  // namespace

QuoteFetch market_core_quotes(net::Runtime& runtime, market::MarketState& market, const net::Endpoints& endpoints) {
    return [&runtime, &market, &endpoints](std::vector<std::string> codes) -> boost::asio::awaitable<Quotes> {
        // The quote road runs on the market core's own workers, as the program's commands do.
        co_return co_await boost::asio::co_spawn(
            runtime.executor(), fetch(runtime, market, endpoints, std::move(codes)), boost::asio::use_awaitable);
    };
}

QuoteFetch market_core_quotes(net::Runtime& runtime, const net::Endpoints& endpoints) {
    struct Lazy {
        std::mutex mu;
        std::unique_ptr<market::MarketState> market;
    };
    // Shared, because a std::function can be copied: the copies then use one market state behind
    // one lock.
    auto lazy = std::make_shared<Lazy>();
    return [&runtime, &endpoints, lazy](std::vector<std::string> codes) -> boost::asio::awaitable<Quotes> {
        market::MarketState* market = nullptr;
        std::string why;
        {
            std::lock_guard lock(lazy->mu);
            // Creation happens under the lock, so two first calls at once make one state. A failed
            // creation leaves the pointer null, and the next call tries again.
            if (!lazy->market) {
                auto made = market::MarketState::create();
                if (made)
                    lazy->market = std::move(*made);
                else
                    why = made.error();
            }
            // The bare pointer stays good after the lock is released, since the state is not
            // replaced once made; the lock is thus not held across the await.
            market = lazy->market.get();
        }
        if (market == nullptr) co_return std::unexpected("quote client not available: " + why);
        co_return co_await boost::asio::co_spawn(
            runtime.executor(), fetch(runtime, *market, endpoints, std::move(codes)), boost::asio::use_awaitable);
    };
}

}  // namespace tw::backend::anomaly
