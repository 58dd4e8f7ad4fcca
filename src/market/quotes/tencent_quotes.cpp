/*
 * Fetches a batch of targets with one request and parses the "~"-separated statements of the
 * reply. The parser first builds a sorted lookup from statement ids to target positions, then for
 * each statement finds its target, checks that the code shown inside agrees, and fills a quote.
 * Market and code come from the target rather than the reply. Several figures have more than one
 * possible field, tried in a fixed order. An unusable statement is skipped, while a failure to
 * collect ids or to get the reply fails the batch.
 */
#include "market/quotes/tencent_quotes.hpp"

#include <algorithm>
#include <optional>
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
    // No checks are made here: the caller must ensure that the range lies inside the text and
    // holds digits. "2024" builds up as 2, 20, 202, 2024.
    std::uint32_t v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
    return v;
}

// YYYYMMDDHHMMSS, Beijing time.
std::optional<std::string> tencent_quote_time(std::string_view field) {
    const std::string_view t = util::trim(field);
    // Fourteen digits make the offsets below valid: 20240102093005 splits into 2024, 01, 02, 09,
    // 30 and 05.
    if (!util::is_digits_of_length(t, 14)) return std::nullopt;
    return format_quote_time(digits_at(t, 0, 4), digits_at(t, 4, 2), digits_at(t, 6, 2), digits_at(t, 8, 2),
                             digits_at(t, 10, 2), digits_at(t, 12, 2));
}

// The statement ids each target answers to, sorted for lookup; among equal ids the first target in target order
// comes first.
class TargetIds {
public:
    explicit TargetIds(std::span<const ResolvedAsset> targets) {
        // These reserves are needed for correctness. keys_ views strings held in owned_ and
        // quote_ids_, and a reallocation would move short strings, whose characters sit inside the
        // string object, leaving the views dangling. A US target adds two owned strings, hence the
        // factor 2.
        owned_.reserve(targets.size() * 2);
        quote_ids_.reserve(targets.size());
        keys_.reserve(targets.size() * 2);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const ResolvedAsset& t = targets[i];
            auto id = provider_id(t.asset, Provider::Tencent, IdPurpose::Quote);
            // A target without a quote id still gets an empty slot, so that quote_ids_ keeps the
            // same positions as targets.
            quote_ids_.push_back(id ? std::optional<std::string>(std::move(*id)) : std::nullopt);
            // A US target with code ABC is found under "usABC" and "r_usABC", even if it has no
            // quote id. Other targets are found under their quote id alone, and not at all without
            // one.
            if (t.market == Market::Us) {
                keys_.emplace_back(owned_.emplace_back("us" + t.code), i);
                keys_.emplace_back(owned_.emplace_back("r_us" + t.code), i);
            } else if (quote_ids_.back()) {
                keys_.emplace_back(*quote_ids_.back(), i);
            }
        }
        // Entries were added in target order and a stable sort keeps that order among equal ids,
        // so the lower_bound in find lands on the earliest target.
        std::stable_sort(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // The views in a copied keys_ would still point at the strings of the source object. Deleting
    // the copies also keeps the class from being moved implicitly.
    TargetIds(const TargetIds&) = delete;
    TargetIds& operator=(const TargetIds&) = delete;

    // The first target named by the statement id.
    std::optional<std::size_t> find(std::string_view id) const {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), id,
                                   [](const auto& entry, std::string_view key) { return entry.first < key; });
        // lower_bound gives the first entry not less than id, which can be a different id, so
        // equality is tested too.
        if (it == keys_.end() || it->first != id) return std::nullopt;
        return it->second;
    }
    // target must be a position in the span given to the constructor; there is no bounds check.
    const std::optional<std::string>& quote_id(std::size_t target) const { return quote_ids_[target]; }

private:
    std::vector<std::string> owned_;                     // reserved up front: the views below stay valid
    std::vector<std::optional<std::string>> quote_ids_;  // each target's Tencent quote id
    std::vector<std::pair<std::string_view, std::size_t>> keys_;
};

// Splits on sep into out, keeping empty fields; out's storage is reused between statements.
void split_into(std::string_view value, char sep, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = value.find(sep, start);
        // The last piece has no separator behind it. So "a~~b" gives "a", "" and "b", and an empty
        // value gives one empty field.
        if (end == std::string_view::npos) {
            out.push_back(value.substr(start));
            return;
        }
        out.push_back(value.substr(start, end - start));
        start = end + 1;
    }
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
    // No targets means no request, and counts as success.
    if (targets.empty()) co_return std::vector<Quote>{};
    auto ids = collect_provider_ids(targets, Provider::Tencent);
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    auto text = co_await net::with_text_quote_timeout(
        std::move(client), tencent_quote_url(endpoints.tencent_quote, *ids), endpoints.tencent_stock_site, "腾讯");
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return parse_tencent_quotes(*text, targets);
}

std::vector<Quote> parse_tencent_quotes(std::string_view reply, std::span<const ResolvedAsset> targets) {
    const TargetIds ids(targets);
    std::vector<Quote> quotes;
    std::vector<std::string_view> f;
    f.reserve(64);
    for (const Statement& st : read_statements(reply)) {
        if (st.name.size() < 2 || !st.name.starts_with("v_")) continue;
        const auto hit = ids.find(util::trim(st.name.substr(2)));
        if (!hit) continue;
        const ResolvedAsset& target = targets[*hit];
        const auto& target_quote_id = ids.quote_id(*hit);

        split_into(st.value, '~', f);
        // The required 35 fields cover the reads made without a size test, up to f[34]. Later
        // positions are each tested before use.
        if (f.size() < kTencentMinFields) continue;
        const std::string_view shown_code = util::trim(f[2]);
        // The statement's name and its content must agree: field 2 has to show the full quote id
        // for a US target and the bare code for the others.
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
        // Hong Kong and US statements with a negative price or without a positive previous close
        // are dropped. Other markets pass here, and a previous close of 0 or less then leaves
        // their derived change at 0.
        if (hk_or_us(target) && (*price < 0 || *prev_close <= 0 || *open < 0 || *high < 0 || *low < 0)) continue;

        // Field 35 is "price/volume/amount".
        std::optional<double> packed_volume;
        std::optional<double> packed_amount;
        if (f.size() > 35) {
            // "price/volume/amount": the second and third parts.
            const std::string_view packed = f[35];
            // "10.5/200/2100" yields the pieces "200" and "2100". Without a second slash the
            // volume piece runs to the end and the amount stays empty; without a first one both
            // stay empty.
            const std::size_t first = packed.find('/');
            if (first != std::string_view::npos) {
                const std::size_t second = packed.find('/', first + 1);
                packed_volume = numeric(packed.substr(
                    first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
                if (second != std::string_view::npos) {
                    const std::size_t third = packed.find('/', second + 1);
                    packed_amount = numeric(packed.substr(
                        second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
                }
            }
        }
        // Field 36 is preferred, then the packed volume, then field 6. Each is tried when the one
        // before gave no number, and 0 is used if all fail.
        std::optional<double> volume = f.size() > 36 ? numeric(f[36]) : std::nullopt;
        if (!volume) volume = packed_volume;
        if (!volume) volume = numeric(f[6]);

        double amount = 0;
        if (packed_amount) {
            amount = *packed_amount;
        } else if (f.size() > 37) {
            // Outside Hong Kong and the US this field is scaled by 10000, so 12.5 becomes 125000.
            // The packed amount above is taken unscaled, and an unreadable field leaves 0.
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
        // The change figures in the reply win; the derived ones step in per field when it holds no
        // readable number.
        q.change_amount = numeric(f[31]).value_or(derived.change_amount);
        q.change_percent = numeric(f[32]).value_or(derived.change_percent);
        q.prev_close = *prev_close;
        q.open = *open;
        q.high = *high;
        q.low = *low;
        q.volume = volume_in_shares(target.asset, volume.value_or(0), !hk_or_us(target));
        q.amount = amount;
        if (f.size() > 38) q.turnover_rate = numeric(f[38]);
        // Hong Kong replies leave field 38 at 0 and carry the turnover rate in field 59.
        if (target.market == Market::Hk && (!q.turnover_rate || *q.turnover_rate == 0) &&
            f.size() > kTencentHkTurnoverField)
            if (const auto rate = numeric(f[kTencentHkTurnoverField])) q.turnover_rate = rate;
        // These adjust the finished quote in place, so the price and day values must already be
        // set.
        if (has_not_traded(*price, *prev_close)) mark_not_traded(q);
        mark_missing_day_values(q);
        // f[30] lies within the required fields, so no size test is needed. An unreadable time
        // leaves the quote without one.
        q.quote_time = tencent_quote_time(f[30]);
        q.source = std::string(TENCENT_SOURCE_ID);
        quotes.push_back(std::move(q));
    }
    return quotes;
}

}  // namespace tw::market::quotes
