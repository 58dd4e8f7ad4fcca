/*
 * Turns a URL parse failure into a SOURCE_UNAVAILABLE error, so a fetcher can stop before sending
 * anything.
 */
#include "market/etf/etf_url.hpp"

#include <boost/url/parse.hpp>

namespace tw::market::etf {

std::optional<MarketError> check_request_url(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return MarketError::source_unavailable(parsed.error().message());
    return std::nullopt;
}

}  // namespace tw::market::etf
