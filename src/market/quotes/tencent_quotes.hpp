#pragma once
// Tencent's text quote API: one request for the batch, "~"-separated statements in the reply.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/quotes/quote_source.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"

namespace tw::market::quotes {

// Fields a statement must have (positions 0 to 34).
inline constexpr std::size_t kTencentMinFields = 35;
// Where a Hong Kong statement carries its turnover rate (its field 38 is 0).
inline constexpr std::size_t kTencentHkTurnoverField = 59;

// host + "/q=" + the ids joined by ",", unencoded.
std::string tencent_quote_url(std::string_view quote_host, const std::vector<std::string>& ids);

asio::awaitable<QuotesResult> fetch_tencent_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                   const net::Endpoints& endpoints);

// Quotes of the usable statements in reply order; never fails.
std::vector<Quote> parse_tencent_quotes(std::string_view reply, std::span<const ResolvedAsset> targets);

}  // namespace tw::market::quotes
