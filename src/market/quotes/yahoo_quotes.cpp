/*
 * Requests one daily chart per US target, one after another in target order, and turns each reply
 * into a quote. The parser takes the current figures from the chart's meta and, where the daily
 * bars are usable, the open and a fallback previous close from them. A failed request or reply is
 * noted and the loop goes on, so the batch fails for that reason only when no quote came out. A
 * symbol or address that cannot be built ends the batch at once, dropping quotes already gathered.
 */
#include "market/quotes/yahoo_quotes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"
#include "market/yahoo_symbol.hpp"
#include "net/senders.hpp"
#include "util/text.hpp"

namespace tw::market::quotes {

namespace {

// One daily series of the chart's bars ("open", "close"), when it holds a value per timestamp.
const Json* bar_series(const Json& result, std::string_view kind) {
    const Json* timestamps = json_member(result, "timestamp");
    const Json* indicators = json_member(result, "indicators");
    const Json* quote = indicators ? json_member(*indicators, "quote") : nullptr;
    if (!timestamps || !timestamps->is_array() || !quote || !quote->is_array() || quote->empty()) return nullptr;
    const Json* series = json_member((*quote)[0], kind);
    // Callers count back from the end of the series, so one whose length differs from the
    // timestamps could not be matched to its sessions and is refused.
    if (!series || !series->is_array() || series->size() != timestamps->size()) return nullptr;
    return series;
}

// The index must lie inside the series. An unreadable, zero or negative value counts as absent,
// which sends the parser to its next source.
std::optional<double> positive_at(const Json& series, std::size_t i) {
    const auto value = json_f64(series[i]);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

// The close of the session before the last daily bar, when the chart's bars give one: meta.chartPreviousClose is
// the close before the chart's whole window, several sessions back for a five-day range.
std::optional<double> close_before_last_bar(const Json& result) {
    const Json* close = bar_series(result, "close");
    // Two bars are needed, and the test also keeps size() - 2 from wrapping around. Closes of 10,
    // 11 and 12 give 11.
    if (!close || close->size() < 2) return std::nullopt;
    return positive_at(*close, close->size() - 2);
}

// The open of the last daily bar, the quote's session: the chart's meta carries no regularMarketOpen.
std::optional<double> open_of_last_bar(const Json& result) {
    const Json* open = bar_series(result, "open");
    if (!open || open->empty()) return std::nullopt;
    return positive_at(*open, open->size() - 1);
}

}  // namespace

std::expected<Quote, std::string> parse_yahoo_quote(const Json& reply, std::string_view expected,
                                                    const ResolvedAsset& target) {
    auto result = check_yahoo_chart_symbol(reply, expected);
    if (!result) return std::unexpected(std::move(result.error()));
    const Json* meta = json_member(**result, "meta");
    if (!meta) return std::unexpected("Yahoo chart响应缺少meta");

    const auto price = json_f64(json_member(*meta, "regularMarketPrice"));
    if (!price) return std::unexpected("Yahoo quote缺少regularMarketPrice");

    // A present previousClose wins, whatever it holds.
    std::optional<double> prev_close;
    // Because presence decides, an unreadable or non-positive previousClose fails the quote below
    // instead of falling back. When it is absent, the bars are tried before chartPreviousClose.
    if (const Json* previous = json_member(*meta, "previousClose")) {
        prev_close = json_f64(*previous);
    } else {
        prev_close = close_before_last_bar(**result);
        if (!prev_close) prev_close = json_f64(json_member(*meta, "chartPreviousClose"));
    }
    if (!prev_close || *prev_close <= 0) return std::unexpected("Yahoo quote缺少有效previousClose");

    // The bar's open is positive or absent, so an open of 0 can reach day_value only through
    // regularMarketOpen.
    auto open_value = open_of_last_bar(**result);
    if (!open_value) open_value = json_f64(json_member(*meta, "regularMarketOpen"));
    // An absent day value takes its fallback; a 0 beside the positive previous close is missing (NaN), and a NaN
    // fails none of the range tests below.
    const auto day_value = [](std::optional<double> given, double fallback) {
        if (!given) return fallback;
        return *given == 0 ? std::numeric_limits<double>::quiet_NaN() : *given;
    };
    const double open = day_value(open_value, *price);
    // The range limits need a real number, so a missing open is replaced by the price there, while
    // the quote itself keeps the NaN.
    const double known_open = std::isnan(open) ? *price : open;
    // With price 12 and open 10, an absent high becomes 12 and an absent low becomes 10, so the
    // fallbacks pass the range test below.
    const double high = day_value(json_f64(json_member(*meta, "regularMarketDayHigh")), std::max(*price, known_open));
    const double low = day_value(json_f64(json_member(*meta, "regularMarketDayLow")), std::min(*price, known_open));
    const bool not_traded = has_not_traded(*price, *prev_close);
    // With price 12 and open 10, a given high of 11 is refused because it lies below the price. A
    // quote that counts as not traded skips these tests.
    if (!not_traded &&
        (*price < 0 || open < 0 || high < std::max(*price, known_open) || low > std::min(*price, known_open)))
        return std::unexpected("Yahoo quote返回非法OHLC");

    const auto volume = json_f64(json_member(*meta, "regularMarketVolume"));

    Quote q;
    q.market = "us";
    q.code = target.code;
    const Json* name = json_member(*meta, "longName");
    // shortName is consulted when longName is absent. A longName that is blank or not text leads
    // straight to the code. The is_string test must precede get_ref, which throws on another type.
    if (!name) name = json_member(*meta, "shortName");
    if (name && name->is_string() && !util::trim(name->get_ref<const std::string&>()).empty())
        q.name = name->get<std::string>();
    else
        q.name = target.code;
    q.price = *price;
    // The previous close was found positive above, so no guard against a zero base is needed here.
    const DerivedChange change = derived_change(*price, *prev_close);
    q.change_percent = change.change_percent;
    q.change_amount = change.change_amount;
    q.prev_close = *prev_close;
    q.open = open;
    q.high = high;
    q.low = low;
    // A missing or negative volume becomes 0. No amount is read from the reply, so that is 0 as
    // well.
    q.volume = volume && *volume >= 0 ? *volume : 0;
    q.amount = 0;
    if (not_traded) mark_not_traded(q);
    if (auto t = positive_epoch_seconds(json_member(*meta, "regularMarketTime"))) q.quote_time = epoch_seconds_text(*t);
    q.source = std::string(YAHOO_SOURCE_ID);
    return q;
}

asio::awaitable<QuotesResult> fetch_yahoo_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                 const net::Endpoints& endpoints) {
    // Checked before the first request, so a mixed batch fails as a whole without reaching the
    // network.
    if (std::any_of(targets.begin(), targets.end(), [](const ResolvedAsset& t) { return t.market != Market::Us; }))
        co_return std::unexpected("Yahoo行情仅支持美股");
    std::vector<Quote> quotes;
    std::string failures;
    for (const ResolvedAsset& target : targets) {
        auto symbol = provider_id(target.asset, Provider::Yahoo, IdPurpose::Quote);
        if (!symbol) co_return std::unexpected(std::move(symbol.error()));
        auto url = yahoo_chart_url(endpoints.yahoo_query, *symbol, {{"range", "5d"}, {"interval", "1d"}});
        if (!url) {
            if (url.error().kind == YahooUrlError::Kind::InvalidBase)
                co_return std::unexpected("Yahoo行情地址无效: " + url.error().message);
            co_return std::unexpected("Yahoo行情地址无法追加symbol");
        }
        // client is passed without a move because later rounds of the loop use it again.
        auto reply = co_await net::with_quote_timeout(client, std::move(*url), endpoints.yahoo_site, "Yahoo");
        std::expected<Quote, std::string> quote =
            reply ? parse_yahoo_quote(*reply, *symbol, target) : std::unexpected(std::move(reply.error()));
        if (quote) {
            quotes.push_back(std::move(*quote));
        } else {
            // Failures are joined as "ABC: reason; XYZ: reason". The text is reported only if no
            // target gave a quote.
            if (!failures.empty()) failures += "; ";
            failures += *symbol + ": " + quote.error();
        }
    }
    // An empty batch also ends with no quotes but is a success, hence the second test.
    if (quotes.empty() && !targets.empty()) co_return std::unexpected("Yahoo行情失败: " + failures);
    co_return quotes;
}

}  // namespace tw::market::quotes
