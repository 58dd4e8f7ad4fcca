/*
 * Builds the chart address for one symbol and checks that a chart reply is about that symbol.
 * yahoo_chart_url parses the base, appends the symbol as one encoded path segment and adds the
 * query last. After the reply is parsed, check_yahoo_chart_symbol hands out its first result only
 * when the symbols match.
 */
#include "market/yahoo_symbol.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "market/quote_helpers.hpp"

namespace tw::market {

namespace {

bool in_path_segment_set(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"':
        case '#':
        case '<':
        case '>':
        case '?':
        case '`':
        case '{':
        case '}':
        case '/':
        case '%':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string yahoo_path_segment(std::string_view symbol) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // "0700.HK" keeps its dot, while ".." becomes "%2E%2E", so it cannot climb out of the chart
    // path.
    const bool only_dots = !symbol.empty() && symbol.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(symbol.size() * (only_dots ? 3 : 1));
    // The unsigned type matters: a negative char would give a negative index into hex. The percent
    // sign is encoded too, so "%2F" comes out as "%252F".
    for (unsigned char c : symbol) {
        if (in_path_segment_set(c) || only_dots) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::expected<std::string, YahooUrlError> yahoo_chart_url(std::string_view query_host, std::string_view symbol,
                                                          const net::FormPairs& query) {
    const std::string base = std::string(query_host) + std::string(kYahooChartPath);
    auto parsed = boost::urls::parse_uri(base);
    if (!parsed) return std::unexpected(YahooUrlError{YahooUrlError::Kind::InvalidBase, parsed.error().message()});
    boost::urls::url url(*parsed);
    // An address without an authority whose path is not absolute ("mailto:x") has no segments to extend.
    const std::string_view path = url.encoded_path();
    if (!url.has_authority() && !path.starts_with('/'))
        return std::unexpected(YahooUrlError{YahooUrlError::Kind::CannotAppend, {}});
    // A copy, since path views the buffer of url that set_encoded_path rewrites.
    std::string new_path(path);
    if (new_path != "/") new_path += '/';
    new_path += yahoo_path_segment(symbol);
    // Takes text that is already encoded, so the escapes made above are not encoded again.
    url.set_encoded_path(new_path);
    return net::with_query(url.buffer(), query);
}

std::expected<const Json*, std::string> check_yahoo_chart_symbol(const Json& reply, std::string_view expected) {
    const Json* chart = json_member(reply, "chart");
    // Each lookup runs only when the one before found something, so a missing chart, a missing
    // result and an empty list end in the same message.
    const Json* results = chart ? json_member(*chart, "result") : nullptr;
    if (!results || !results->is_array() || results->empty()) return std::unexpected("Yahoo chart响应缺少result");
    const Json& first = (*results)[0];
    const Json* meta = json_member(first, "meta");
    const Json* symbol = meta ? json_member(*meta, "symbol") : nullptr;
    if (!symbol || !symbol->is_string()) return std::unexpected("Yahoo chart响应缺少symbol");
    const std::string& actual = symbol->get_ref<const std::string&>();
    if (actual != expected)
        return std::unexpected("Yahoo chart响应证券身份不匹配: expected=" + std::string(expected) +
                               " actual=" + actual);
    return &first;
}

}  // namespace tw::market
