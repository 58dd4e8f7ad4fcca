#include "market/quote_helpers.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "util/text.hpp"

namespace tw::market {
namespace {

using util::is_ascii_digit;

}  // namespace

std::optional<double> parse_numeric_text(std::string_view text) {
    std::string_view s = util::trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Grammar check: digits [ "." digits ] | "." digits, then an optional exponent. from_chars alone would also take
    // "inf" and "nan".
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exp_negative = s[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_ascii_digit(s[i])) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the first significant digit tells overflow (infinite: refused) from underflow (zero).
        std::int64_t lead = 0;
        bool found = false;
        for (std::size_t k = 0, pos = 0; k < mantissa_end; ++k) {
            if (s[k] == '.') continue;
            if (s[k] != '0') {
                lead = static_cast<std::int64_t>(int_digits) - 1 - static_cast<std::int64_t>(pos);
                found = true;
                break;
            }
            ++pos;
        }
        if (!found || lead + exponent < 0) return negative ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (res.ec != std::errc{} || res.ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> json_f64(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
        }
        case Json::value_t::string: return parse_numeric_text(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

std::optional<double> json_f64(const Json* value) { return value ? json_f64(*value) : std::nullopt; }

const Json* json_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

double volume_in_shares(const AssetKey& asset, double volume, bool convert) {
    const bool a_share = asset.market == "sh" || asset.market == "sz" || asset.market == "bj";
    const bool lots = asset.instrument_type == "stock" || asset.instrument_type == "etf";
    return convert && a_share && lots ? volume * 100 : volume;
}

DerivedChange derived_change(double price, double prev_close) {
    const double diff = price - prev_close;
    return DerivedChange{
        .change_percent = std::round(diff / prev_close * 10000) / 100,
        .change_amount = std::round(diff * 100) / 100,
    };
}

std::expected<std::vector<std::string>, std::string> collect_provider_ids(std::span<const ResolvedAsset> targets,
                                                                          Provider provider) {
    std::vector<std::string> ids;
    ids.reserve(targets.size());
    for (const ResolvedAsset& target : targets) {
        if (provider == Provider::Tencent && target.market == Market::Us) {
            ids.push_back("r_us" + target.code);
            continue;
        }
        auto id = provider_id(target.asset, provider, IdPurpose::Quote);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(std::move(*id));
    }
    return ids;
}

std::vector<Statement> read_statements(std::string_view text) {
    std::vector<Statement> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(';', start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                         : end - start);
        if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view value = util::trim(piece.substr(eq + 1));
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            out.push_back(Statement{util::trim(piece.substr(0, eq)), value});
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<std::string_view> split_fields(std::string_view value, char sep) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = value.find(sep, start);
        if (end == std::string_view::npos) {
            fields.push_back(value.substr(start));
            return fields;
        }
        fields.push_back(value.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace tw::market
