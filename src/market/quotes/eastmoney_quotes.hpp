#pragma once
// Eastmoney's list-quote API: the whole batch, of any markets, in one request.
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "market/quotes/quote_source.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tw::market::quotes {

inline constexpr std::string_view kEastmoneyQuotePath = "/api/qt/ulist.np/get";
inline constexpr std::string_view kEastmoneyQuoteFields = "f2,f3,f4,f5,f6,f8,f12,f13,f14,f15,f16,f17,f18,f124";

// The request address for the batch, or "东财行情地址无效: {}" when the push2 base does not parse.
std::expected<std::string, std::string> eastmoney_quote_url(std::string_view push_host,
                                                            const std::vector<std::string>& secids);

asio::awaitable<QuotesResult> fetch_eastmoney_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                     const net::Endpoints& endpoints);

// Quotes of the rows whose secid is a target's, in reply order.
QuotesResult parse_eastmoney_quotes(const Json& reply, std::span<const ResolvedAsset> targets);

// secid -> target; targets without an Eastmoney id are left out, a later target replaces an earlier one.
std::unordered_map<std::string, const ResolvedAsset*> eastmoney_targets_by_secid(
    std::span<const ResolvedAsset> targets);

}  // namespace tw::market::quotes
