#pragma once
// Small rules shared by the web quote sources and the K-line parsers: numbers out of JSON values and texts, lot
// counts to shares, the derived change fields, provider ids of a batch, and the name=value statements of text replies.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/identity.hpp"
#include "market/records.hpp"
#include "util/json.hpp"

namespace tw::market {

// A decimal number text (optional sign, digits with an optional fraction, optional exponent) after trimming
// Unicode white space. Only finite results count; a value too small for a double reads as 0.
std::optional<double> parse_numeric_text(std::string_view text);

// A JSON number as a double, a JSON string through parse_numeric_text; anything else (or absent) gives nothing.
std::optional<double> json_f64(const Json& value);
std::optional<double> json_f64(const Json* value);

// The member of an object under key, or nullptr when value is not an object or lacks the key.
const Json* json_member(const Json& value, std::string_view key);

// volume x 100 for A-share stocks and funds when convert is set (sources that count in lots of 100 shares).
double volume_in_shares(const AssetKey& asset, double volume, bool convert);

struct DerivedChange {
    double change_percent;
    double change_amount;
};

// Change against the previous close, each rounded half away from zero to two decimals.
DerivedChange derived_change(double price, double prev_close);

// A record without a price, or with price 0, while its previous close is positive has not traded today: a suspended
// security, or one before the opening auction's result.
bool has_not_traded(std::optional<double> price, std::optional<double> prev_close);

// Gives such a quote the previous close as its price, no change, and no open, high or low (NaN, written as null).
void mark_not_traded(Quote& quote);

// An open, high or low of 0 beside a positive previous close is a value the source has not got (a suspended
// security's statement): made missing (NaN, written as null).
void mark_missing_day_values(Quote& quote);

// The Quote-purpose id of each target for provider, in order (Tencent: "r_us" + code for us targets); the first
// target without an id fails the whole batch with its provider_id message.
std::expected<std::vector<std::string>, std::string> collect_provider_ids(std::span<const ResolvedAsset> targets,
                                                                          Provider provider);

struct Statement {
    std::string_view name;
    std::string_view value;

    bool operator==(const Statement&) const = default;
};

// The `name="value";` statements of a text reply: pieces cut at ";", each split at its first "=" (pieces without
// one skipped), name and value trimmed, the value stripped of its leading and trailing double quotes.
std::vector<Statement> read_statements(std::string_view text);

// Splits a statement value on sep, keeping empty fields (also after a trailing separator).
std::vector<std::string_view> split_fields(std::string_view value, char sep);

}  // namespace tw::market
