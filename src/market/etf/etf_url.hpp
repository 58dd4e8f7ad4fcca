#pragma once
// Request URLs of the ETF sources: checked by the URL parser before they are sent.
#include <optional>
#include <string>

#include "market/records.hpp"

namespace tw::market::etf {

// SOURCE_UNAVAILABLE with the parser's message when `url` is not an absolute URL.
std::optional<MarketError> check_request_url(const std::string& url);

}  // namespace tw::market::etf
