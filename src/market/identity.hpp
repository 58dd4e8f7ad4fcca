#pragma once
// Security identity: markets, the structured AssetKey with its per-source ids, and the rules that turn plain codes,
// code-and-market pairs and AssetKeys into validated request targets and derive each source's id.
#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.hpp"
#include "util/record_json.hpp"

namespace tw::market {

enum class Market { Sh, Sz, Bj, Hk, Us };

inline constexpr std::array<Market, 5> ALL_MARKETS = {Market::Sh, Market::Sz, Market::Bj, Market::Hk, Market::Us};

// "sh", "sz", "bj", "hk" or "us".
std::string_view market_text(Market market);
// The market whose text is exactly text (no trimming, no case folding).
std::optional<Market> market_from_text(std::string_view text);
constexpr bool is_a_share_market(Market m) { return m == Market::Sh || m == Market::Sz || m == Market::Bj; }

struct TencentProviderIds {
    std::string quote;
    std::string kline;

    bool operator==(const TencentProviderIds&) const = default;
};
BOOST_DESCRIBE_STRUCT(TencentProviderIds, (), (quote, kline))

struct ProviderIds {
    std::string eastmoney;
    std::optional<TencentProviderIds> tencent;
    std::optional<std::string> sina;

    bool operator==(const ProviderIds&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProviderIds, (), (eastmoney, tencent, sina))

struct AssetKey {
    std::string market;
    std::string symbol;
    std::string instrument_type;  // "stock" or "etf"
    std::optional<std::string> venue;
    std::string currency;  // "CNY", "HKD" or "USD"
    ProviderIds provider_ids;

    bool operator==(const AssetKey&) const = default;
};
BOOST_DESCRIBE_STRUCT(AssetKey, (), (market, symbol, instrument_type, venue, currency, provider_ids))

// A validated request target.
struct ResolvedAsset {
    std::string code;  // the code key replies are matched by: 6-digit code, 5-digit code or US symbol
    AssetKey asset;
    Market market;

    bool operator==(const ResolvedAsset&) const = default;
};

enum class Provider { Eastmoney, Tencent, Sina, Yahoo };
enum class IdPurpose { Quote, Kline };

// "Eastmoney", "Tencent", "Sina", "Yahoo".
std::string_view provider_name(Provider provider);
// "Quote", "Kline".
std::string_view purpose_name(IdPurpose purpose);

// First three characters of the A-share codes that are exchange funds.
inline constexpr std::array<std::string_view, 18> ETF_CODE_PREFIXES = {
    "158", "159", "510", "511", "512", "513", "515", "516", "517",
    "518", "520", "530", "560", "561", "562", "563", "588", "589",
};

// True when an A-share code starts with one of ETF_CODE_PREFIXES.
bool is_etf_code(std::string_view code);

// Builds the full identity of an A share; code must be 6 digits and market an A-share market.
ResolvedAsset resolve_a_share(std::string_view code, Market market);

// Trims the code and the market (lower-cased); fails with "无效的股票代码: {}" or "不支持的股票市场: {}".
std::expected<ResolvedAsset, std::string> resolve_code_market(std::string_view code, std::string_view market);

// Reads 600000, sh600000, 600000.SH and the like; nothing for an unusable text.
std::optional<ResolvedAsset> parse_quote_code(std::string_view text);

// parse_quote_code over each text, dropping unusable texts and repeated (market, code) pairs; input order kept.
std::vector<ResolvedAsset> collect_quote_targets(std::span<const std::string> codes);

std::expected<ResolvedAsset, std::string> validate_asset_key(AssetKey asset);

// The most targets one quote call takes: each source sends them in one request, whose URL must stay well inside the
// usual 8 kB request-line limit of servers.
inline constexpr std::size_t kMaxQuoteTargets = 500;

// Nothing for a count up to kMaxQuoteTargets; otherwise "证券数量过多: {count} (一次最多500)".
std::optional<std::string> check_quote_batch_size(std::size_t count);

// A list longer than kMaxQuoteTargets fails at once (check_quote_batch_size). Validates in order; the first failure
// wins; a repeated (market, code) pair fails with "重复的结构化证券身份: {}:{}".
std::expected<std::vector<ResolvedAsset>, std::string> validate_asset_keys(std::span<const AssetKey> assets);

// The id under which provider knows the asset, or "missing provider id: market={} symbol={} source={} purpose={}".
std::expected<std::string, std::string> provider_id(const AssetKey& asset, Provider provider, IdPurpose purpose);

// Market exactly "sh", "sz" or "bj" and a symbol of exactly 6 digits.
bool is_a_share_key(const AssetKey& asset);

// JSON writer of the described records: keys in declaration order, absent members as null.
using util::to_json;

// JSON readers: an object with the record's keys (unknown keys ignored, missing or null optional keys absent) or an
// array of the values in key order. Failures carry the reader's message, e.g. "missing field `symbol`".
std::expected<TencentProviderIds, std::string> read_tencent_provider_ids(const Json& value);
std::expected<ProviderIds, std::string> read_provider_ids(const Json& value);
std::expected<AssetKey, std::string> read_asset_key(const Json& value);
// The reader of an AssetKey argument a command names by its key.
inline auto read_value(std::type_identity<AssetKey>, const Json& value) { return read_asset_key(value); }

}  // namespace tw::market
