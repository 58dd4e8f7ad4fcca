#pragma once
// Yahoo Finance's chart API: US securities only, one request per symbol, asked one after another.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "market/quotes/quote_source.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tw::market::quotes {

asio::awaitable<QuotesResult> fetch_yahoo_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                 const net::Endpoints& endpoints);

// The quote of one chart reply whose symbol is expected.
std::expected<Quote, std::string> parse_yahoo_quote(const Json& reply, std::string_view expected,
                                                    const ResolvedAsset& target);

}  // namespace tw::market::quotes
