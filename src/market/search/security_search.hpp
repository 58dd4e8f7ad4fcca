#pragma once
// Security search through the Eastmoney suggestion service: validation, the 60 s result cache of the market state,
// up to two requests per call, and the mapping of the reply into suggestions.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/market_state.hpp"
#include "market/records.hpp"
#include "market/search_records.hpp"
#include "net/endpoints.hpp"
#include "net/fetch.hpp"

namespace tw::market {

inline constexpr std::size_t kSearchMaxQueryChars = 32;
inline constexpr std::uint32_t kSearchDefaultLimit = 10;
inline constexpr std::uint32_t kSearchMaxLimit = 20;
inline constexpr std::chrono::milliseconds kSearchRequestTimeout{800};
inline constexpr unsigned kSearchMaxAttempts = 2;
// The search panel's warm-up query: it opens the connection and its answer is never shown, so an empty answer,
// which it always gets, is not asked again.
inline constexpr std::string_view kSearchWarmUpQuery = "__warm__";
// A reply of the largest count (20 items) is a few kB.
inline constexpr std::size_t kSearchMaxBodyBytes = 1'048'576;

inline constexpr std::string_view kSearchTarget = "market::search";

struct SearchInput {
    std::string q;
    std::optional<std::uint32_t> limit;
    std::optional<std::vector<std::string>> markets;
    std::optional<std::string> trace_id;
};

// The MarketError of a failed attempt.
MarketError search_failure(const net::FetchError& error);

// Absent gives 10, 0 gives 1, above 20 gives 20.
std::uint32_t effective_search_limit(std::optional<std::uint32_t> limit);

// The request URL of one attempt: {base}/api/suggest/get?input=...&type=14&count=...
std::string suggest_url(std::string_view search_base, std::string_view query, std::uint32_t limit);

// The suggestions for the query (possibly empty) or the MarketError of the last attempt. The requests go to the
// search-API host of `endpoints` with the main site as Referer.
boost::asio::awaitable<std::expected<std::vector<SearchSuggestion>, MarketError>> search_stocks(
    MarketState& state, SearchInput input, const net::Endpoints& endpoints);

}  // namespace tw::market
