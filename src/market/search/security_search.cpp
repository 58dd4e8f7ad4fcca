#include "market/search/security_search.hpp"

#include <utility>

#include "market/search/search_keys.hpp"
#include "market/search/suggest_mapping.hpp"
#include "market/search/suggest_reply.hpp"
#include "net/form_urlencoded.hpp"
#include "util/diag.hpp"
#include "util/text.hpp"

namespace tw::market {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<std::vector<SearchSuggestion>, MarketError>;

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string status_text(int status) {
    std::string out = std::to_string(status);
    const std::string_view reason = net::reason_phrase(status);
    if (!reason.empty()) {
        out += ' ';
        out += reason;
    }
    return out;
}

asio::awaitable<Outcome> attempt(net::HttpClient client, std::string url, std::string referer, std::uint32_t limit,
                                 const std::optional<std::vector<std::string>>& markets) {
    auto req = net::HttpRequest::get(std::move(url));
    req.headers.emplace_back("Referer", std::move(referer));
    req.timeout = kSearchRequestTimeout;
    req.max_body_bytes = kSearchMaxBodyBytes;
    auto res = co_await client.send(std::move(req));
    if (!res) {
        if (res.error().is_timeout()) co_return std::unexpected(MarketError::source_timeout("eastmoney: " + res.error().message));
        co_return std::unexpected(MarketError::network_error(res.error().message));
    }
    if (res->status() < 200 || res->status() > 299)
        co_return std::unexpected(MarketError::source_unavailable("eastmoney status=" + status_text(res->status())));
    if (auto too_large = res->length_error(kSearchMaxBodyBytes))
        co_return std::unexpected(MarketError::source_schema_changed("eastmoney: " + too_large->message));
    auto body = co_await res->body();
    if (!body) co_return std::unexpected(MarketError::source_schema_changed("eastmoney: " + body.error().message));
    auto reply = read_suggest_response(*body);
    if (!reply)
        co_return std::unexpected(
            MarketError::source_schema_changed("eastmoney: error decoding response body: " + reply.error()));
    co_return map_suggest_items(suggest_items(std::move(*reply)), limit, markets);
}

}  // namespace

std::uint32_t effective_search_limit(std::optional<std::uint32_t> limit) {
    if (!limit) return kSearchDefaultLimit;
    if (*limit == 0) return 1;
    return *limit > kSearchMaxLimit ? kSearchMaxLimit : *limit;
}

std::string suggest_url(std::string_view search_base, std::string_view query, std::uint32_t limit) {
    std::string base(search_base);
    base += "/api/suggest/get";
    return net::with_query(base, {{"input", std::string(query)}, {"type", "14"}, {"count", std::to_string(limit)}});
}

asio::awaitable<std::expected<std::vector<SearchSuggestion>, MarketError>> search_stocks(MarketState& state,
                                                                                        SearchInput input,
                                                                                        SearchEndpoints endpoints) {
    const std::string query(util::trim(input.q));
    if (query.empty()) co_return std::vector<SearchSuggestion>{};
    const std::size_t chars = char_count(query);
    if (chars > kSearchMaxQueryChars)
        co_return std::unexpected(MarketError::source_unavailable("invalid query length: " + std::to_string(chars)));

    const std::uint32_t limit = effective_search_limit(input.limit);
    std::optional<std::vector<std::string>> markets = std::move(input.markets);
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

    const net::HttpClient client = state.general_client;
    Outcome outcome = std::vector<SearchSuggestion>{};
    for (unsigned n = 1; n <= kSearchMaxAttempts; ++n) {
        const auto started = std::chrono::steady_clock::now();
        outcome = co_await attempt(client, suggest_url(endpoints.search_base, query, limit), endpoints.referer, limit,
                                   markets);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   started);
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
            if (!outcome->empty()) break;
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
    }
    if (!outcome) co_return outcome;
    search_cache_put(state, key, *outcome);
    co_return outcome;
}

}  // namespace tw::market
