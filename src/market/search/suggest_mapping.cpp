/*
 * Turns raw suggestion items into the records a client can use, dropping each item whose fields
 * don't agree with one another. For every item the market is found first, because the code's
 * format, the instrument type and the expected id prefix all depend on it; the normalised code
 * then feeds the later checks. Items that pass get provider ids, venue and currency according to
 * their market. Reply order is kept.
 */
#include "market/search/suggest_mapping.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/text.hpp"

namespace tw::market {
namespace {

using util::ascii_upper;

// Shared by market_of and checked_quote_id, so that both accept the same US prefixes.
bool is_us_prefix(std::string_view p) { return p == "105" || p == "106" || p == "107"; }

std::optional<Market> market_of(const SuggestItem& item) {
    // The type name is tested before the prefix because Beijing items carry prefix "0" as well;
    // tested later, they would be taken for Shenzhen.
    if (item.security_type_name && item.security_type_name->find("北") != std::string::npos) return Market::Bj;
    if (!item.quote_id) return std::nullopt;
    const std::size_t dot = item.quote_id->find('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string_view prefix = std::string_view(*item.quote_id).substr(0, dot);
    if (prefix == "1") return Market::Sh;
    if (prefix == "0") return Market::Sz;
    if (prefix == "116") return Market::Hk;
    if (is_us_prefix(prefix)) return Market::Us;
    return std::nullopt;
}

// Brings a code into the one form its market uses, or gives nothing when it can't be such a code.
// The later steps compare and build ids from this form, not from the raw text.
std::optional<std::string> normalize_code(std::string_view raw, Market market) {
    const std::string_view code = util::trim(raw);
    switch (market) {
        case Market::Sh:
        case Market::Sz:
        case Market::Bj:
            if (!util::is_digits_of_length(code, 6)) return std::nullopt;
            return std::string(code);
        case Market::Hk: {
            // The length test must precede the padding: 5 - code.size() is unsigned and would wrap
            // for a longer code. "700" becomes "00700".
            if (code.size() > 5) return std::nullopt;
            if (!std::all_of(code.begin(), code.end(), util::is_ascii_digit)) return std::nullopt;
            return std::string(5 - code.size(), '0') + std::string(code);
        }
        case Market::Us: {
            if (code.empty() || code.size() > 20) return std::nullopt;
            std::string upper = ascii_upper(code);
            // Dots and hyphens are allowed for share classes, so "brk.b" becomes "BRK.B"; a space
            // or any other sign rejects the code.
            for (char c : upper) {
                const bool ok = (c >= 'A' && c <= 'Z') || util::is_ascii_digit(c) || c == '.' || c == '-';
                if (!ok) return std::nullopt;
            }
            return upper;
        }
    }
    return std::nullopt;
}

// The classification must agree with the market found from the quote id; a contradiction or an
// unknown class gives nothing, and the caller then drops the item.
std::optional<std::string> instrument_type(const SuggestItem& item, Market market, std::string_view code) {
    if (!item.classify) return std::nullopt;
    const std::string& c = *item.classify;
    if (c == "AStock") {
        if (!is_a_share_market(market)) return std::nullopt;
        return "stock";
    }
    if (c == "Fund") {
        if (market != Market::Sh && market != Market::Sz) return std::nullopt;
        // Of the funds, only those with an ETF code are kept; the rest are dropped rather than
        // shown as stocks.
        if (!is_etf_code(code)) return std::nullopt;
        return "etf";
    }
    if (c == "HK") {
        if (market != Market::Hk) return std::nullopt;
        // Both values must match for an ETF; one alone leaves the item a stock.
        return item.security_type == "6" && item.type_us == "1" ? "etf" : "stock";
    }
    if (c == "UsStock") {
        if (market != Market::Us) return std::nullopt;
        return item.type_us == "5" ? "etf" : "stock";
    }
    return std::nullopt;
}

// The trimmed QuoteID when its prefix fits the market and its suffix names the code (letters compared without
// regard to case).
std::optional<std::string> checked_quote_id(const SuggestItem& item, Market market, std::string_view code) {
    if (!item.quote_id) return std::nullopt;
    const std::string_view id = util::trim(*item.quote_id);
    const std::size_t dot = id.find('.');
    if (id.empty() || dot == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = id.substr(0, dot);
    // Everything after the first dot is the suffix, so a US code may contain a dot itself:
    // "106.BRK.B" splits into "106" and "BRK.B".
    const std::string_view suffix = id.substr(dot + 1);
    bool prefix_ok = false;
    switch (market) {
        case Market::Sh:
            prefix_ok = prefix == "1";
            break;
        // Beijing shares the prefix "0" with Shenzhen, so the id alone can't tell the two apart.
        case Market::Sz:
        case Market::Bj:
            prefix_ok = prefix == "0";
            break;
        case Market::Hk:
            prefix_ok = prefix == "116";
            break;
        case Market::Us:
            prefix_ok = is_us_prefix(prefix);
            break;
    }
    // The suffix is compared with the normalised code: for Hong Kong, "116.00700" fits the code
    // "00700" while "116.700" does not. The id is returned in its own letter case.
    if (!prefix_ok || !util::iequals(suffix, code)) return std::nullopt;
    return std::string(id);
}

}  // namespace

// Builds the quote and kline ids of a US security from its exchange name. Code "SPY" on "AMEX"
// gives "SPY.AM" and "usSPY.AM"; a missing, blank or unlisted exchange gives nothing.
std::optional<TencentProviderIds> tencent_us_ids_from_exchange(const SuggestItem& item, std::string_view code) {
    if (!item.jys) return std::nullopt;
    const std::string_view trimmed = util::trim(*item.jys);
    if (trimmed.empty()) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSuffixes = {{
        {"AMEX", ".AM"},
        {"NYSEARCA", ".AM"},
        {"NYSE ARCA", ".AM"},
        {"NYSE", ".N"},
        {"NASDAQ", ".OQ"},
        {"NASDAQGS", ".OQ"},
        {"NASDAQGM", ".OQ"},
        {"NASDAQCM", ".OQ"},
    }};
    // Names are compared whole after upper-casing, so "NYSE ARCA" can't be taken for "NYSE" and
    // the order of the table doesn't matter.
    const std::string exchange = ascii_upper(trimmed);
    for (const auto& [name, suffix] : kSuffixes) {
        if (name != exchange) continue;
        std::string quote = std::string(code) + std::string(suffix);
        std::string kline = "us" + quote;
        return TencentProviderIds{std::move(quote), std::move(kline)};
    }
    return std::nullopt;
}

std::vector<SearchSuggestion> map_suggest_items(std::vector<SuggestItem> items, std::uint32_t limit,
                                                const std::optional<std::vector<std::string>>& markets) {
    std::vector<SearchSuggestion> out;
    out.reserve(std::min<std::size_t>(items.size(), limit));
    const bool filtered = markets && !markets->empty();
    for (SuggestItem& item : items) {
        // The limit counts accepted suggestions, not items read, so dropped items don't use it up.
        if (out.size() >= limit) break;
        const auto market = market_of(item);
        if (!market) continue;
        const std::string_view mtext = market_text(*market);
        // The filter compares exactly with the market's own text; an entry in another letter case
        // or with spaces matches nothing.
        if (filtered && std::find(markets->begin(), markets->end(), mtext) == markets->end()) continue;
        auto code = normalize_code(item.code, *market);
        if (!code) continue;
        auto type = instrument_type(item, *market, *code);
        if (!type) continue;
        auto eastmoney = checked_quote_id(item, *market, *code);
        if (!eastmoney) continue;

        ProviderIds ids;
        ids.eastmoney = std::move(*eastmoney);
        std::optional<std::string> venue;
        std::string currency;
        switch (*market) {
            case Market::Sh:
            case Market::Sz:
            case Market::Bj: {
                std::string id = std::string(mtext) + *code;
                // Quote and kline use the same id here; it is copied into both before the next
                // line moves it away.
                ids.tencent = TencentProviderIds{id, id};
                ids.sina = std::move(id);
                currency = "CNY";
                break;
            }
            case Market::Hk: {
                std::string id = "hk" + *code;
                ids.tencent = TencentProviderIds{id, id};
                // Sina needs its own prefix: code "00700" gives "rt_hk00700" here and "hk00700"
                // for Tencent.
                ids.sina = "rt_hk" + *code;
                venue = "HK";
                currency = "HKD";
                break;
            }
            case Market::Us: {
                // Only ETFs get Tencent ids from the exchange name. A US stock keeps its
                // suggestion but leaves this id unset.
                if (*type == "etf") ids.tencent = tencent_us_ids_from_exchange(item, *code);
                ids.sina = "gb_" + util::ascii_lower(*code);
                if (item.jys) {
                    const std::string_view j = util::trim(*item.jys);
                    // A blank exchange leaves the venue absent instead of storing an empty text;
                    // the item is still kept.
                    if (!j.empty()) venue = ascii_upper(j);
                }
                currency = "USD";
                break;
            }
        }

        SearchSuggestion s;
        // The code is copied here and moved into symbol below, so this order must stay. Name and
        // pinyin are moved out of the item, which the function owns through its by-value
        // parameter.
        s.code = *code;
        s.name = std::move(item.name);
        s.market = std::string(mtext);
        s.symbol = std::move(*code);
        s.instrument_type = std::move(*type);
        s.venue = std::move(venue);
        s.currency = std::move(currency);
        s.provider_ids = std::move(ids);
        s.pinyin = std::move(item.pinyin);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace tw::market
