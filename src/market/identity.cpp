/*
 * Turns loose quote texts, code-and-market pairs and structured keys into ResolvedAsset values,
 * and finds the id under which a source knows an asset. Plain A-share input ends in
 * resolve_a_share, which builds the ids itself. A caller's AssetKey goes through
 * validate_asset_key instead, which changes nothing and accepts only ids that agree with the
 * market and symbol. provider_id later reads an id back from a key, deriving it where it can when
 * none was given. The JSON readers check only the shape of a record, so a key that was just read
 * still needs validate_asset_key. No state is kept between calls.
 */
#include "market/identity.hpp"

#include <algorithm>
#include <utility>
#include <unordered_set>

#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace tw::market {
namespace {

using util::ascii_lower;
using util::is_digits_of_length;
using util::trim;

std::string cat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b);
    return out;
}

// 1 to 20 bytes, each an upper-case ASCII letter, a digit, "." or "-".
bool is_us_symbol(std::string_view s) {
    if (s.empty() || s.size() > 20) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return util::is_ascii_upper(c) || util::is_ascii_digit(c) || c == '.' || c == '-';
    });
}

bool is_hk_key(const AssetKey& asset) { return asset.market == "hk" && is_digits_of_length(asset.symbol, 5); }

bool is_instrument_type(std::string_view t) { return t == "stock" || t == "etf"; }

// The eastmoney id of a US asset: "105.", "106." or "107." followed by the symbol.
bool is_us_eastmoney_id(std::string_view id, std::string_view symbol) {
    // The length test keeps id[3] in range. Only the first dot has to sit at index 3, because a
    // symbol may hold dots of its own: "106.BRK.B" matches the symbol "BRK.B".
    if (id.size() < 4 || id[3] != '.') return false;
    if (id.find('.') != 3) return false;
    const std::string_view prefix = id.substr(0, 3);
    if (prefix != "105" && prefix != "106" && prefix != "107") return false;
    return id.substr(4) == symbol;
}

bool is_us_tencent_quote_id(std::string_view id, std::string_view symbol) {
    // Besides rejecting foreign ids, this test guarantees that substr below starts within id. For
    // the symbol "AAPL", "AAPL.OQ" leaves ".OQ" and passes, while a bare "AAPL" leaves an empty
    // suffix and fails.
    if (!id.starts_with(symbol)) return false;
    const std::string_view suffix = id.substr(symbol.size());
    return suffix == ".N" || suffix == ".OQ" || suffix == ".AM";
}

// The eastmoney id is required, whereas tencent and sina are checked only when present. An id that
// is present but blank fails, since no expected id is empty. Trimming serves the comparison alone:
// the stored ids keep their blanks, and provider_id trims them again on use.
bool provider_ids_consistent(const ProviderIds& ids, Market market, std::string_view symbol) {
    const std::string_view eastmoney = trim(ids.eastmoney);
    switch (market) {
        case Market::Sh:
        case Market::Sz:
        case Market::Bj: {
            // Only sh gets "1."; sz and bj share "0.". So 600000 in sh needs "1.600000", and
            // 000001 in sz needs "0.000001".
            const std::string expected_em = cat(market == Market::Sh ? "1." : "0.", symbol);
            const std::string own = cat(market_text(market), symbol);
            if (eastmoney != expected_em) return false;
            if (ids.tencent && (trim(ids.tencent->quote) != own || trim(ids.tencent->kline) != own)) return false;
            if (ids.sina && trim(*ids.sina) != own) return false;
            return true;
        }
        case Market::Hk: {
            if (eastmoney != cat("116.", symbol)) return false;
            const std::string tencent = cat("hk", symbol);
            if (ids.tencent && (trim(ids.tencent->quote) != tencent || trim(ids.tencent->kline) != tencent))
                return false;
            if (ids.sina && trim(*ids.sina) != cat("rt_hk", symbol)) return false;
            return true;
        }
        case Market::Us: {
            if (!is_us_eastmoney_id(eastmoney, symbol)) return false;
            if (ids.tencent) {
                const std::string_view quote = trim(ids.tencent->quote);
                if (!is_us_tencent_quote_id(quote, symbol)) return false;
                // The kline id is built on the whole quote id, suffix included: the quote
                // "AAPL.OQ" requires the kline id "usAAPL.OQ".
                if (trim(ids.tencent->kline) != cat("us", quote)) return false;
            }
            // This is the one US id in lower case: the symbol "BRK.B" needs "gb_brk.b".
            if (ids.sina && trim(*ids.sina) != cat("gb_", ascii_lower(symbol))) return false;
            return true;
        }
    }
    return false;
}

bool symbol_fits(Market market, std::string_view symbol) {
    switch (market) {
        case Market::Sh:
        case Market::Sz:
        case Market::Bj:
            return is_digits_of_length(symbol, 6);
        case Market::Hk:
            return is_digits_of_length(symbol, 5);
        case Market::Us:
            return is_us_symbol(symbol);
    }
    return false;
}

std::string_view currency_of(Market market) {
    switch (market) {
        case Market::Sh:
        case Market::Sz:
        case Market::Bj:
            return "CNY";
        case Market::Hk:
            return "HKD";
        case Market::Us:
            return "USD";
    }
    return "";
}

// The explicit id, trimmed, when present and not empty.
std::optional<std::string> explicit_id(const std::optional<std::string>& id) {
    // The result owns its text because provider_id also passes plain strings. Those are wrapped in
    // a temporary optional that is gone once the call's statement ends, so a returned view would
    // dangle.
    if (!id) return std::nullopt;
    const std::string_view t = trim(*id);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// parse_quote_code drops these characters wherever they stand, not just between code and market,
// so "600-000" reads the same as "600000".
bool is_quote_separator(char c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case ' ':
        case '-':
        case '.':
        case ':':
        case '_':
            return true;
        default:
            return false;
    }
}

std::optional<Market> a_share_market_prefix(std::string_view s) {
    if (s == "sh") return Market::Sh;
    if (s == "sz") return Market::Sz;
    if (s == "bj") return Market::Bj;
    return std::nullopt;
}

// Needs a non-empty code, as code[0] is read unchecked. The "920" test must come before the test
// for '9', or 920xxx codes would land in Sh. By these rules 430047 gives Bj, 900901 gives Sh, and
// 300750 falls through to Sz. Letters also give Sz, so the caller has to check for digits.
Market infer_market(std::string_view code) {
    if (code[0] == '4' || code[0] == '8' || code.starts_with("920")) return Market::Bj;
    if (code[0] == '5' || code[0] == '6' || code[0] == '9') return Market::Sh;
    return Market::Sz;
}

}  // namespace

std::string_view market_text(Market market) {
    switch (market) {
        case Market::Sh:
            return "sh";
        case Market::Sz:
            return "sz";
        case Market::Bj:
            return "bj";
        case Market::Hk:
            return "hk";
        case Market::Us:
            return "us";
    }
    return "";
}

// Searches through market_text, so the two directions cannot drift apart. A new market has to be
// added to both ALL_MARKETS and market_text to be found here.
std::optional<Market> market_from_text(std::string_view text) {
    for (Market m : ALL_MARKETS) {
        if (market_text(m) == text) return m;
    }
    return std::nullopt;
}

std::string_view provider_name(Provider provider) {
    switch (provider) {
        case Provider::Eastmoney:
            return "Eastmoney";
        case Provider::Tencent:
            return "Tencent";
        case Provider::Sina:
            return "Sina";
        case Provider::Yahoo:
            return "Yahoo";
    }
    return "";
}

std::string_view purpose_name(IdPurpose purpose) { return purpose == IdPurpose::Quote ? "Quote" : "Kline"; }

bool is_etf_code(std::string_view code) {
    if (code.size() < 3) return false;
    const std::string_view prefix = code.substr(0, 3);
    return std::find(ETF_CODE_PREFIXES.begin(), ETF_CODE_PREFIXES.end(), prefix) != ETF_CODE_PREFIXES.end();
}

// The ids made here are the ones provider_ids_consistent expects, so the two must change together.
// For 600000 in Sh, own is "sh600000", used for both tencent ids and for sina, and eastmoney is
// "1.600000". The code is not checked here; the callers in this file do that first. venue stays
// unset.
ResolvedAsset resolve_a_share(std::string_view code, Market market) {
    const std::string own = cat(market_text(market), code);
    AssetKey asset;
    asset.market = std::string(market_text(market));
    asset.symbol = std::string(code);
    asset.instrument_type = is_etf_code(code) ? "etf" : "stock";
    asset.currency = "CNY";
    asset.provider_ids.eastmoney = cat(market == Market::Sh ? "1." : "0.", code);
    asset.provider_ids.tencent = TencentProviderIds{own, own};
    asset.provider_ids.sina = own;
    return ResolvedAsset{std::string(code), std::move(asset), market};
}

// The code is checked first, so its error wins when both arguments are bad. "hk" and "us" are
// known markets but are refused here as well, because resolve_a_share can only build A-share
// identities.
std::expected<ResolvedAsset, std::string> resolve_code_market(std::string_view code, std::string_view market) {
    const std::string_view trimmed_code = trim(code);
    if (!is_digits_of_length(trimmed_code, 6)) {
        return std::unexpected(cat("无效的股票代码: ", trimmed_code));
    }
    const std::string market_lower = ascii_lower(trim(market));
    const auto m = market_from_text(market_lower);
    if (!m || !is_a_share_market(*m)) {
        return std::unexpected(cat("不支持的股票市场: ", market_lower));
    }
    return resolve_a_share(trimmed_code, *m);
}

std::optional<ResolvedAsset> parse_quote_code(std::string_view text) {
    std::string s;
    for (char c : ascii_lower(trim(text))) {
        if (!is_quote_separator(c)) s.push_back(c);
    }
    // Guards the substr calls below: with fewer than two characters, size() - 2 would wrap around
    // to a huge position and substr would throw.
    if (s.size() < 2) return std::nullopt;
    std::string_view view = s;
    std::string_view code;
    Market market;
    // A market in front is tried before one at the end. "600000.SH" has become "600000sh" by now,
    // so it takes the second branch. A market that is written out is taken as given and not
    // compared with infer_market, so "sz600000" resolves to Sz.
    if (auto m = a_share_market_prefix(view.substr(0, 2))) {
        if (view.size() != 8) return std::nullopt;
        market = *m;
        code = view.substr(2);
    } else if (auto m2 = a_share_market_prefix(view.substr(view.size() - 2))) {
        if (view.size() != 8) return std::nullopt;
        market = *m2;
        code = view.substr(0, 6);
    } else {
        if (view.size() != 6) return std::nullopt;
        code = view;
        market = infer_market(code);
    }
    // One digit test serves all three branches, which have only fixed the length. "sh6000sz"
    // passes as eight characters with a market in front, then fails here on the code "6000sz".
    if (!is_digits_of_length(code, 6)) return std::nullopt;
    return resolve_a_share(code, market);
}

namespace {

// The market is part of the key because the same digits can name different securities: "sh:000001"
// and "sz:000001" are both kept.
std::string pair_key(const ResolvedAsset& target) {
    std::string key(market_text(target.market));
    key += ':';
    key += target.code;
    return key;
}

}  // namespace

std::vector<ResolvedAsset> collect_quote_targets(std::span<const std::string> codes) {
    std::vector<ResolvedAsset> targets;
    std::unordered_set<std::string> seen;
    for (const std::string& text : codes) {
        auto target = parse_quote_code(text);
        if (!target) continue;
        // insert reports true only for a key not seen before, so the first spelling wins: "600000"
        // and then "SH600000" give one target. The key is built before the target is moved away.
        if (seen.insert(pair_key(*target)).second) targets.push_back(std::move(*target));
    }
    return targets;
}

std::optional<std::string> check_quote_batch_size(std::size_t count) {
    // The limit itself is allowed: 500 passes and 501 is refused.
    if (count <= kMaxQuoteTargets) return std::nullopt;
    return "证券数量过多: " + std::to_string(count) + " (一次最多" + std::to_string(kMaxQuoteTargets) + ")";
}

std::expected<ResolvedAsset, std::string> validate_asset_key(AssetKey asset) {
    const std::string market_lower = ascii_lower(trim(asset.market));
    const auto market = market_from_text(market_lower);
    if (!market) {
        return std::unexpected(cat("不支持的证券市场: ", asset.market));
    }
    // The market must already be in its plain form. "SH" or " sh" names a known market, so it gets
    // past the lookup, but is refused here rather than corrected, because is_a_share_key and
    // provider_id compare the stored text exactly.
    if (asset.market != market_lower) {
        return std::unexpected("无效的结构化证券身份: market=" + asset.market + " symbol=" + asset.symbol);
    }
    // The symbol is tested first and && stops at the first failure, so the id rules only see a
    // well-formed symbol. With an empty symbol, an id of just "105." would otherwise match. venue
    // takes no part in the check.
    const bool complete = symbol_fits(*market, asset.symbol) && is_instrument_type(asset.instrument_type) &&
                          asset.currency == currency_of(*market) &&
                          provider_ids_consistent(asset.provider_ids, *market, asset.symbol);
    if (!complete) {
        return std::unexpected("不完整或不一致的结构化证券身份: market=" + asset.market + " symbol=" + asset.symbol);
    }
    std::string code = asset.symbol;
    return ResolvedAsset{std::move(code), std::move(asset), *market};
}

std::expected<std::vector<ResolvedAsset>, std::string> validate_asset_keys(std::span<const AssetKey> assets) {
    // Comes first, so that an oversized list costs neither the reservation nor any validation.
    if (auto too_many = check_quote_batch_size(assets.size())) return std::unexpected(std::move(*too_many));
    std::vector<ResolvedAsset> out;
    out.reserve(assets.size());
    std::unordered_set<std::string> seen;
    for (const AssetKey& asset : assets) {
        auto resolved = validate_asset_key(asset);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        // Unlike collect_quote_targets, which drops repeats quietly, this refuses the whole list.
        // The key holds only market and code, so two entries that differ just in instrument_type
        // still count as repeated.
        if (!seen.insert(pair_key(*resolved)).second) {
            return std::unexpected("重复的结构化证券身份: " + std::string(market_text(resolved->market)) + ":" +
                                   resolved->code);
        }
        out.push_back(std::move(*resolved));
    }
    return out;
}

bool is_a_share_key(const AssetKey& asset) {
    return (asset.market == "sh" || asset.market == "sz" || asset.market == "bj") &&
           is_digits_of_length(asset.symbol, 6);
}

// An explicit id wins and is returned trimmed, without being compared with the symbol; that
// comparison belongs to validate_asset_key. Otherwise the id is derived for A-share and hk keys. A
// us key has no derived id except for Yahoo, since its symbol does not tell which eastmoney prefix
// or tencent suffix applies. Cases that find nothing break out to the shared error.
std::expected<std::string, std::string> provider_id(const AssetKey& asset, Provider provider, IdPurpose purpose) {
    const ProviderIds& ids = asset.provider_ids;
    switch (provider) {
        case Provider::Eastmoney:
            if (auto id = explicit_id(ids.eastmoney)) return *id;
            if (is_a_share_key(asset)) return cat(asset.market == "sh" ? "1." : "0.", asset.symbol);
            if (is_hk_key(asset)) return cat("116.", asset.symbol);
            break;
        case Provider::Tencent:
            if (ids.tencent) {
                // Only Tencent has separate ids by purpose. If the requested one is blank, the
                // other is not used in its place; the code goes on to the derived id.
                const std::string& given = purpose == IdPurpose::Kline ? ids.tencent->kline : ids.tencent->quote;
                if (auto id = explicit_id(given)) return *id;
            }
            if (is_a_share_key(asset)) return cat(asset.market, asset.symbol);
            if (is_hk_key(asset)) return cat("hk", asset.symbol);
            break;
        case Provider::Sina:
            if (auto id = explicit_id(ids.sina)) return *id;
            if (is_a_share_key(asset)) return cat(asset.market, asset.symbol);
            if (is_hk_key(asset)) return cat("rt_hk", asset.symbol);
            break;
        case Provider::Yahoo:
            if (asset.market == "us" && is_us_symbol(asset.symbol)) return asset.symbol;
            break;
    }
    return std::unexpected("missing provider id: market=" + asset.market + " symbol=" + asset.symbol + " source=" +
                           std::string(provider_name(provider)) + " purpose=" + std::string(purpose_name(purpose)));
}

namespace {

// Stores a read field into out (a T or an optional T), or gives the reader's message.
template <class T, class Out>
std::optional<std::string> store(std::expected<T, std::string>&& read, Out& out) {
    // The sense is inverted compared with expected: an empty result means success, and a value is
    // the error message. On failure, out is left untouched.
    if (!read) return std::move(read.error());
    out = std::move(*read);
    return std::nullopt;
}

// One member of the identity records: a text, an optional text or a nested id record.
struct ReadIdentityMember {
    std::optional<std::string> operator()(const Json& v, std::string& out) const {
        return store(util::read_string(v), out);
    }
    std::optional<std::string> operator()(const Json& v, std::optional<std::string>& out) const {
        return store(util::read_string(v), out);
    }
    // The overload is chosen by the type of the member being filled, so a record member of a new
    // type needs an overload here. The nested records call their own readers, which use this same
    // struct again: an AssetKey leads to ProviderIds, and that to TencentProviderIds.
    std::optional<std::string> operator()(const Json& v, std::optional<TencentProviderIds>& out) const {
        return store(read_tencent_provider_ids(v), out);
    }
    std::optional<std::string> operator()(const Json& v, ProviderIds& out) const {
        return store(read_provider_ids(v), out);
    }
};

}  // namespace

std::expected<TencentProviderIds, std::string> read_tencent_provider_ids(const Json& value) {
    return util::read_described<TencentProviderIds>(value, "TencentProviderIds", ReadIdentityMember{});
}

std::expected<ProviderIds, std::string> read_provider_ids(const Json& value) {
    return util::read_described<ProviderIds>(value, "ProviderIds", ReadIdentityMember{});
}

std::expected<AssetKey, std::string> read_asset_key(const Json& value) {
    return util::read_described<AssetKey>(value, "AssetKey", ReadIdentityMember{});
}

}  // namespace tw::market
