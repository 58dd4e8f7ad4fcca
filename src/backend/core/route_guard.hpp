#pragma once
// A route that asks for a session says so where it is registered: the session is checked before the handler runs,
// so its 401 (and the 403 of a user without a phone) comes before anything the handler refuses, and the handler
// is given the signed-in user. The check is part of the handler the table holds, so it runs under the route's
// deadline and its storage failures answer with the route's internal code. A route open to anyone is added to the
// table directly.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/core/services.hpp"
#include "backend/core/sessions.hpp"
#include "backend/http/route_table.hpp"

namespace tw::backend {

enum class Guard {
    Session,       // a session that holds (authenticate)
    BoundSession,  // a session that holds, of a user with a phone (authenticate_bound)
};

using UserHandler = std::function<boost::asio::awaitable<Outcome>(Request&, const SessionUser&)>;
// A route open to anyone that uses the caller's user when there is one: the user of a bearer token that holds;
// none without a token or with one that does not hold (which never fails the request).
using CallerHandler = std::function<boost::asio::awaitable<Outcome>(Request&, const std::optional<SessionUser>&)>;

void add_route(RouteTable& table, Services& services, std::string method, std::string pattern, Guard guard,
               UserHandler handler, RouteOptions options = {});

// The handler named as a function, bound to the family's services: `handler(services, request, user)`, or
// `handler(services, user)` for a route that reads nothing of the request.
using ServicesHandler = boost::asio::awaitable<Outcome> (*)(Services&, Request&, const SessionUser&);
using ServicesUserHandler = boost::asio::awaitable<Outcome> (*)(Services&, const SessionUser&);
void add_route(RouteTable& table, Services& services, std::string method, std::string pattern, Guard guard,
               ServicesHandler handler, RouteOptions options = {});
void add_route(RouteTable& table, Services& services, std::string method, std::string pattern, Guard guard,
               ServicesUserHandler handler, RouteOptions options = {});

// The handler named as a function of a state of the family's own, which the route holds: `handler(state, request,
// user)`.
template <class State>
void add_route(RouteTable& table, Services& services, std::string method, std::string pattern, Guard guard,
               boost::asio::awaitable<Outcome> (*handler)(std::shared_ptr<State>, Request&, const SessionUser&),
               std::shared_ptr<State> state, RouteOptions options = {}) {
    add_route(table, services, std::move(method), std::move(pattern), guard,
              UserHandler([handler, state](Request& r, const SessionUser& u) { return handler(state, r, u); }),
              std::move(options));
}

// A route open to anyone, its handler named as a function of a state the route holds: `handler(state, request)`.
template <class State>
void add_open_route(RouteTable& table, std::string method, std::string pattern,
                    boost::asio::awaitable<Outcome> (*handler)(std::shared_ptr<State>, Request&),
                    std::shared_ptr<State> state, RouteOptions options = {}) {
    table.add(
        std::move(method), std::move(pattern), [handler, state](Request& r) { return handler(state, r); },
        std::move(options));
}

void add_route_any_caller(RouteTable& table, Services& services, std::string method, std::string pattern,
                          CallerHandler handler, RouteOptions options = {});

}  // namespace tw::backend
