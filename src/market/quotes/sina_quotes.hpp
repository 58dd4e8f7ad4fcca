#pragma once
// Sina's text quote API: A shares only, one request for the batch, ","-separated statements in the reply.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/quotes/quote_source.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"

namespace tw::market::quotes {

inline constexpr std::size_t kSinaMinFields = 10;
inline constexpr std::string_view kSinaStatementPrefix = "var hq_str_";

// host + "/list=" + the ids joined by ",", unencoded.
std::string sina_quote_url(std::string_view quote_host, const std::vector<std::string>& ids);

asio::awaitable<QuotesResult> fetch_sina_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                const net::Endpoints& endpoints);

// Quotes of the usable sh, sz and bj statements in reply order; never fails.
std::vector<Quote> parse_sina_quotes(std::string_view reply, std::span<const ResolvedAsset> targets);

}  // namespace tw::market::quotes
