/*
 * Fetches a batch of quotes from Eastmoney in one request and matches the reply rows back to the
 * targets. fetch_eastmoney_quotes turns the targets into ids, builds the address, waits for the
 * reply and hands it to parse_eastmoney_quotes. The parser joins two fields of each row into a
 * secid and looks it up in an index of pointers into the targets, so these must stay in place
 * while it runs. Unknown or incomplete rows are skipped, and the call fails only when no row is
 * left.
 */
#include "market/quotes/eastmoney_quotes.hpp"

#include <boost/url/parse.hpp>

#include <cstdint>
#include <limits>
#include <utility>

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"
#include "net/form_urlencoded.hpp"
#include "net/senders.hpp"
#include "util/text.hpp"

namespace tw::market::quotes {

namespace {

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ',';
        out += id;
    }
    return out;
}

// f13 and f12: a string trimmed, a number in its decimal form; anything else gives nothing.
std::optional<std::string> id_part(const Json* value) {
    if (!value || !(value->is_string() || value->is_number())) return std::nullopt;
    return json_text(*value);
}

}  // namespace

std::expected<std::string, std::string> eastmoney_quote_url(std::string_view push_host,
                                                            const std::vector<std::string>& secids) {
    const std::string base = std::string(push_host) + std::string(kEastmoneyQuotePath);
    // The parse serves only as a check; the query is then added to the text in base.
    if (auto parsed = boost::urls::parse_uri(base); !parsed)
        return std::unexpected("东财行情地址无效: " + parsed.error().message());
    return net::with_query(
        base, {{"fltt", "2"}, {"invt", "2"}, {"secids", join(secids)}, {"fields", std::string(kEastmoneyQuoteFields)}});
}

asio::awaitable<QuotesResult> fetch_eastmoney_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                     const net::Endpoints& endpoints) {
    // An empty batch is a success without a request; sent on, it would ask for an empty secids
    // list.
    if (targets.empty()) co_return std::vector<Quote>{};
    // One target without an id fails the whole batch here, before anything is sent.
    auto ids = collect_provider_ids(targets, Provider::Eastmoney);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    auto url = eastmoney_quote_url(endpoints.eastmoney_push, *ids);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto reply =
        co_await net::with_quote_timeout(std::move(client), std::move(*url), endpoints.eastmoney_quote_site, "东财");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // targets lives in this coroutine's frame, so the pointers the parser keeps into it hold until
    // it returns.
    co_return parse_eastmoney_quotes(*reply, targets);
}

std::unordered_map<std::string, const ResolvedAsset*> eastmoney_targets_by_secid(
    std::span<const ResolvedAsset> targets) {
    std::unordered_map<std::string, const ResolvedAsset*> index;
    index.reserve(targets.size());
    for (const ResolvedAsset& target : targets) {
        auto id = provider_id(target.asset, Provider::Eastmoney, IdPurpose::Quote);
        // The stored pointer refers to an element of the caller's span, so the index must not
        // outlive that storage.
        if (id) index.insert_or_assign(std::move(*id), &target);
    }
    return index;
}

QuotesResult parse_eastmoney_quotes(const Json& reply, std::span<const ResolvedAsset> targets) {
    const Json* data = json_member(reply, "data");
    const Json* rows = data ? json_member(*data, "diff") : nullptr;
    // An empty row list counts as a failure, so a caller with other sources can tell it from an
    // answer.
    if (!rows || !rows->is_array() || rows->empty()) return std::unexpected("东财行情响应data/diff为空");
    const auto index = eastmoney_targets_by_secid(targets);

    std::vector<Quote> quotes;
    std::string secid;
    for (const Json& row : *rows) {
        auto market_id = id_part(json_member(row, "f13"));
        auto code = id_part(json_member(row, "f12"));
        if (!market_id || !code) continue;
        // Market id 1 and code 600000 give "1.600000". The buffer sits outside the loop so that
        // its storage is reused.
        secid.assign(*market_id).append(".").append(*code);
        const auto it = index.find(secid);
        if (it == index.end()) continue;
        const ResolvedAsset& target = *it->second;

        const auto price = json_f64(json_member(row, "f2"));
        const auto prev_close = json_f64(json_member(row, "f18"));
        // A suspended stock's row holds "-" for every traded value.
        const bool not_traded = has_not_traded(price, prev_close);
        const auto open = json_f64(json_member(row, "f17"));
        const auto high = json_f64(json_member(row, "f15"));
        const auto low = json_f64(json_member(row, "f16"));
        if (!not_traded) {
            // A traded row needs all five prices. Price 0 beside a positive previous close was
            // already taken as not traded, while an open, high or low of 0 passes and is made
            // missing further down.
            if (!price || !prev_close || !open || !high || !low) continue;
            if (*price < 0 || *prev_close <= 0 || *open < 0 || *high < 0 || *low < 0) continue;
        }
        // An absent volume or amount counts as 0 and keeps the row; a negative one drops it.
        const double volume = json_f64(json_member(row, "f5")).value_or(0);
        const double amount = json_f64(json_member(row, "f6")).value_or(0);
        if (volume < 0 || amount < 0) continue;

        Quote q;
        q.market = std::string(market_text(target.market));
        q.code = target.code;
        const Json* name = json_member(row, "f14");
        if (name && name->is_string() && !util::trim(name->get_ref<const std::string&>()).empty())
            q.name = name->get<std::string>();
        else
            q.name = target.code;
        // prev_close holds a value on both paths: has_not_traded requires one, and the traded path
        // has just checked it. It is set before the mark functions, which read it.
        q.prev_close = *prev_close;
        if (not_traded) {
            mark_not_traded(q);
        } else {
            q.price = *price;
            const DerivedChange derived = derived_change(*price, *prev_close);
            // The reply's own change figures win, and the derived ones fill in only where a field
            // is absent or unreadable.
            q.change_percent = json_f64(json_member(row, "f3")).value_or(derived.change_percent);
            q.change_amount = json_f64(json_member(row, "f4")).value_or(derived.change_amount);
            q.open = *open;
            q.high = *high;
            q.low = *low;
            mark_missing_day_values(q);
        }
        // For an A-share stock 35 lots are stored as 3500 shares; Hong Kong and US volumes stay as
        // sent.
        q.volume = volume_in_shares(target.asset, volume, target.market != Market::Hk && target.market != Market::Us);
        q.amount = amount;
        q.turnover_rate = json_f64(json_member(row, "f8"));
        // Without a positive timestamp quote_time keeps its default and the row is still used.
        if (auto t = positive_epoch_seconds(json_member(row, "f124"))) q.quote_time = epoch_seconds_text(*t);
        q.source = std::string(EASTMONEY_SOURCE_ID);
        quotes.push_back(std::move(q));
    }
    // Some matched rows are enough for success, so callers must compare against their targets to
    // find the gaps.
    if (quotes.empty()) return std::unexpected("东财行情响应未包含匹配且有效的请求证券");
    return quotes;
}

}  // namespace tw::market::quotes
