#pragma once
// The K-line chain: Eastmoney, then Tencent, then Yahoo for us securities only; the first source with usable bars
// wins. Failures are joined into one text naming each source.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "market/identity.hpp"
#include "market/kline/kline_parsers.hpp"
#include "market/kline/kline_period.hpp"
#include "net/endpoints.hpp"
#include "net/http_client.hpp"

namespace tw::market {

inline constexpr std::string_view KLINE_TARGET = "market::kline";

// period_text is the command's period argument as given; it only appears in diagnostic events. The hosts must
// outlive the call.
boost::asio::awaitable<KlineResult> load_kline_with_fallback(net::HttpClient client, ResolvedAsset target,
                                                             KlinePeriod period, std::string period_text,
                                                             const net::Endpoints& hosts);

}  // namespace tw::market
