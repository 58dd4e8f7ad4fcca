#pragma once
// Quote source selection: one named source alone, the TDX road with Sina behind it, or the automatic chain
// (Eastmoney for all targets, then Tencent, Yahoo and Sina, each for its eligible targets still missing). Quotes come
// back in target order, at most one per target.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "market/quotes/quote_source.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"

namespace tw::market::quotes {

inline constexpr std::chrono::milliseconds kTdxDeadline{1200};
inline constexpr std::string_view kQuoteDiagTarget = "market::quote";

using TdxFetch = std::function<asio::awaitable<QuotesResult>(std::vector<ResolvedAsset>)>;

// What one call reaches: the quote client, the hosts of the web sources and the TDX fetch.
struct QuoteRoad {
    net::HttpClient client;
    const net::Endpoints& endpoints;
    TdxFetch tdx;
};

// Eligible targets per source; each keeps the order of its input.
std::vector<ResolvedAsset> tdx_targets(std::span<const ResolvedAsset> targets);
std::vector<ResolvedAsset> tencent_targets(std::span<const ResolvedAsset> targets);
std::vector<ResolvedAsset> yahoo_targets(std::span<const ResolvedAsset> targets);
std::vector<ResolvedAsset> sina_targets(std::span<const ResolvedAsset> targets);

// The targets no quote answers (same market text and code), in target order.
std::vector<ResolvedAsset> missing_targets(std::span<const ResolvedAsset> targets, std::span<const Quote> quotes);

// The first quote of each target, in target order; quotes of no target are dropped.
std::vector<Quote> order_quotes_by_targets(std::span<const ResolvedAsset> targets, std::vector<Quote> quotes);

// Runs the source named by `source` ("auto" when absent; trimmed and ASCII lower-cased) for the targets.
// input_count is the number of codes or assets the command received (for the diagnostic events).
asio::awaitable<QuotesResult> load_quotes_from_source(QuoteRoad road, std::vector<ResolvedAsset> targets,
                                                      std::size_t input_count, std::optional<std::string> source);

}  // namespace tw::market::quotes
