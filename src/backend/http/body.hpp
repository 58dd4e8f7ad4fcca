#pragma once
// Typed readers of a request: the JSON body (under the nesting limit every JSON reader of the program uses), its
// fields by name and type, and query values. Each failure is a 400 naming the field, INVALID_REQUEST unless the
// route answers its own code. Keys a reader does not ask for are ignored; a body with U+0000 in any text is refused
// whole.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/http/exchange.hpp"
#include "backend/store/database.hpp"

namespace tw::backend {

// The body as a JSON object; an empty body reads as {}.
std::expected<Json, ApiError> json_object_body(const Request& request);

inline constexpr std::string_view kInvalidRequest = "INVALID_REQUEST";

// The fields of an object; each failure is a 400 with `code` (a literal).
class Fields {
public:
    explicit Fields(const Json& object, std::string_view code = kInvalidRequest) : object_(object), code_(code) {}

    std::expected<std::string, ApiError> text(std::string_view name) const;
    // Absent or null: nothing.
    std::expected<std::optional<std::string>, ApiError> optional_text(std::string_view name) const;
    std::expected<bool, ApiError> boolean(std::string_view name) const;
    std::expected<long long, ApiError> integer(std::string_view name, long long min, long long max) const;
    std::expected<const Json*, ApiError> array(std::string_view name) const;
    // The value when present (null included), else nothing.
    const Json* find(std::string_view name) const;

    std::string_view code() const { return code_; }

private:
    ApiError field_error(std::string_view name, std::string_view what) const;

    const Json& object_;
    std::string_view code_;
};

namespace detail {
struct BodyObject {
    Json object;
};
}  // namespace detail

// A request's body read by json_object_body, with the readers of its fields: its refusal and every field's are
// 400s with the route's `code`, their messages kept.
class JsonBody : private detail::BodyObject, public Fields {
public:
    JsonBody(Json object, std::string_view code) : BodyObject{std::move(object)}, Fields(this->object, code) {}
    JsonBody(const JsonBody& other) : BodyObject{other.object}, Fields(this->object, other.code()) {}
    JsonBody(JsonBody&& other) noexcept : BodyObject{std::move(other.object)}, Fields(this->object, other.code()) {}

    const Json& json() const { return object; }
};

std::expected<JsonBody, ApiError> json_body(const Request& request, std::string_view code = kInvalidRequest);

// A decimal query value in [min, max]; absent: the fallback.
std::expected<long long, ApiError> query_integer(const Request& request, std::string_view name, long long fallback,
                                                 long long min, long long max);

// The value of a storage call, or a thrown StoreFailure that the route table answers with its 5xx reply.
template <class T>
T must(std::expected<T, store::StoreError> result) {
    if (!result) throw store::StoreFailure(std::move(result.error()));
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace tw::backend
