/*
 * Brings an ETF identity into one canonical spelling, then checks that its market, currency,
 * symbol and provider ids agree. Normalisation has to come first, because the later comparisons
 * are exact and case-sensitive. The provider ids are not looked up: the expected ones are built
 * from market and symbol and compared with those supplied. The first rule broken ends the check
 * with its own message.
 */
#include "market/etf/etf_validation.hpp"

#include <string>
#include <string_view>

#include "util/text.hpp"

namespace tw::market {

namespace {

std::string trimmed(std::string_view s) { return std::string(util::trim(s)); }

using util::ascii_upper;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

MarketError refuse(std::string message) { return MarketError::source_unavailable(std::move(message)); }

// Accepts 1 to 20 characters, a letter first, then letters, digits, "-" or ".", so "BRK.B" passes
// and "1ABC" does not.
bool us_symbol_ok(std::string_view s) {
    if (s.empty() || s.size() > 20 || !ascii_letter(s.front())) return false;
    for (char c : s)
        if (!ascii_letter(c) && !util::is_ascii_digit(c) && c != '-' && c != '.') return false;
    return true;
}

// eastmoney, tencent and sina ids as the code implies them on sh, sz and hk.
bool prefixed_ids_match(const ProviderIds& ids, const std::string& eastmoney, const std::string& tencent,
                        const std::string& sina) {
    // The eastmoney id is required, while absent tencent and sina ids pass; when tencent is
    // present, its quote and kline must both equal the same text.
    if (ids.eastmoney != eastmoney) return false;
    if (ids.tencent && (ids.tencent->quote != tencent || ids.tencent->kline != tencent)) return false;
    if (ids.sina && *ids.sina != sina) return false;
    return true;
}

// For the symbol SPY, a matching set is eastmoney "107.SPY", tencent quote "SPY.AM" with kline
// "usSPY.AM", and sina "gb_spy".
bool us_ids_match(const ProviderIds& ids, const std::string& symbol) {
    // Splitting at the first dot keeps dots that belong to the symbol: "106.BRK.B" gives "106" and
    // "BRK.B".
    const std::size_t dot = ids.eastmoney.find('.');
    if (dot == std::string::npos) return false;
    const std::string_view prefix = std::string_view(ids.eastmoney).substr(0, dot);
    if (prefix != "105" && prefix != "106" && prefix != "107") return false;
    if (std::string_view(ids.eastmoney).substr(dot + 1) != symbol) return false;
    if (ids.tencent) {
        const std::string& quote = ids.tencent->quote;
        if (!quote.starts_with(symbol)) return false;
        const std::string_view rest = std::string_view(quote).substr(symbol.size());
        if (rest != ".N" && rest != ".AM" && rest != ".OQ") return false;
        if (ids.tencent->kline != "us" + quote) return false;
    }
    if (ids.sina && *ids.sina != "gb_" + util::ascii_lower(symbol)) return false;
    return true;
}

}  // namespace

std::expected<AssetKey, MarketError> validate_etf_asset(AssetKey asset) {
    asset.market = util::ascii_lower(util::trim(asset.market));
    asset.symbol = ascii_upper(util::trim(asset.symbol));
    asset.instrument_type = util::ascii_lower(util::trim(asset.instrument_type));
    asset.currency = ascii_upper(util::trim(asset.currency));
    if (asset.venue) {
        const std::string_view venue = util::trim(*asset.venue);
        // A blank venue becomes an absent one, so both spellings yield the same key.
        if (venue.empty()) {
            asset.venue.reset();
        } else {
            asset.venue = ascii_upper(venue);
        }
    }
    ProviderIds& ids = asset.provider_ids;
    ids.eastmoney = trimmed(ids.eastmoney);
    if (ids.tencent) {
        ids.tencent->quote = trimmed(ids.tencent->quote);
        ids.tencent->kline = trimmed(ids.tencent->kline);
        // Blank tencent ids are refused, whereas a blank sina id below is dropped and then skips
        // its match check.
        if (ids.tencent->quote.empty() || ids.tencent->kline.empty())
            return std::unexpected(refuse("ETF腾讯证券标识不能为空"));
    }
    if (ids.sina) {
        ids.sina = trimmed(*ids.sina);
        if (ids.sina->empty()) ids.sina.reset();
    }

    if (asset.instrument_type != "etf") return std::unexpected(refuse("ETF深层数据拒绝非ETF证券"));
    const std::string& m = asset.market;
    if (m != "sh" && m != "sz" && m != "hk" && m != "us") return std::unexpected(refuse("ETF深层数据不支持该市场"));
    // CNY is reached only for sh and sz, since the line above has already refused other markets.
    const std::string expected_currency = m == "hk" ? "HKD" : m == "us" ? "USD" : "CNY";
    if (asset.currency != expected_currency) return std::unexpected(refuse(m + " ETF币种必须为" + expected_currency));

    const std::string& s = asset.symbol;
    if (m == "sh" || m == "sz") {
        if (!util::is_digits_of_length(s, 6)) return std::unexpected(refuse("A股ETF代码必须为6位数字"));
        // With sh and 510300 this gives "1.510300", and tencent and sina must both read
        // "sh510300"; the same digits on sz would need "0.510300" and "sz510300".
        const std::string eastmoney = (m == "sh" ? "1." : "0.") + s;
        if (!prefixed_ids_match(ids, eastmoney, m + s, m + s))
            return std::unexpected(refuse("A股ETF公开源证券标识不匹配"));
    } else if (m == "hk") {
        if (!util::is_digits_of_length(s, 5)) return std::unexpected(refuse("港股ETF代码必须为5位数字"));
        // For 02800 the expected ids are "116.02800", "hk02800" and "rt_hk02800".
        if (!prefixed_ids_match(ids, "116." + s, "hk" + s, "rt_hk" + s))
            return std::unexpected(refuse("港股ETF公开源证券标识不匹配"));
    } else {
        if (!us_symbol_ok(s)) return std::unexpected(refuse("美股ETF代码格式无效"));
        if (!us_ids_match(ids, s)) return std::unexpected(refuse("美股ETF公开源证券标识不匹配"));
    }
    return asset;
}

}  // namespace tw::market
