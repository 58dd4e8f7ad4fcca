// Eastmoney K-lines: the trends2 reply (one point a minute of the latest session) and the kline reply (day, week,
// month bars, forward-adjusted for A shares).
#include <utility>

#include "market/date_helpers.hpp"
#include "market/kline/bar_sanitize.hpp"
#include "market/kline/kline_sources.hpp"
#include "market/quote_helpers.hpp"
#include "net/form_urlencoded.hpp"
#include "net/senders.hpp"

namespace tw::market {

// The path is appended straight to host, so host must not end in a slash. Intraday returns early
// and carries neither klt nor fqt, so market matters only for the other periods. Any period
// besides Day and Week is requested as "103".
std::string eastmoney_kline_url(std::string_view host, std::string_view secid, KlinePeriod period, Market market) {
    std::string url(host);
    if (period == KlinePeriod::Intraday) {
        url += "/api/qt/stock/trends2/get?secid=";
        net::form_urlencode_append(url, secid);
        url +=
            "&fields1=f1,f2,f3,f4,f5,f6,f7,f8,f9,f10,f11,f12,f13&fields2=f51,f52,f53,f54,f55,f56,f57,f58&ndays=1&iscr="
            "0";
        return url;
    }
    const std::string_view klt = period == KlinePeriod::Day ? "101" : period == KlinePeriod::Week ? "102" : "103";
    const std::string_view fqt = is_a_share_market(market) ? "1" : "0";
    url += "/api/qt/stock/kline/get?secid=";
    net::form_urlencode_append(url, secid);
    url += "&klt=";
    url += klt;
    url += "&fqt=";
    url += fqt;
    url += "&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57,f58&end=20500101&lmt=500";
    return url;
}

KlineResult parse_eastmoney_klines(const Json& json, std::string_view key, const AssetKey& asset,
                                   std::string_view expected_secid) {
    const Json* data = json_member(json, "data");
    if (data == nullptr || !data->is_object()) return std::unexpected("东财K线响应缺少data");

    // For hk and us the reply has to name the security that was asked for: market "116" and code
    // "00700" are joined to "116.00700" and compared with the requested id. A-share replies are
    // not compared.
    if (asset.market == "hk" || asset.market == "us") {
        const Json* code_node = json_member(*data, "code");
        auto code = code_node ? json_text(*code_node) : std::nullopt;
        if (!code) return std::unexpected("东财K线响应缺少证券代码");
        const Json* market_node = json_member(*data, "market");
        auto market = market_node ? json_text(*market_node) : std::nullopt;
        if (!market) return std::unexpected("东财K线响应缺少市场代码");
        if (*market + "." + *code != expected_secid) return std::unexpected("东财K线响应证券身份不匹配");
    }

    const Json* rows = json_member(*data, key);
    if (rows == nullptr || !rows->is_array()) return std::unexpected("东财K线响应缺少" + std::string(key));

    std::vector<KlineBar> bars;
    bars.reserve(rows->size());
    for (const Json& row : *rows) {
        // Skipped rows still count, because rows->size() is passed on as raw. Of 10 rows, 2 may be
        // lost, since 8 meets the threshold of 8; losing a third fails the whole reply.
        if (!row.is_string()) continue;
        const auto fields = detail::split_on(row.get_ref<const std::string&>(), ',');
        // Must come before the lambda below, which indexes fields by position.
        if (fields.size() < 7) continue;
        const auto bar = detail::ochlv_bar(kline_timestamp(fields[0], asset.market), asset,
                                           [&](std::size_t i) { return parse_numeric_text(fields[i]); });
        if (bar) bars.push_back(*bar);
    }
    return finalize_klines(std::move(bars), rows->size(), "东财");
}

// hosts and target are references held across the wait, so the caller must keep both alive until
// the result arrives.
boost::asio::awaitable<KlineResult> fetch_eastmoney_klines(net::HttpClient client, const net::Endpoints& hosts,
                                                           const ResolvedAsset& target, KlinePeriod period) {
    auto secid = provider_id(target.asset, Provider::Eastmoney, IdPurpose::Kline);
    if (!secid) co_return std::unexpected(std::move(secid.error()));
    auto reply = co_await net::with_kline_timeout(
        std::move(client), eastmoney_kline_url(hosts.eastmoney_push_his, *secid, period, target.market),
        hosts.eastmoney_quote_site, std::string(EASTMONEY_LABEL));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // The key has to match the path chosen by eastmoney_kline_url for the same period: trends2
    // replies are read from "trends", the others from "klines". The secid that was sent is also
    // the one the reply is checked against.
    co_return parse_eastmoney_klines(*reply, period == KlinePeriod::Intraday ? "trends" : "klines", target.asset,
                                     *secid);
}

}  // namespace tw::market
