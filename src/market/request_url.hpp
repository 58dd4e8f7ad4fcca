#pragma once
// Request URLs of the market sources: an endpoint base and a path checked by the URL parser, then the query pairs
// appended in their fixed order with the form encoding.
#include <expected>
#include <string>
#include <string_view>

#include "net/form_urlencoded.hpp"

namespace tw::market {

// base + path + "?" + the encoded pairs, or the URL parser's error text when base + path is no absolute URL.
std::expected<std::string, std::string> build_request_url(std::string_view base, std::string_view path,
                                                          const net::FormPairs& pairs);

}  // namespace tw::market
