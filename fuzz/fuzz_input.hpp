#pragma once
// Shared pieces of the fuzz targets: the input as text or JSON, the securities replies are matched against, and
// a check that stops the run when a parser breaks one of its stated guarantees.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "market/identity.hpp"
#include "net/senders.hpp"
#include "util/json.hpp"

namespace tw::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Deepest nesting of arrays and objects in JSON text, strings skipped.
inline std::size_t json_nesting(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

// Nesting past this is refused by the reply reader itself; the targets leave it to that reader's own tests.
inline constexpr std::size_t kMaxJsonNesting = 512;

// The body as the JSON roads read it, or nothing when it does not parse.
inline std::optional<Json> json_body(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    if (json_nesting(text) > kMaxJsonNesting) return std::nullopt;
    auto json = net::parse_json_body(text);
    if (!json) return std::nullopt;
    return std::move(*json);
}

// Aborts (a crash the fuzzer records) when a guarantee does not hold.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken guarantee: %s\n", what);
    std::abort();
}

// One security of each market with every provider id, as a page would send them.
inline std::vector<market::ResolvedAsset> sample_targets() {
    using market::AssetKey;
    using market::TencentProviderIds;
    auto key = [](std::string m, std::string s, std::string type, std::string currency, std::string eastmoney,
                  std::string tencent, std::string tencent_kline, std::string sina) {
        AssetKey a;
        a.market = std::move(m);
        a.symbol = std::move(s);
        a.instrument_type = std::move(type);
        a.currency = std::move(currency);
        a.provider_ids.eastmoney = std::move(eastmoney);
        a.provider_ids.tencent = TencentProviderIds{std::move(tencent), std::move(tencent_kline)};
        a.provider_ids.sina = std::move(sina);
        return a;
    };
    const AssetKey keys[] = {
        key("sh", "600519", "stock", "CNY", "1.600519", "sh600519", "sh600519", "sh600519"),
        key("sz", "000001", "stock", "CNY", "0.000001", "sz000001", "sz000001", "sz000001"),
        key("sh", "510300", "etf", "CNY", "1.510300", "sh510300", "sh510300", "sh510300"),
        key("bj", "430047", "stock", "CNY", "0.430047", "bj430047", "bj430047", "bj430047"),
        key("hk", "00700", "stock", "HKD", "116.00700", "hk00700", "hk00700", "rt_hk00700"),
        key("us", "AAPL", "stock", "USD", "105.AAPL", "AAPL.OQ", "usAAPL.OQ", "gb_aapl"),
    };
    std::vector<market::ResolvedAsset> out;
    for (const AssetKey& k : keys) {
        auto r = market::validate_asset_key(k);
        require(r.has_value(), "sample security validates");
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace tw::fuzz
