/*
 * Builds the shared market state and provides the ways into it: a gate that limits and spaces
 * low-frequency requests, and get and put functions for the caches. One clock serves both cache
 * ages and request spacing. Callers of the gate hold the permit they receive while their request
 * runs; the caches of reports and ETF records share one age rule, while searches have a single
 * limit.
 */
#include "market/market_state.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tw::market {

namespace asio = boost::asio;

net::HttpClientOptions general_client_options() {
    net::HttpClientOptions o;
    o.user_agent = std::string(kDesktopUserAgent);
    return o;
}

net::HttpClientOptions quote_client_options() {
    net::HttpClientOptions o;
    o.user_agent = std::string(kDesktopUserAgent);
    // The quote client replaces the default connect timeout, pool idle time and keep-alive; the
    // general client changes only the user agent.
    o.connect_timeout = std::chrono::milliseconds(800);
    o.pool_idle_timeout = std::chrono::seconds(90);
    o.tcp_keepalive = std::chrono::seconds(30);
    return o;
}

// The clock is copied into each cache and moved only into the last member. Members are initialised
// in the order they are declared, so a member declared after clock that also used c would receive
// an empty pointer.
MarketState::MarketState(net::HttpClient general, net::HttpClient quote, std::shared_ptr<Clock> c)
    : general_client(std::move(general)),
      quote_client(std::move(quote)),
      search_cache(kSearchCacheCapacity, c),
      financial_report_cache(kReportCacheCapacity, c),
      etf_fundamentals_cache(kEtfCacheCapacity, c),
      low_frequency_permits(kLowFrequencyPermits),
      low_frequency_last_request(std::nullopt),
      clock(std::move(c)) {}

std::expected<std::unique_ptr<MarketState>, std::string> MarketState::create(std::shared_ptr<Clock> clock,
                                                                             const ClientBuilder& build) {
    // Either failure returns before a MarketState exists, so a state that is handed out has both
    // clients.
    auto general = build(general_client_options());
    if (!general)
        return std::unexpected("failed to build the general HTTP client for the market state: " + general.error());
    auto quote = build(quote_client_options());
    if (!quote) return std::unexpected("failed to build the quote HTTP client for the market state: " + quote.error());
    return std::make_unique<MarketState>(std::move(*general), std::move(*quote), std::move(clock));
}

asio::awaitable<std::expected<GatePermit, GateClosed>> low_frequency_gate(MarketState& state,
                                                                          std::chrono::milliseconds spacing) {
    // The permit comes before the lock, so a caller waiting for a permit does not hold up those
    // spacing their start.
    auto permit = co_await state.low_frequency_permits.acquire();
    if (!permit) co_return std::unexpected(GateClosed{});
    // The lock is held through the wait below, which makes callers queue. With a spacing of 300 ms
    // and a last start at 0, a caller at 100 waits until 300; one arriving at 150 gets the lock
    // after that, reads 300 and waits until 600.
    auto last = co_await state.low_frequency_last_request.lock();
    if (!last) co_return std::unexpected(GateClosed{});
    if (const std::optional<SteadyInstant> previous = **last) {
        const auto elapsed = state.clock->now() - *previous;
        if (elapsed < spacing) {
            asio::steady_timer timer(co_await asio::this_coro::executor, spacing - elapsed);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
    **last = state.clock->now();
    last->unlock();
    co_return std::move(*permit);
}

std::optional<std::vector<SearchSuggestion>> search_cache_get(MarketState& state, const std::string& key) {
    auto hit = state.search_cache.get(key, kSearchCacheTtl);
    if (!hit) return std::nullopt;
    return std::move(hit->value);
}

void search_cache_put(MarketState& state, std::string key, std::vector<SearchSuggestion> suggestions) {
    state.search_cache.put(std::move(key), std::move(suggestions));
}

namespace {

template <class V>
std::optional<CachedValue<V>> aged_get(TimedCache<V>& cache, const std::string& key) {
    // The lookup uses the longer stale limit, and the shorter one only sets the flag. An entry
    // aged 1,800 s is still fresh; one aged 7,200 s is returned with fresh false, leaving the
    // caller to decide on its use.
    auto hit = cache.get(key, kReportStaleAge);
    if (!hit) return std::nullopt;
    return CachedValue<V>{std::move(hit->value), hit->age <= kReportFreshAge, hit->stored};
}

}  // namespace

std::optional<CachedValue<DeepFinancials>> report_cache_get(MarketState& state, const std::string& key) {
    return aged_get(state.financial_report_cache, key);
}

void report_cache_put(MarketState& state, std::string key, DeepFinancials value) {
    state.financial_report_cache.put(std::move(key), std::move(value));
}

std::optional<CachedValue<EtfFundamentals>> etf_cache_get(MarketState& state, const std::string& key) {
    return aged_get(state.etf_fundamentals_cache, key);
}

void etf_cache_put(MarketState& state, std::string key, EtfFundamentals value) {
    state.etf_fundamentals_cache.put(std::move(key), std::move(value));
}

}  // namespace tw::market
