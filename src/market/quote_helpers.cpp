/*
 * Turns loosely typed provider replies into numbers, fields and quote values that the sources can
 * share. The JSON readers report absent or unusable input as an empty optional or nullptr, so
 * callers can chain them without checking each step. The text splitters return views into the
 * caller's buffer, which must outlive the result. The quote functions use NaN for a value that is
 * missing and read prev_close, so that field must be set before they are called.
 */
#include "market/quote_helpers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "util/json_reader.hpp"
#include "util/text.hpp"

namespace tw::market {

std::optional<double> parse_numeric_text(std::string_view text) { return util::parse_decimal(util::trim(text)); }

std::optional<double> json_f64(const Json& value) {
    if (value.is_string()) return parse_numeric_text(value.get_ref<const std::string&>());
    return util::json_finite_number(value);
}

std::optional<double> json_f64(const Json* value) { return value ? json_f64(*value) : std::nullopt; }

const Json* json_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    // The pointer leads into value itself and holds only while that object lives unchanged.
    return it == value.end() ? nullptr : &*it;
}

double volume_in_shares(const AssetKey& asset, double volume, bool convert) {
    const bool a_share = asset.market == "sh" || asset.market == "sz" || asset.market == "bj";
    const bool lots = asset.instrument_type == "stock" || asset.instrument_type == "etf";
    // For an sh stock 12 lots become 1200 shares; an index of the same market keeps its number.
    return convert && a_share && lots ? volume * 100 : volume;
}

// prev_close must not be zero, since it is the divisor. Price 31 against 30 gives 1/30 * 10000 =
// 333.3, rounded to 333, hence 3.33 percent and an amount of 1.
DerivedChange derived_change(double price, double prev_close) {
    const double diff = price - prev_close;
    return DerivedChange{
        .change_percent = std::round(diff / prev_close * 10000) / 100,
        .change_amount = std::round(diff * 100) / 100,
    };
}

bool has_not_traded(std::optional<double> price, std::optional<double> prev_close) {
    // A true result implies that prev_close holds a value, so callers may dereference it then.
    return prev_close && *prev_close > 0 && (!price || *price == 0);
}

void mark_not_traded(Quote& quote) {
    constexpr double missing = std::numeric_limits<double>::quiet_NaN();
    quote.price = quote.prev_close;
    quote.change_percent = 0;
    quote.change_amount = 0;
    quote.open = missing;
    quote.high = missing;
    quote.low = missing;
}

void mark_missing_day_values(Quote& quote) {
    // The negated comparison also returns when prev_close is NaN, which a plain <= 0 test would
    // let through.
    if (!(quote.prev_close > 0)) return;
    constexpr double missing = std::numeric_limits<double>::quiet_NaN();
    for (double* value : {&quote.open, &quote.high, &quote.low})
        if (*value == 0) *value = missing;
}

std::expected<std::vector<std::string>, std::string> collect_provider_ids(std::span<const ResolvedAsset> targets,
                                                                          Provider provider) {
    std::vector<std::string> ids;
    ids.reserve(targets.size());
    for (const ResolvedAsset& target : targets) {
        // US ids for Tencent are built from the code directly and do not go through provider_id.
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
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The empty piece after a final ";" has no "=" and drops out here.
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

// The result has at least one field: an empty value gives one empty field, and "a~~" cut at "~"
// gives "a" and two empty ones.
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
