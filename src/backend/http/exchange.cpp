/*
 * Finds values in a request and splits its target into path and query. The lookups walk the pairs
 * in order, so the first of several equal names wins, and the views they return point into the
 * request.
 */
#include "backend/http/exchange.hpp"

#include <boost/url/parse.hpp>

#include "util/text.hpp"

namespace tw::backend {

// The comparison is exact, so the name has to be passed in lower case.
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

std::optional<ApiError> read_request_target(std::string_view target, std::string_view base, Request& out) {
    auto url = boost::urls::parse_origin_form(target);
    if (!url) return ApiError{400, "INVALID_REQUEST", "the request target cannot be read", Json::object()};
    std::string path = url->path();
    out.query.clear();
    for (auto param : url->params()) out.query.emplace_back(param.key, param.value);
    // The base must end at a segment border: below "/api", "/api/watchlist" becomes "/watchlist"
    // and "/api" becomes "/", while "/apix" is a 404. On that 404 the query has already been
    // replaced but the path has not.
    const bool below =
        path.size() > base.size() && std::string_view(path).starts_with(base) && path[base.size()] == '/';
    if (path != base && !below) return ApiError{404, "NOT_FOUND", "no such route", Json::object()};
    if (path.size() == base.size())
        out.path.assign(1, '/');
    else
        out.path.assign(path, base.size());
    return std::nullopt;
}

}  // namespace tw::backend
