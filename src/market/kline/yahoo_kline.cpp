// Yahoo Finance K-lines (us securities only): the chart reply, up to ten years of day, week or month bars.
#include <cstdint>
#include <limits>
#include <utility>

#include "market/kline/bar_sanitize.hpp"
#include "market/kline/kline_sources.hpp"
#include "market/quote_helpers.hpp"
#include "market/yahoo_symbol.hpp"
#include "net/senders.hpp"
#include "util/json_reader.hpp"

namespace tw::market {

namespace {

// Epoch seconds to milliseconds, saturating at the 64-bit limits.
std::int64_t seconds_to_ms(std::int64_t s) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // The limits are tested before multiplying because signed overflow is undefined. The largest
    // value multiplied is 9223372036854775, whose product 9223372036854775000 still fits.
    if (s > max / 1000) return max;
    if (s < min / 1000) return min;
    return s * 1000;
}

}  // namespace

std::expected<std::string, std::string> yahoo_kline_url(std::string_view host, std::string_view symbol,
                                                        KlinePeriod period) {
    // Week and Month have their own intervals; the other two periods, Intraday included, ask for
    // daily bars.
    const std::string interval = period == KlinePeriod::Week ? "1wk" : period == KlinePeriod::Month ? "1mo" : "1d";
    auto url = yahoo_chart_url(host, symbol, {{"range", "10y"}, {"interval", interval}, {"events", "div,splits"}});
    if (url) return std::move(*url);
    // Only an invalid base address passes on its detail message; any other kind of failure gives
    // the fixed text below.
    if (url.error().kind == YahooUrlError::Kind::InvalidBase)
        return std::unexpected("Yahoo K线地址无效: " + url.error().message);
    return std::unexpected("Yahoo K线地址无法追加symbol");
}

KlineResult parse_yahoo_klines(const Json& json, std::string_view symbol, const AssetKey& asset) {
    (void)asset;
    // The symbol is checked before any data is read, so a reply for another security cannot yield
    // bars. The result is a reference into json and is used only while json lives.
    auto checked = check_yahoo_chart_symbol(json, symbol);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const Json& result = **checked;

    const Json* timestamps = json_member(result, "timestamp");
    if (timestamps == nullptr || !timestamps->is_array()) return std::unexpected("Yahoo chart响应缺少timestamp");
    const Json* quote = json_member(result, "indicators");
    if (quote) quote = json_member(*quote, "quote");
    // The emptiness test must come before the first element is taken. Only that first quote object
    // is read.
    if (quote == nullptr || !quote->is_array() || quote->empty()) return std::unexpected("Yahoo chart响应缺少quote");
    const Json& q = (*quote)[0];

    // The reply is stored by column: one array for each field, with index i in all of them
    // describing the same bar. The order of names fixes the meaning of series[0] to series[4] in
    // the loop below, so the two must change together.
    const Json* series[5] = {};
    static constexpr const char* names[5] = {"open", "high", "low", "close", "volume"};
    for (int k = 0; k < 5; ++k) {
        series[k] = json_member(q, names[k]);
        if (series[k] == nullptr || !series[k]->is_array())
            return std::unexpected(std::string("Yahoo chart响应缺少") + names[k]);
    }
    const std::size_t n = timestamps->size();
    // The loop below indexes every column up to n without further checks, so unequal lengths are
    // refused as a whole. Cutting to the shortest would be no cure, since a gap could pair prices
    // with the wrong time.
    for (const Json* s : series) {
        if (s->size() != n) return std::unexpected("Yahoo chart响应K线数组长度不一致");
    }

    std::vector<KlineBar> bars;
    bars.reserve(n);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto seconds = util::json_int64((*timestamps)[i]);
        const auto open = json_f64((*series[0])[i]);
        const auto high = json_f64((*series[1])[i]);
        const auto low = json_f64((*series[2])[i]);
        const auto close = json_f64((*series[3])[i]);
        const auto volume = json_f64((*series[4])[i]);
        // One unreadable value, such as a null close, drops the whole bar. The index still
        // advances for all columns, so later bars stay aligned.
        if (!seconds || !open || !high || !low || !close || !volume) continue;
        // The volume is stored as it comes, which agrees with kline_volume asking for no
        // conversion in the us market. None of the columns read holds an amount, so it is 0.
        bars.push_back(KlineBar{
            .ts = seconds_to_ms(*seconds),
            .open = *open,
            .high = *high,
            .low = *low,
            .close = *close,
            .volume = *volume,
            .amount = 0,
        });
        ++taken;
    }
    // The count passed here covers only the accepted bars and equals bars.size(); the Tencent
    // parsers pass the number of received rows, skipped ones included.
    return finalize_klines(std::move(bars), taken, "Yahoo");
}

boost::asio::awaitable<KlineResult> fetch_yahoo_klines(net::HttpClient client, const net::Endpoints& hosts,
                                                       const ResolvedAsset& target, KlinePeriod period) {
    // A missing symbol or an unusable address ends the step before a request is sent. The symbol
    // is kept after the address is built because the parser compares the reply with it.
    auto symbol = provider_id(target.asset, Provider::Yahoo, IdPurpose::Kline);
    if (!symbol) co_return std::unexpected(std::move(symbol.error()));
    auto url = yahoo_kline_url(hosts.yahoo_query, *symbol, period);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto reply = co_await net::with_kline_timeout(std::move(client), std::move(*url), hosts.yahoo_site,
                                                  std::string(YAHOO_LABEL));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return parse_yahoo_klines(*reply, *symbol, target.asset);
}

}  // namespace tw::market
