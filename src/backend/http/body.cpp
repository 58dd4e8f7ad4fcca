/*
 * Reads JSON bodies and query values into typed results, with each refusal carried as an ApiError
 * instead of an exception. json_object_body does the checks on the whole body, json_body puts the
 * route's code on its refusal and wraps the object, and the Fields readers then take single values
 * through find. Those readers treat null like an absent key and convert no types.
 */
#include "backend/http/body.hpp"

#include <charconv>

#include "util/json_depth.hpp"

namespace tw::backend {

namespace {

ApiError field_error(std::string_view name, std::string_view what) {
    return bad_request("field `" + std::string(name) + "` " + std::string(what));
}

// Swaps only the code; status and message stay as they were built.
ApiError with_code(ApiError error, std::string_view code) {
    error.code = std::string(code);
    return error;
}

// Whether a text of the value (a key or a string, at any depth) holds U+0000, which the engines do not keep alike
// (PostgreSQL cuts a bound text at it).
bool holds_nul(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_array()) {
        for (const auto& item : value)
            if (holds_nul(item)) return true;
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items())
            if (key.find('\0') != std::string::npos || holds_nul(item)) return true;
    }
    return false;
}

}  // namespace

// The steps depend on each other: the nesting limit comes before the parse and before holds_nul,
// which calls itself once per level and so is bounded by that limit. The parse is told not to
// throw and gives a discarded value for bad text.
std::expected<Json, ApiError> json_object_body(const Request& request) {
    if (request.body.empty()) return Json::object();
    if (util::json_too_deep(request.body))
        return std::unexpected(bad_request("request body " + util::json_depth_reason()));
    Json value = Json::parse(request.body, nullptr, false);
    if (value.is_discarded()) return std::unexpected(bad_request("request body is not valid JSON"));
    if (!value.is_object()) return std::unexpected(bad_request("request body must be a JSON object"));
    for (const auto& [key, item] : value.items()) {
        if (key.find('\0') != std::string::npos)
            return std::unexpected(bad_request("request body must not hold a NUL character"));
        if (holds_nul(item)) return std::unexpected(field_error(key, "must not hold a NUL character"));
    }
    return value;
}

// The returned JsonBody owns the object its readers refer to, but only views the code, which
// therefore has to outlive it.
std::expected<JsonBody, ApiError> json_body(const Request& request, std::string_view code) {
    auto object = json_object_body(request);
    if (!object) return std::unexpected(with_code(std::move(object.error()), code));
    return JsonBody(std::move(*object), code);
}

ApiError Fields::field_error(std::string_view name, std::string_view what) const {
    return with_code(backend::field_error(name, what), code_);
}

// The pointer leads into the object and is good only as long as that object is. A key set to null
// gives a pointer to a null value, so callers test for both.
const Json* Fields::find(std::string_view name) const {
    auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
}

// An empty string is accepted; a route that needs some text has to check for that itself.
std::expected<std::string, ApiError> Fields::text(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr || v->is_null()) return std::unexpected(field_error(name, "is required"));
    if (!v->is_string()) return std::unexpected(field_error(name, "must be a string"));
    return v->get<std::string>();
}

std::expected<std::optional<std::string>, ApiError> Fields::optional_text(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    // Optional covers absence only: a number or a list here is still refused, not read as nothing.
    if (!v->is_string()) return std::unexpected(field_error(name, "must be a string"));
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<bool, ApiError> Fields::boolean(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr || v->is_null()) return std::unexpected(field_error(name, "is required"));
    if (!v->is_boolean()) return std::unexpected(field_error(name, "must be a boolean"));
    return v->get<bool>();
}

std::expected<long long, ApiError> Fields::integer(std::string_view name, long long min, long long max) const {
    const Json* v = find(name);
    if (v == nullptr || v->is_null()) return std::unexpected(field_error(name, "is required"));
    if (v->is_number_unsigned()) {
        const auto u = v->get<unsigned long long>();
        if (u > static_cast<unsigned long long>(max)) return std::unexpected(field_error(name, "is out of range"));
        return static_cast<long long>(u);
    }
    // A number written as 5.0 is stored as a float and refused here, though its value is whole. So
    // is a whole number too long for 64 bits, which the parser also turns into a float.
    if (!v->is_number_integer()) return std::unexpected(field_error(name, "must be an integer"));
    const auto i = v->get<long long>();
    if (i < min || i > max) return std::unexpected(field_error(name, "is out of range"));
    return i;
}

// Checks only that the value is a list: it may be empty, and its items are left to the caller. The
// pointer shares the lifetime of the object.
std::expected<const Json*, ApiError> Fields::array(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr || v->is_null()) return std::unexpected(field_error(name, "is required"));
    if (!v->is_array()) return std::unexpected(field_error(name, "must be a list"));
    return v;
}

std::expected<long long, ApiError> query_integer(const Request& request, std::string_view name, long long fallback,
                                                 long long min, long long max) {
    auto raw = request.query_value(name);
    // Only an absent name takes the fallback, which is not checked against the range. A name given
    // with an empty value is refused below.
    if (!raw) return fallback;
    long long value = 0;
    auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
    // The whole text must be used up: "10x" stops at the x and fails, and so do "+5" and " 5",
    // which from_chars does not accept. A number too large for the type also ends here, with the
    // integer message instead of the range one.
    if (ec != std::errc() || end != raw->data() + raw->size() || raw->empty())
        return std::unexpected(bad_request("query `" + std::string(name) + "` must be an integer"));
    if (value < min || value > max)
        return std::unexpected(bad_request("query `" + std::string(name) + "` is out of range"));
    return value;
}

}  // namespace tw::backend
