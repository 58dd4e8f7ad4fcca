/*
 * Decides which calls may go to the backend and at what address. The path and method pair must
 * stand in the route table, the base must pass the scheme and loopback test, and the URL is the
 * two joined as plain text.
 */
#include "auth/backend_routes.hpp"

#include "net/endpoints.hpp"

namespace tw::auth {

std::expected<AuthRoute, std::string> resolve_auth_route(std::string_view path, std::string_view method) {
    for (const auto& route : kAuthRoutes) {
        if (route.path == path && route.method == method) return route;
    }
    return std::unexpected("unsupported auth request: " + std::string(method) + " " + std::string(path));
}

bool backend_base_allowed(std::string_view base) {
    if (base.starts_with("https://")) return true;
    if (!base.starts_with("http://")) return false;
    std::string_view rest = base.substr(7);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // User info is refused because it can pose as the host: in localhost@other the host is other.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (host.starts_with("[")) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(0, close + 1);
        return host == "[::1]";
    }
    host = host.substr(0, host.find(':'));
    if (host == "localhost") return true;
    // 127.a.b.c with four decimal parts
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const auto dot = host.find('.', i);
        const auto part = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        // At most three digits get here, so stoi cannot throw.
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

std::string auth_route_url(std::string_view base, const AuthRoute& route) {
    std::string url(base);
    url += route.path;
    return url;
}

}  // namespace tw::auth
