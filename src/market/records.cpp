/*
 * Gives a MarketError its outward forms: a fixed code for callers, a text for diagnostics and a
 * JSON object built from the code and the message. The number helpers keep NaN and infinity out of
 * the JSON by turning them into null.
 */
#include "market/records.hpp"

#include <cmath>

namespace tw::market {

std::string_view MarketError::code() const {
    switch (kind_) {
        case Kind::SourceTimeout:
            return "SOURCE_TIMEOUT";
        case Kind::SourceEmpty:
            return "SOURCE_EMPTY";
        case Kind::SourceRateLimited:
            return "SOURCE_RATE_LIMITED";
        case Kind::SourceSchemaChanged:
            return "SOURCE_SCHEMA_CHANGED";
        case Kind::SourceUnavailable:
            return "SOURCE_UNAVAILABLE";
        case Kind::NetworkError:
            return "NETWORK_ERROR";
    }
    // Reached only when kind_ holds no named enumerator; the switch has no default, so a compiler
    // can warn about an unhandled new kind.
    return "SOURCE_UNAVAILABLE";
}

std::string MarketError::display() const {
    switch (kind_) {
        case Kind::SourceTimeout:
            return "source timeout: " + message_;
        case Kind::SourceEmpty:
            return "source empty";
        case Kind::SourceRateLimited:
            return "rate limited";
        case Kind::SourceSchemaChanged:
            return "schema changed: " + message_;
        case Kind::SourceUnavailable:
            return "source unavailable: " + message_;
        case Kind::NetworkError:
            return "network error: " + message_;
    }
    return message_;
}

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// An optional that holds NaN also ends as null, because its value passes through the overload
// above.
Json number_or_null(const std::optional<double>& value) { return value ? number_or_null(*value) : Json(nullptr); }

void to_json(Json& j, const MarketError& error) {
    j = Json::object();
    j["code"] = std::string(error.code());
    // The kind decides, not the text: a timeout with an empty message still writes "message": "".
    if (error.has_message()) {
        j["message"] = error.message();
    }
}

}  // namespace tw::market
