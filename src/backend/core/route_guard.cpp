/*
 * Wraps a family's handler in a session check and puts the result in the route table. The
 * overloads for plain functions bind the services and end in the UserHandler one, so the check is
 * written once. At request time the wrapper authenticates first, then awaits the handler with the
 * user it found.
 */
#include "backend/core/route_guard.hpp"

#include <memory>

namespace tw::backend {

namespace {

// The shared pointer is taken by value so that the coroutine's frame keeps the handler alive
// across its suspensions; the request is a reference and must outlive the whole run.
boost::asio::awaitable<Outcome> run_guarded(Services& services, Guard guard, std::shared_ptr<const UserHandler> handler,
                                            Request& request) {
    // Two awaits, not one of a conditional expression: GCC 12 destroys the chosen awaitable twice.
    std::optional<std::expected<SessionUser, ApiError>> user;
    if (guard == Guard::BoundSession)
        user.emplace(co_await authenticate_bound(services, request));
    else
        user.emplace(co_await authenticate(services, request));
    if (!*user) co_return std::unexpected(std::move(user->error()));
    // The user lives in this frame, so the reference given to the handler holds until the handler
    // has finished.
    co_return co_await (*handler)(request, **user);
}

boost::asio::awaitable<Outcome> run_any_caller(Services& services, std::shared_ptr<const CallerHandler> handler,
                                               Request& request) {
    std::optional<SessionUser> caller;
    // A request without a bearer token skips the session lookup altogether.
    if (request.bearer()) {
        auto user = co_await authenticate(services, request);
        // An error from the check is dropped here, so the handler sees an empty caller rather than
        // a refusal.
        if (user) caller = std::move(*user);
    }
    co_return co_await (*handler)(request, caller);
}

}  // namespace

void add_route(RouteTable& table, Services& services, std::string method, std::string pattern, Guard guard,
               UserHandler handler, RouteOptions options) {
    auto shared = std::make_shared<const UserHandler>(std::move(handler));
    // The table's closure keeps a reference to the services, which therefore must outlive the
    // table; each request copies the shared pointer, not the handler.
    table.add(
        std::move(method), std::move(pattern),
        [&services, guard, shared](Request& r) { return run_guarded(services, guard, shared, r); }, std::move(options));
}

void add_route(RouteTable& table, Services& services, std::string method, std::string pattern, Guard guard,
               ServicesHandler handler, RouteOptions options) {
    add_route(table, services, std::move(method), std::move(pattern), guard,
              UserHandler([&services, handler](Request& r, const SessionUser& u) { return handler(services, r, u); }),
              std::move(options));
}

void add_route(RouteTable& table, Services& services, std::string method, std::string pattern, Guard guard,
               ServicesUserHandler handler, RouteOptions options) {
    add_route(table, services, std::move(method), std::move(pattern), guard,
              UserHandler([&services, handler](Request&, const SessionUser& u) { return handler(services, u); }),
              std::move(options));
}

void add_route_any_caller(RouteTable& table, Services& services, std::string method, std::string pattern,
                          CallerHandler handler, RouteOptions options) {
    auto shared = std::make_shared<const CallerHandler>(std::move(handler));
    table.add(
        std::move(method), std::move(pattern),
        [&services, shared](Request& r) { return run_any_caller(services, shared, r); }, std::move(options));
}

}  // namespace tw::backend
