// Tencent K-lines: the minute reply (cumulative volume and amount per minute of the latest session) and the fqkline
// reply (forward-adjusted day, week and month bars; hk and us replies may carry unadjusted arrays).
#include <algorithm>
#include <utility>

#include "market/date_helpers.hpp"
#include "market/kline/bar_sanitize.hpp"
#include "market/kline/kline_sources.hpp"
#include "market/quote_helpers.hpp"
#include "net/form_urlencoded.hpp"
#include "net/senders.hpp"

namespace tw::market {

std::string tencent_kline_url(std::string_view host, std::string_view tencent_id, KlinePeriod period) {
    std::string url(host);
    if (period == KlinePeriod::Intraday) {
        url += "/appstock/app/minute/query?code=";
        // Only the identifier is encoded; the commas that separate the parts of param in the other
        // branch are appended as they are.
        net::form_urlencode_append(url, tencent_id);
        return url;
    }
    url += "/appstock/app/fqkline/get?param=";
    net::form_urlencode_append(url, tencent_id);
    url += ',';
    url += kline_period_word(period);
    url += ",,,500,qfq";
    return url;
}

KlineResult parse_tencent_intraday(const Json& json, std::string_view tencent_id, const AssetKey& asset) {
    // Each step down runs only if the one before found its member, so one null test after the
    // chain covers a break at any level. The identifier is itself a key, so a reply for another
    // security fails here.
    const Json* node = json_member(json, "data");
    if (node) node = json_member(*node, tencent_id);
    if (node) node = json_member(*node, "data");
    if (node == nullptr) return std::unexpected("腾讯分时响应缺少股票数据");
    const Json* date = json_member(*node, "date");
    if (date == nullptr || !date->is_string()) return std::unexpected("腾讯分时响应缺少交易日期");
    const Json* rows = json_member(*node, "data");
    if (rows == nullptr || !rows->is_array()) return std::unexpected("腾讯分时响应缺少走势数据");

    const std::string& day = date->get_ref<const std::string&>();
    // Volume and amount in the rows are running totals of the session, while a bar needs the share
    // of its own minute. These two hold the totals of the last row that was accepted; they start
    // at 0, so the first bar takes its whole total.
    double prev_volume = 0;
    double prev_amount = 0;
    std::vector<KlineBar> bars;
    bars.reserve(rows->size());
    for (const Json& row : *rows) {
        if (!row.is_string()) continue;
        const auto fields = detail::split_whitespace(row.get_ref<const std::string&>());
        // The four fields are clock time, price, total volume and total amount; further fields are
        // ignored. The time has no date of its own and is joined with the session's day.
        if (fields.size() < 4) continue;
        const auto ts = parse_date_loose(day, fields[0]);
        const auto price = parse_numeric_text(fields[1]);
        const auto volume = parse_numeric_text(fields[2]);
        const auto amount = parse_numeric_text(fields[3]);
        // A skipped row leaves the previous totals as they were, so its trade is counted in the
        // next readable bar instead of being lost.
        if (!ts || !price || !volume || !amount) continue;
        // Totals of 100, 250 and 240 give volumes of 100, 150 and 0 before conversion: a falling
        // total is held at zero. The row has a single price, which fills all four price fields.
        bars.push_back(KlineBar{
            .ts = *ts,
            .open = *price,
            .high = *price,
            .low = *price,
            .close = *price,
            .volume = detail::kline_volume(asset, std::max(*volume - prev_volume, 0.0)),
            .amount = std::max(*amount - prev_amount, 0.0),
        });
        // The totals are stored as received, before kline_volume converts anything, so that the
        // next difference is taken in the same unit. After a fall the lower total becomes the new
        // base.
        prev_volume = *volume;
        prev_amount = *amount;
    }
    return finalize_klines(std::move(bars), rows->size(), "腾讯");
}

KlineResult parse_tencent_klines(const Json& json, std::string_view tencent_id, KlinePeriod period,
                                 const AssetKey& asset) {
    // Intraday has an empty period word, which would make the keys below "" and "qfq"; its reply
    // also has another shape, read by parse_tencent_intraday.
    if (period == KlinePeriod::Intraday) return std::unexpected("腾讯K线周期解析错误");
    const std::string word(kline_period_word(period));
    const Json* node = json_member(json, "data");
    if (node) node = json_member(*node, tencent_id);
    if (node == nullptr) return std::unexpected("腾讯K线响应缺少股票数据");

    const std::string qfq_key = "qfq" + word;
    const Json* rows = nullptr;
    // For hk and us the plain array, such as "day", is preferred and "qfqday" is the fallback. A
    // member that is present but not an array also leads to the fallback.
    if (asset.market == "hk" || asset.market == "us") {
        rows = json_member(*node, word);
        if (rows == nullptr || !rows->is_array()) rows = json_member(*node, qfq_key);
        if (rows == nullptr || !rows->is_array())
            return std::unexpected("腾讯K线响应缺少外盘数组" + word + "或兼容数组" + qfq_key);
    } else {
        // Other markets accept only the adjusted array. Falling back to the plain one would pass
        // unadjusted prices off as adjusted.
        rows = json_member(*node, qfq_key);
        if (rows == nullptr || !rows->is_array()) return std::unexpected("腾讯K线响应缺少前复权数组" + qfq_key);
    }

    std::vector<KlineBar> bars;
    bars.reserve(rows->size());
    for (const Json& row : *rows) {
        // Six elements cover the time, four prices and the volume. The amount at index 6 is
        // optional, so the reader below checks the index and ochlv_bar turns a missing amount into
        // 0.
        if (!row.is_array() || row.size() < 6) continue;
        const auto time = json_text(row[0]);
        if (!time) continue;
        const auto bar = detail::ochlv_bar(kline_timestamp(*time, asset.market), asset, [&](std::size_t i) {
            return i < row.size() ? json_f64(row[i]) : std::nullopt;
        });
        if (bar) bars.push_back(*bar);
    }
    return finalize_klines(std::move(bars), rows->size(), "腾讯");
}

boost::asio::awaitable<KlineResult> fetch_tencent_klines(net::HttpClient client, const net::Endpoints& hosts,
                                                         const ResolvedAsset& target, KlinePeriod period) {
    // The same identifier builds the address and later selects the security in the reply, so both
    // must come from this one value. The target is read again after the wait and must stay alive
    // until the step completes.
    auto id = provider_id(target.asset, Provider::Tencent, IdPurpose::Kline);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto reply =
        co_await net::with_kline_timeout(std::move(client), tencent_kline_url(hosts.tencent_kline, *id, period),
                                         hosts.tencent_stock_site, std::string(TENCENT_LABEL));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (period == KlinePeriod::Intraday) co_return parse_tencent_intraday(*reply, *id, target.asset);
    co_return parse_tencent_klines(*reply, *id, period, target.asset);
}

}  // namespace tw::market
