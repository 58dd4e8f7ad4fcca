#pragma once
// The three K-line sources as steps of the chain: each builds its request, sends it under the K-line deadline and
// parses the reply. A failure is a text led by the source label.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "market/identity.hpp"
#include "market/kline/kline_parsers.hpp"
#include "market/kline/kline_period.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"

namespace tw::market {

inline constexpr std::string_view EASTMONEY_LABEL = "东财";
inline constexpr std::string_view TENCENT_LABEL = "腾讯";
inline constexpr std::string_view YAHOO_LABEL = "Yahoo";

// host + the trends2 path (intraday) or the kline path with klt and fqt for the market.
std::string eastmoney_kline_url(std::string_view host, std::string_view secid, KlinePeriod period, Market market);
// host + the minute path (intraday) or the fqkline path "param={id},{word},,,500,qfq".
std::string tencent_kline_url(std::string_view host, std::string_view tencent_id, KlinePeriod period);
// host + "/v8/finance/chart/{symbol}" with range 10y, the interval of the period and events "div,splits". Fails
// with "Yahoo K线地址无效: {}" or "Yahoo K线地址无法追加symbol".
std::expected<std::string, std::string> yahoo_kline_url(std::string_view host, std::string_view symbol,
                                                        KlinePeriod period);

// The hosts are read while the step runs; the caller keeps them alive until it completes.
boost::asio::awaitable<KlineResult> fetch_eastmoney_klines(net::HttpClient client, const net::Endpoints& hosts,
                                                           const ResolvedAsset& target, KlinePeriod period);
boost::asio::awaitable<KlineResult> fetch_tencent_klines(net::HttpClient client, const net::Endpoints& hosts,
                                                         const ResolvedAsset& target, KlinePeriod period);
boost::asio::awaitable<KlineResult> fetch_yahoo_klines(net::HttpClient client, const net::Endpoints& hosts,
                                                       const ResolvedAsset& target, KlinePeriod period);

}  // namespace tw::market
