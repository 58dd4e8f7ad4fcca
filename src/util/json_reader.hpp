#pragma once
// The wording of record-reading failures, shared by every reader of a JSON argument record:
// "missing field `{}`", "invalid type: {}, expected {}", "invalid length {}, expected {}", and the description of the
// offending value ("null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map").
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tw::util {

std::string describe_json_value(const Json& value);

std::string missing_field(std::string_view field);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// A required text field ("a string").
std::expected<std::string, std::string> read_string(const Json& value);

std::string invalid_value(const Json& value, std::string_view expected);

std::expected<bool, std::string> read_bool(const Json& value);
// Any JSON number, integers included ("f64").
std::expected<double, std::string> read_number(const Json& value);
// An integer token from 0 to max named `name` ("u32", "u64"): a fraction or exponent is a type error, a negative or
// too large integer a value error.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max, std::string_view name);
std::expected<std::uint64_t, std::string> read_u64(const Json& value);
std::expected<std::uint32_t, std::string> read_u32(const Json& value);
// A JSON array of texts.
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);

// Lenient readers of reply values: the value, or nothing for a value of another kind.
// A JSON number (integers included) as a double; nothing for NaN and the infinities, which only a value built in code
// can hold (the parser refuses numbers out of range).
std::optional<double> json_finite_number(const Json& value);
// An integer token that fits a signed 64-bit integer (a fraction or exponent, or a larger integer, gives nothing).
std::optional<std::int64_t> json_int64(const Json& value);

struct FieldRule {
    std::string_view name;
    bool required;
};

// Reads a record named record_name ("AssetKey") from an object with the record's keys or from an array holding the
// values in key order. read_field(index, value) stores field `index` and returns an error text on failure; it is
// called for each known key in the order the value holds them, never for null optional fields (those stay absent).
// Unknown object keys are ignored. Returns the first failure's text, or nothing when the record was read.
template <class ReadField>
std::optional<std::string> read_record(const Json& value, std::string_view record_name,
                                       std::span<const FieldRule> fields, ReadField&& read_field) {
    const std::string expecting = "struct " + std::string(record_name);
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                seen[i] = true;
                if (member.is_null() && !fields[i].required) break;
                if (auto err = read_field(i, member)) return err;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) return missing_field(fields[i].name);
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        const std::string with_count =
            expecting + " with " + std::to_string(fields.size()) + " element" + (fields.size() == 1 ? "" : "s");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= value.size()) return invalid_length(value.size(), with_count);
            const Json& member = value[i];
            if (member.is_null() && !fields[i].required) continue;
            if (auto err = read_field(i, member)) return err;
        }
        if (value.size() > fields.size()) return invalid_length(value.size(), "fewer elements in array");
        return std::nullopt;
    }
    return invalid_type(value, expecting);
}

}  // namespace tw::util
