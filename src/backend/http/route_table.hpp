#pragma once
// The backend's routes. Each family registers its own: method, path (segments in braces are parameters,
// "/alerts/{id}"), the body cap and the deadline, and the handler. The table finds the route of a request, runs the
// handler under its deadline and turns every failure (an ApiError, a storage error, a thrown exception, the deadline)
// into one reply
// {"error", "message", "trace_id"} with its status.
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/exchange.hpp"
#include "backend/store/database.hpp"

namespace tw::backend {

inline constexpr std::size_t kDefaultBodyCap = 64 * 1024;
inline constexpr std::chrono::milliseconds kDefaultDeadline{15'000};

struct RouteOptions {
    std::size_t max_body = kDefaultBodyCap;
    std::chrono::milliseconds deadline = kDefaultDeadline;
    // The code of a 5xx failure on this route (an account route answers AUTH_INTERNAL_ERROR).
    std::string internal_code = "INTERNAL_ERROR";
};

struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    RouteOptions options;
    Handler handler;
};

// A request matched against the table: its route, or the status and code of a miss.
struct RouteMatch {
    const Route* route = nullptr;
    std::map<std::string, std::string> params;
    std::vector<std::string> allowed_methods;  // the path exists with these methods (a miss: 405)
};

class RouteTable {
public:
    // Throws std::logic_error for a route that an earlier one of its method would always answer first.
    void add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});

    RouteMatch match(std::string_view method, std::string_view path) const;

    // The reply of a request whose route is known: the handler's reply, or the failure body. `cancel` is the signal
    // bound to the calling coroutine's cancellation slot; at the route's deadline it is emitted, which ends the
    // handler's pending wait, and the reply is the deadline's failure.
    boost::asio::awaitable<Reply> dispatch(const Route& route, Request& request,
                                           boost::asio::cancellation_signal& cancel) const;

    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// The failure reply: {"error", "message", extra..., "trace_id"}.
Reply error_reply(const ApiError& error, std::string_view trace_id);
// The ApiError of a storage failure on a route whose internal code is `internal_code`.
ApiError storage_error(const store::StoreError& error, std::string_view internal_code = "INTERNAL_ERROR");

// A fresh trace id: 16 random bytes in hex.
std::string new_trace_id();

}  // namespace tw::backend
