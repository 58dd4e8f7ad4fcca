#pragma once
// The shared run-time state of the market side: two HTTP clients, three caches and the low-frequency gate.
// Built once at start-up and shared by reference; every field synchronises itself.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/etf_records.hpp"
#include "market/financial_records.hpp"
#include "market/search_records.hpp"
#include "market/timed_cache.hpp"
#include "net/http_client.hpp"
#include "net/semaphore.hpp"
#include "util/clock.hpp"

namespace tw::market {

inline constexpr std::string_view kDesktopUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
    "Safari/537.36 tidewell-desktop/0.1";

inline constexpr std::size_t kSearchCacheCapacity = 256;
inline constexpr std::size_t kReportCacheCapacity = 64;
inline constexpr std::size_t kEtfCacheCapacity = 64;
inline constexpr std::size_t kLowFrequencyPermits = 2;

inline constexpr std::chrono::seconds kSearchCacheTtl{60};
inline constexpr std::chrono::seconds kReportFreshAge{1800};
inline constexpr std::chrono::seconds kReportStaleAge{86400};

net::HttpClientOptions general_client_options();
net::HttpClientOptions quote_client_options();

using ClientBuilder = std::function<std::expected<net::HttpClient, std::string>(net::HttpClientOptions)>;

struct MarketState {
    net::HttpClient general_client;
    net::HttpClient quote_client;
    TimedCache<std::vector<SearchSuggestion>> search_cache;
    TimedCache<DeepFinancials> financial_report_cache;
    TimedCache<EtfFundamentals> etf_fundamentals_cache;
    net::AsyncSemaphore low_frequency_permits;
    net::AsyncMutex<std::optional<SteadyInstant>> low_frequency_last_request;
    std::shared_ptr<Clock> clock;  // cache ages and request spacing

    // Builds the general client, then the quote client, then the empty caches and the open gate.
    static std::expected<std::unique_ptr<MarketState>, std::string> create(
        std::shared_ptr<Clock> clock = default_clock(), const ClientBuilder& build = &net::HttpClient::create);

    MarketState(net::HttpClient general, net::HttpClient quote, std::shared_ptr<Clock> clock);
    MarketState(const MarketState&) = delete;
    MarketState& operator=(const MarketState&) = delete;
};

// The low-frequency gate step shared by the financial and ETF senders: takes a permit (kept by the caller until
// its reply body is read), then spaces this request's start at least `spacing` after the previous gated start.
struct GateClosed {};
using GatePermit = net::AsyncSemaphore::Permit;
boost::asio::awaitable<std::expected<GatePermit, GateClosed>> low_frequency_gate(MarketState& state,
                                                                                 std::chrono::milliseconds spacing);

// A cached report or ETF record: fresh when stored at most 1,800 s ago, else a stale candidate (up to 86,400 s).
template <class V>
struct CachedValue {
    V value;
    bool fresh;
    SteadyInstant stored;
};

std::optional<std::vector<SearchSuggestion>> search_cache_get(MarketState& state, const std::string& key);
void search_cache_put(MarketState& state, std::string key, std::vector<SearchSuggestion> suggestions);

std::optional<CachedValue<DeepFinancials>> report_cache_get(MarketState& state, const std::string& key);
void report_cache_put(MarketState& state, std::string key, DeepFinancials value);

std::optional<CachedValue<EtfFundamentals>> etf_cache_get(MarketState& state, const std::string& key);
void etf_cache_put(MarketState& state, std::string key, EtfFundamentals value);

}  // namespace tw::market
