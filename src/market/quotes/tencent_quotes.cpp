#include "market/quotes/tencent_quotes.hpp"

#include <optional>
#include <unordered_map>
#include <utility>

#include "market/date_helpers.hpp"
#include "market/quote_helpers.hpp"
#include "net/senders.hpp"
#include "util/text.hpp"

namespace tw::market::quotes {

namespace {

std::optional<double> numeric(std::string_view field) { return parse_numeric_text(field); }

bool hk_or_us(const ResolvedAsset& t) { return t.market == Market::Hk || t.market == Market::Us; }

// Reads the digits of text[pos, pos + n).
std::uint32_t digits_at(std::string_view text, std::size_t pos, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
    return v;
}

// YYYYMMDDHHMMSS, Beijing time.
std::optional<std::string> tencent_quote_time(std::string_view field) {
    const std::string_view t = util::trim(field);
    if (!util::is_digits_of_length(t, 14)) return std::nullopt;
    return format_quote_time(digits_at(t, 0, 4), digits_at(t, 4, 2), digits_at(t, 6, 2), digits_at(t, 8, 2),
                             digits_at(t, 10, 2), digits_at(t, 12, 2));
}

struct TargetIds {
    std::unordered_map<std::string, std::size_t> by_statement_id;  // id after "v_" -> first target naming it
    std::vector<std::optional<std::string>> quote_ids;             // each target's Tencent quote id
};

TargetIds index_targets(std::span<const ResolvedAsset> targets) {
    TargetIds ids;
    ids.quote_ids.reserve(targets.size());
    ids.by_statement_id.reserve(targets.size() * 2);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const ResolvedAsset& t = targets[i];
        auto id = provider_id(t.asset, Provider::Tencent, IdPurpose::Quote);
        ids.quote_ids.push_back(id ? std::optional<std::string>(std::move(*id)) : std::nullopt);
        // emplace keeps the first target that names an id.
        if (t.market == Market::Us) {
            ids.by_statement_id.emplace("us" + t.code, i);
            ids.by_statement_id.emplace("r_us" + t.code, i);
        } else if (ids.quote_ids.back()) {
            ids.by_statement_id.emplace(*ids.quote_ids.back(), i);
        }
    }
    return ids;
}

}  // namespace

std::string tencent_quote_url(std::string_view quote_host, const std::vector<std::string>& ids) {
    std::string url(quote_host);
    url += "/q=";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) url += ',';
        url += ids[i];
    }
    return url;
}

asio::awaitable<QuotesResult> fetch_tencent_quotes(net::HttpClient client, std::vector<ResolvedAsset> targets,
                                                   const net::Endpoints& endpoints) {
    if (targets.empty()) co_return std::vector<Quote>{};
    auto ids = collect_provider_ids(targets, Provider::Tencent);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    auto text = co_await net::with_text_quote_timeout(std::move(client), tencent_quote_url(endpoints.tencent_quote, *ids),
                                                      endpoints.tencent_stock_site, "腾讯");
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return parse_tencent_quotes(*text, targets);
}

std::vector<Quote> parse_tencent_quotes(std::string_view reply, std::span<const ResolvedAsset> targets) {
    const TargetIds ids = index_targets(targets);
    std::vector<Quote> quotes;
    std::string key;
    for (const Statement& st : read_statements(reply)) {
        if (st.name.size() < 2 || !st.name.starts_with("v_")) continue;
        key.assign(util::trim(st.name.substr(2)));
        const auto hit = ids.by_statement_id.find(key);
        if (hit == ids.by_statement_id.end()) continue;
        const ResolvedAsset& target = targets[hit->second];
        const auto& target_quote_id = ids.quote_ids[hit->second];

        const auto f = split_fields(st.value, '~');
        if (f.size() < kTencentMinFields) continue;
        const std::string_view shown_code = util::trim(f[2]);
        if (target.market == Market::Us) {
            if (!target_quote_id || shown_code != *target_quote_id) continue;
        } else if (shown_code != target.code) {
            continue;
        }

        const auto price = numeric(f[3]);
        const auto prev_close = numeric(f[4]);
        const auto open = numeric(f[5]);
        const auto high = numeric(f[33]);
        const auto low = numeric(f[34]);
        if (!price || !prev_close || !open || !high || !low) continue;
        if (hk_or_us(target) && (*price < 0 || *prev_close <= 0 || *open < 0 || *high < 0 || *low < 0)) continue;

        // Field 35 is "price/volume/amount".
        std::optional<double> packed_volume;
        std::optional<double> packed_amount;
        if (f.size() > 35) {
            const auto parts = split_fields(f[35], '/');
            if (parts.size() > 1) packed_volume = numeric(parts[1]);
            if (parts.size() > 2) packed_amount = numeric(parts[2]);
        }
        std::optional<double> volume = f.size() > 36 ? numeric(f[36]) : std::nullopt;
        if (!volume) volume = packed_volume;
        if (!volume) volume = numeric(f[6]);

        double amount = 0;
        if (packed_amount) {
            amount = *packed_amount;
        } else if (f.size() > 37) {
            if (auto a = numeric(f[37])) amount = *a * (hk_or_us(target) ? 1 : 10000);
        }

        Quote q;
        q.market = std::string(market_text(target.market));
        q.code = target.code;
        const std::string_view name = util::trim(f[1]);
        q.name = name.empty() ? target.code : std::string(name);
        q.price = *price;
        const bool derivable = *prev_close > 0;
        const DerivedChange derived = derivable ? derived_change(*price, *prev_close) : DerivedChange{0, 0};
        q.change_amount = numeric(f[31]).value_or(derived.change_amount);
        q.change_percent = numeric(f[32]).value_or(derived.change_percent);
        q.prev_close = *prev_close;
        q.open = *open;
        q.high = *high;
        q.low = *low;
        q.volume = volume_in_shares(target.asset, volume.value_or(0), !hk_or_us(target));
        q.amount = amount;
        if (f.size() > 38) q.turnover_rate = numeric(f[38]);
        q.quote_time = tencent_quote_time(f[30]);
        q.source = std::string(TENCENT_SOURCE_ID);
        quotes.push_back(std::move(q));
    }
    return quotes;
}

}  // namespace tw::market::quotes
