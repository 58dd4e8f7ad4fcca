/*
 * Turns JSON values into typed results, or into an error text that names what was found and what
 * was expected. The strict readers check the kind first and then the range, and build their
 * messages from one shared description of the value; the lenient ones return nothing instead of a
 * text. Integers need the most care, because the Json type stores them as signed or unsigned and
 * both forms must give the same answer.
 */
#include "util/json_reader.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "util/text.hpp"

namespace tw::util {
namespace {

// Debug-style quoting: quotes, backslashes and control characters escaped; other characters as they are.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : sanitize_utf8(text)) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the
        // control-character test below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(u));
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

// A string is quoted in full, but arrays and objects are named by kind alone, so their members
// never enter a message.
std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + format_double(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            return "unit value";
    }
    // Every kind returns inside the switch; this line gives the function a result on the path
    // after it.
    return "unit value";
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// For a value of the wrong kind: the string "x" read as u32 gives: invalid type: string "x",
// expected u32.
std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// read_record uses this for arrays, as in: invalid length 1, expected struct AssetKey with 2
// elements.
std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_string(const Json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    return value.get<std::string>();
}

// For a value of the right kind but out of range: -1 read as u32 gives: invalid value: integer
// `-1`, expected u32.
std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::expected<bool, std::string> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::expected<double, std::string> read_number(const Json& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    return value.get<double>();
}

std::optional<double> json_finite_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::int64_t> json_int64(const Json& value) {
    // Must come before the signed test, because is_number_integer is true for unsigned values too;
    // read as signed, 18446744073709551615 would turn into -1.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; one more gives nothing.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > max) return std::unexpected(invalid_value(value, name));
        return n;
    }
    // The parser stores non-negative integers as unsigned, so this branch serves negative ones and
    // signed values built in code.
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign is tested before the cast: -1 cast to unsigned is the largest 64-bit value,
        // which would pass when max is UINT64_MAX.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(invalid_value(value, name));
        return static_cast<std::uint64_t>(n);
    }
    // Floating-point values end here even when whole, so 3.0 is a type error.
    return std::unexpected(invalid_type(value, name));
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
    return read_unsigned(value, UINT64_MAX, "u64");
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
    auto n = read_unsigned(value, UINT32_MAX, "u32");
    if (!n) return std::unexpected(std::move(n.error()));
    // The bound passed above makes this narrowing lossless.
    return static_cast<std::uint32_t>(*n);
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto s = read_string(element);
        // The first bad element discards the texts read so far, and the message carries no index:
        // ["a",1] gives: invalid type: integer `1`, expected a string.
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace tw::util
