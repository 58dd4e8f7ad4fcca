#pragma once
// The backend API routes that the account proxy may reach, and the base address they hang off.
#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tw::auth {

struct AuthRoute {
    std::string_view path;
    std::string_view method;
};

// Path and method must both match exactly (case-sensitive, no query, no trailing slash).
inline constexpr std::array<AuthRoute, 12> kAuthRoutes{{
    {"/auth/me", "GET"},
    {"/watchlist", "GET"},
    {"/watchlist", "PUT"},
    {"/auth/login", "POST"},
    {"/auth/signup", "POST"},
    {"/auth/signin", "POST"},
    {"/auth/register", "POST"},
    {"/auth/sms/send", "POST"},
    {"/auth/activity", "POST"},
    {"/auth/login-sms", "POST"},
    {"/auth/bind-phone", "POST"},
    {"/auth/reset-password", "POST"},
}};

// The allow-listed route for this pair, or "unsupported auth request: {method} {path}".
std::expected<AuthRoute, std::string> resolve_auth_route(std::string_view path, std::string_view method);

// Whether a backend base may be used: https always, plain http only on a loopback host (127.0.0.0/8, [::1],
// localhost), which is where the program's own backend listens.
bool backend_base_allowed(std::string_view base);

// The base followed by the route's path.
std::string auth_route_url(std::string_view base, const AuthRoute& route);

}  // namespace tw::auth
