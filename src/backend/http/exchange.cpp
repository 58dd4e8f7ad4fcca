#include "backend/http/exchange.hpp"

#include "util/text.hpp"

namespace tw::backend {

std::optional<std::string_view> Request::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return std::string_view(value);
    return std::nullopt;
}

std::optional<std::string_view> Request::query_value(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return std::string_view(value);
    return std::nullopt;
}

std::optional<std::string> Request::bearer() const {
    auto value = header("authorization");
    if (!value) return std::nullopt;
    // The scheme is case-insensitive; the token is what follows one blank.
    if (value->size() < 7 || !util::iequals(value->substr(0, 7), "bearer ")) return std::nullopt;
    std::string token(value->substr(7));
    if (token.empty()) return std::nullopt;
    return token;
}

}  // namespace tw::backend
