/*
 * Runs one security search from raw input to suggestions. The input is first normalised, so that
 * equal searches share a cache key, and a cache hit ends the call without a request. Otherwise
 * each attempt fetches and maps one reply, logs its own result and hands it to the retry helper,
 * which asks again after an error or an empty list. Only a final success is stored in the cache.
 */
#include "market/search/security_search.hpp"

#include <utility>

#include "market/search/search_keys.hpp"
#include "market/search/suggest_mapping.hpp"
#include "market/search/suggest_reply.hpp"
#include "net/fetch.hpp"
#include "net/form_urlencoded.hpp"
#include "util/diag.hpp"
#include "util/text.hpp"

namespace tw::market {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<std::vector<SearchSuggestion>, MarketError>;

// Counts code points by skipping UTF-8 continuation bytes (binary 10xxxxxx), so a two-character
// Chinese name of six bytes counts as 2.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

// One request without retry or logging. The markets are only referenced, so the caller must keep
// them alive until the await ends.
asio::awaitable<Outcome> attempt(net::HttpClient client, std::string url, std::string referer, std::uint32_t limit,
                                 const std::optional<std::vector<std::string>>& markets) {
    auto res = co_await net::fetch_body(
        std::move(client),
        net::FetchRequest::get(std::move(url), std::move(referer), kSearchRequestTimeout, kSearchMaxBodyBytes));
    if (!res) co_return std::unexpected(search_failure(res.error()));
    auto reply = read_suggest_response(res->body);
    // An unreadable body takes the same route as a failed fetch, as a Parse error; that branch of
    // search_failure uses the detail and ignores the status.
    if (!reply)
        co_return std::unexpected(
            search_failure(net::FetchError{net::FetchErrorKind::Parse, 200, std::move(reply.error())}));
    co_return map_suggest_items(suggest_items(std::move(*reply)), limit, markets);
}

}  // namespace

// Sorts transport failures into the kinds a caller sees; the retry decision doesn't depend on the
// kind chosen here.
MarketError search_failure(const net::FetchError& error) {
    using K = net::FetchErrorKind;
    switch (error.kind) {
        case K::Timeout:
            return MarketError::source_timeout("eastmoney: " + error.detail);
        case K::Request:
        case K::Cancelled:
            return MarketError::network_error(error.detail);
        case K::Status:
            return MarketError::source_unavailable("eastmoney status=" + net::status_text(error.status, ""));
        // Failures after the response has started, such as an oversized body or a read timeout,
        // share the final return and are reported as a schema change, not as a network error.
        case K::TooLarge:
        case K::ReadTimeout:
        case K::Read:
        case K::ReadCancelled:
            break;
        case K::Parse:
            return MarketError::source_schema_changed("eastmoney: error decoding response body: " + error.detail);
    }
    return MarketError::source_schema_changed("eastmoney: " + error.detail);
}

std::uint32_t effective_search_limit(std::optional<std::uint32_t> limit) {
    if (!limit) return kSearchDefaultLimit;
    if (*limit == 0) return 1;
    return *limit > kSearchMaxLimit ? kSearchMaxLimit : *limit;
}

// The query may hold any characters, since with_query encodes it; limit is expected to be clamped
// already.
std::string suggest_url(std::string_view search_base, std::string_view query, std::uint32_t limit) {
    std::string base(search_base);
    base += "/api/suggest/get";
    return net::with_query(base, {{"input", std::string(query)}, {"type", "14"}, {"count", std::to_string(limit)}});
}

asio::awaitable<std::expected<std::vector<SearchSuggestion>, MarketError>> search_stocks(
    MarketState& state, SearchInput input, const net::Endpoints& endpoints) {
    const std::string query(util::trim(input.q));
    // A blank query is an empty success, not an error, and touches neither cache nor network.
    if (query.empty()) co_return std::vector<SearchSuggestion>{};
    // The limit applies to characters after trimming, not bytes: 32 Chinese characters pass, 33
    // are refused before any request.
    const std::size_t chars = char_count(query);
    if (chars > kSearchMaxQueryChars)
        co_return std::unexpected(MarketError::source_unavailable("invalid query length: " + std::to_string(chars)));

    // Clamping comes before the key is built, so an absent limit and 10 share a cache entry, as do
    // 0 and 1, or 20 and 50.
    const std::uint32_t limit = effective_search_limit(input.limit);
    std::optional<std::vector<std::string>> markets = std::move(input.markets);
    // An empty list means no filter, the same as an absent one.
    if (markets && markets->empty()) markets.reset();
    const std::string q_hash = search_cache_hash(query);
    const std::string key = search_cache_key(query, limit, markets);
    const std::string trace_id = input.trace_id.value_or("none");
    const std::string limit_text = std::to_string(limit);

    if (auto hit = search_cache_get(state, key)) {
        diag::event(diag::Level::Debug, kSearchTarget, "search cache hit",
                    {{"trace_id", trace_id}, {"q_hash", q_hash}, {"limit", limit_text}, {"cache", "hit"}});
        co_return std::move(*hit);
    }

    // Both attempts use this one copy, even if the state's client is replaced while the coroutine
    // is suspended.
    const net::HttpClient client = state.general_client;
    // The lambda captures locals by reference. That holds because search_stocks awaits the retries
    // to their end, which keeps its frame alive; it must not be started detached.
    auto one = [&](int n) -> asio::awaitable<Outcome> {
        // Taken inside the lambda, so elapsed_ms covers a single attempt and not the whole search.
        const auto started = std::chrono::steady_clock::now();
        Outcome outcome = co_await attempt(client, suggest_url(endpoints.eastmoney_search, query, limit),
                                           endpoints.eastmoney_main_site, limit, markets);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        const std::string elapsed_ms = std::to_string(elapsed.count());
        if (outcome) {
            diag::event(diag::Level::Info, kSearchTarget, "search succeeded",
                        {{"trace_id", trace_id},
                         {"q_hash", q_hash},
                         {"limit", limit_text},
                         {"attempt", std::to_string(n)},
                         {"source", "eastmoney"},
                         {"result_len", std::to_string(outcome->size())},
                         {"elapsed_ms", elapsed_ms}});
        } else {
            diag::event(diag::Level::Warn, kSearchTarget, "search failed",
                        {{"trace_id", trace_id},
                         {"q_hash", q_hash},
                         {"limit", limit_text},
                         {"attempt", std::to_string(n)},
                         {"source", "eastmoney"},
                         {"error", outcome.error().display()},
                         {"elapsed_ms", elapsed_ms}});
        }
        co_return outcome;
    };
    // An empty answer is asked again as well.
    const int attempts = query == kSearchWarmUpQuery ? 1 : static_cast<int>(kSearchMaxAttempts);
    // The predicate returns true when the outcome should be asked for again. If the first attempt
    // times out and the second brings suggestions, the caller sees only the second.
    Outcome outcome =
        co_await net::with_retries(net::Retries{attempts, {}}, one, [](const Outcome& o) { return !o || o->empty(); });
    // Errors are not cached, so the next identical search sends a request again.
    if (!outcome) co_return outcome;
    // An empty list that remains after the last attempt is stored too, so repeating that search is
    // answered from the cache while the entry lasts.
    search_cache_put(state, key, *outcome);
    co_return outcome;
}

}  // namespace tw::market
