#include "auth/backend_routes.hpp"

#include "net/endpoints.hpp"

namespace tw::auth {

std::expected<AuthRoute, std::string> resolve_auth_route(std::string_view path, std::string_view method) {
    for (const auto& route : kAuthRoutes) {
        if (route.path == path && route.method == method) return route;
    }
    return std::unexpected("unsupported auth request: " + std::string(method) + " " + std::string(path));
}

std::string auth_api_base_url() { return net::Endpoints::get().backend; }

std::string auth_route_url(std::string_view base, const AuthRoute& route) {
    std::string url(base);
    url += route.path;
    return url;
}

}  // namespace tw::auth
