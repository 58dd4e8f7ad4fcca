/*
 * Reads single values out of a request's query: query_value splits it at '&', compares each name
 * as it was sent, and passes the first match's raw value to percent_decode.
 */
#include "fakes/url_query.hpp"

namespace tw::test {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int hi = 0, lo = 0;
        // Both digits must be valid, so a broken or cut-off escape such as "%zz" or "%4" stays as
        // it is.
        if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

std::string query_value(std::string_view query, std::string_view key) {
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        auto pair = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only the first '=' splits, so "a=b=c" gives "b=c" for a; a pair without '=' is skipped.
        if (auto eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == key)
            return percent_decode(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace tw::test
