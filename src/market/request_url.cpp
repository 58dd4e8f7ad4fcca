/*
 * Joins base and path as plain text, so a caller must supply the slash between them, and has the
 * result checked before the query is added.
 */
#include "market/request_url.hpp"

#include <boost/url/parse.hpp>

namespace tw::market {

std::expected<std::string, std::string> build_request_url(std::string_view base, std::string_view path,
                                                          const net::FormPairs& pairs) {
    std::string url(base);
    url += path;
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return std::unexpected(parsed.error().message());
    return net::with_query(url, pairs);
}

}  // namespace tw::market
