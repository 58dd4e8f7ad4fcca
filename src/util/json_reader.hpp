#pragma once
// Strict readers for argument records: a record is a JSON object (unknown keys ignored) or an array of its values in
// key order. Messages follow one style: "invalid type: {found}, expected {what}", "invalid value: {found}, expected
// {what}", "missing field `{}`", "invalid length {}, expected {}".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tw::util {

using ReadResult = std::expected<void, std::string>;

// How a JSON value is named in a message: null, boolean `true`, integer `5`, floating point `2.5`, string "x",
// sequence, map.
std::string describe_json(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

std::expected<std::string, std::string> read_string(const Json& v);
std::expected<bool, std::string> read_bool(const Json& v);
std::expected<double, std::string> read_number(const Json& v);
// An integer token from 0 to max; a fraction or exponent is a type error, a negative or too large one a value error.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& v, std::uint64_t max, std::string_view name);
inline std::expected<std::uint64_t, std::string> read_u64(const Json& v) { return read_unsigned(v, UINT64_MAX, "u64"); }
inline std::expected<std::uint32_t, std::string> read_u32(const Json& v) {
    auto r = read_unsigned(v, UINT32_MAX, "u32");
    if (!r) return std::unexpected(r.error());
    return static_cast<std::uint32_t>(*r);
}
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v);

// Field-by-field reader of one record. Usage:
//   RecordReader r(value, "struct AuthRequestArgs", 4);
//   if (!r.ok()) return error;  // not an object/array, or an array of the wrong length
//   r.required("path", out.path, read_string); r.optional("method", out.method, read_string); ...
//   if (auto e = r.finish()) ...
class RecordReader {
public:
    RecordReader(const Json& value, std::string_view record_name, std::size_t field_count);

    bool ok() const { return !error_; }
    const std::optional<std::string>& error() const { return error_; }

    // The value of the next field (object: by key; array: by position). nullptr when absent.
    const Json* field(std::string_view key);

    template <class T, class F>
    void required(std::string_view key, T& out, F&& reader) {
        const Json* v = field(key);
        if (error_) return;
        if (!v) { error_ = "missing field `" + std::string(key) + "`"; return; }
        assign(out, reader(*v));
    }

    // Absent or null leaves `out` empty.
    template <class T, class F>
    void optional(std::string_view key, std::optional<T>& out, F&& reader) {
        const Json* v = field(key);
        if (error_ || !v || v->is_null()) return;
        auto r = reader(*v);
        if (!r) { error_ = r.error(); return; }
        out = std::move(*r);
    }

    std::optional<std::string> finish() const { return error_; }

private:
    template <class T, class R>
    void assign(T& out, R&& r) {
        if (!r) { error_ = r.error(); return; }
        out = std::move(*r);
    }

    const Json& value_;
    bool array_ = false;
    std::size_t index_ = 0;
    std::optional<std::string> error_;
};

}  // namespace tw::util
