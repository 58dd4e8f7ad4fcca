#include "util/json_reader.hpp"

#include <format>

namespace tw::util {

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return std::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: return std::format("floating point `{}`", v.get<double>());
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return std::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return std::format("invalid value: {}, expected {}", describe_json(found), expected);
}

std::expected<std::string, std::string> read_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

std::expected<double, std::string> read_number(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return std::unexpected(invalid_value(v, name));
        return n;
    }
    if (v.is_number_integer()) return std::unexpected(invalid_value(v, name));  // negative
    return std::unexpected(invalid_type(v, name));
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

RecordReader::RecordReader(const Json& value, std::string_view record_name, std::size_t field_count) : value_(value) {
    if (value.is_array()) {
        array_ = true;
        if (value.size() != field_count) {
            error_ = std::format("invalid length {}, expected {} with {} elements", value.size(), record_name,
                                 field_count);
        }
    } else if (!value.is_object()) {
        error_ = invalid_type(value, record_name);
    }
}

const Json* RecordReader::field(std::string_view key) {
    if (error_) return nullptr;
    if (array_) return &value_[index_++];
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

}  // namespace tw::util
