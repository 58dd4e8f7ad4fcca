#pragma once
// What the Yahoo quote and K-line requests share: the chart address of one symbol and the identity check on a chart
// reply.
#include <expected>
#include <string>
#include <string_view>

#include "net/form_urlencoded.hpp"
#include "util/json.hpp"

namespace tw::market {

// The chart API path under the Yahoo query host.
inline constexpr std::string_view kYahooChartPath = "/v8/finance/chart";

// A symbol as one path segment: the path-segment percent-encode set (controls, space, "\"#<>?`{}/%" and non-ASCII
// bytes), and "%2E" for every dot of a segment made only of dots, which would otherwise read as "." or "..".
std::string yahoo_path_segment(std::string_view symbol);

struct YahooUrlError {
    enum class Kind {
        InvalidBase,   // the chart base address does not parse; message is the parser's text
        CannotAppend,  // the base address takes no path segments
    };
    Kind kind;
    std::string message;
};

// query_host + "/v8/finance/chart" + "/" + the encoded symbol, then the form-urlencoded query pairs in order.
std::expected<std::string, YahooUrlError> yahoo_chart_url(std::string_view query_host, std::string_view symbol,
                                                          const net::FormPairs& query);

// chart.result[0] of a chart reply whose meta.symbol equals expected (exact, case-sensitive), or
// "Yahoo chart响应缺少result", "Yahoo chart响应缺少symbol", "Yahoo chart响应证券身份不匹配: expected={} actual={}".
// The pointer is into reply.
std::expected<const Json*, std::string> check_yahoo_chart_symbol(const Json& reply, std::string_view expected);

}  // namespace tw::market
