#pragma once
// The parsers of the K-line replies: Eastmoney trends2 and kline, Tencent minute and fqkline, Yahoo chart. Rows
// that cannot be read are skipped; every parser ends in finalize_klines. A reply without its expected structure, or
// of another security, fails with a text led by the source label (东财, 腾讯, Yahoo).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/identity.hpp"
#include "market/kline/kline_period.hpp"
#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market {

using KlineResult = std::expected<std::vector<KlineBar>, std::string>;

// A date-only text gives 12:00 UTC of that date; a date and clock time is read as Beijing time. Nothing for an
// unreadable text, and for a date-and-time text of market "us".
std::optional<std::int64_t> kline_timestamp(std::string_view text, std::string_view market);

// key is "trends" (intraday) or "klines"; hk and us replies must carry the expected secid.
KlineResult parse_eastmoney_klines(const Json& json, std::string_view key, const AssetKey& asset,
                                   std::string_view expected_secid);
KlineResult parse_tencent_intraday(const Json& json, std::string_view tencent_id, const AssetKey& asset);
KlineResult parse_tencent_klines(const Json& json, std::string_view tencent_id, KlinePeriod period,
                                 const AssetKey& asset);
KlineResult parse_yahoo_klines(const Json& json, std::string_view symbol, const AssetKey& asset);

namespace detail {
// Splits on runs of Unicode white space; no empty fields.
std::vector<std::string_view> split_whitespace(std::string_view text);
// Splits on every sep, keeping empty fields.
std::vector<std::string_view> split_on(std::string_view text, char sep);
// volume_in_shares with the conversion asked for exactly when the market is neither hk nor us.
double kline_volume(const AssetKey& asset, double volume);

// The bar of a row of time, open, close, high, low, volume and amount, the order Eastmoney and Tencent send:
// `value(i)` reads the number at index i (1 to 6). Nothing when ts or one of the first five numbers is missing; the
// volume goes through kline_volume and a missing amount is 0.
template <class Value>
std::optional<KlineBar> ochlv_bar(std::optional<std::int64_t> ts, const AssetKey& asset, Value&& value) {
    const auto open = value(1);
    const auto close = value(2);
    const auto high = value(3);
    const auto low = value(4);
    const auto volume = value(5);
    if (!ts || !open || !close || !high || !low || !volume) return std::nullopt;
    return KlineBar{
        .ts = *ts,
        .open = *open,
        .high = *high,
        .low = *low,
        .close = *close,
        .volume = kline_volume(asset, *volume),
        .amount = value(6).value_or(0),
    };
}
}  // namespace detail

}  // namespace tw::market
