#pragma once
// The wording of record-reading failures, shared by every reader of a JSON argument record:
// "missing field `{}`", "invalid type: {}, expected {}", "invalid length {}, expected {}", and the description of the
// offending value ("null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map").
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tw::util {

std::string describe_json_value(const Json& value);

std::string missing_field(std::string_view field);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// A required text field ("a string").
std::expected<std::string, std::string> read_string(const Json& value);
// An optional text field: null gives nothing.
std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value);

}  // namespace tw::util
