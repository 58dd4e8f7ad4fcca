/*
 * Holds the routes, finds the one for a request and runs its handler under a deadline. match gives
 * the route and its parameters, and dispatch then runs the handler through guarded, which turns
 * exceptions into an ApiError. Whatever the result, dispatch makes it a Reply: failures go through
 * error_reply, and JSON object replies get the request's trace id. Routes are tried in the order
 * they were added, so add refuses one that an earlier route would hide.
 */
#include "backend/http/route_table.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "util/diag.hpp"

namespace tw::backend {

namespace asio = boost::asio;

namespace {

// Empty segments are dropped, so "/a//b/" and "/a/b" both give a and b; match has to tell them
// apart itself.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        const auto end = path.find('/', i);
        const auto stop = end == std::string_view::npos ? path.size() : end;
        out.emplace_back(path.substr(i, stop - i));
        i = stop;
    }
    return out;
}

// The braces need a name between them: "{}" is an ordinary segment.
bool is_param(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// The parameters are gathered aside and handed over only on a full match, so a route that fails at
// its last segment leaves params untouched.
bool matches(const Route& route, const std::vector<std::string>& parts, std::map<std::string, std::string>& params) {
    if (route.segments.size() != parts.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& seg = route.segments[i];
        if (is_param(seg))
            found[seg.substr(1, seg.size() - 2)] = parts[i];
        else if (seg != parts[i])
            return false;
    }
    params = std::move(found);
    return true;
}

}  // namespace

ApiError bad_request(std::string message) {
    return ApiError{400, "INVALID_REQUEST", std::move(message), Json::object()};
}

ApiError internal_error(std::string code) { return ApiError{500, std::move(code), "服务内部错误", Json::object()}; }

// A route with its own internal code gets that code for each kind of failure, while the status
// still tells them apart: 503 for busy or unavailable, 507 for full, 500 for the rest.
ApiError storage_error(const store::StoreError& error, std::string_view internal_code) {
    const bool own_code = internal_code != "INTERNAL_ERROR";
    switch (error.kind) {
        case store::StoreErrorKind::Busy:
            return {503, own_code ? std::string(internal_code) : "STORAGE_BUSY", "服务繁忙，请稍后重试",
                    Json::object()};
        case store::StoreErrorKind::Full:
            return {507, own_code ? std::string(internal_code) : "STORAGE_FULL", "服务存储空间不足，请稍后重试",
                    Json::object()};
        case store::StoreErrorKind::Unavailable:
            return {503, own_code ? std::string(internal_code) : "STORAGE_UNAVAILABLE", "服务暂时不可用，请稍后重试",
                    Json::object()};
        case store::StoreErrorKind::Constraint:
        case store::StoreErrorKind::Internal:
            break;
    }
    return internal_error(std::string(internal_code));
}

std::string new_trace_id() {
    // Random bytes are drawn a few kilobytes at a time: one system call per request was a cost of its own.
    thread_local unsigned char pool[4096];
    // Starts as used up, so the first call on each thread fills the pool. The pool's size must
    // stay a multiple of the 16 bytes taken per id: 4096 gives 256 ids and then lands exactly on
    // the refill test.
    thread_local std::size_t used = sizeof pool;
    if (used == sizeof pool) {
        randombytes_buf(pool, sizeof pool);
        used = 0;
    }
    unsigned char bytes[16];
    std::memcpy(bytes, pool + used, sizeof bytes);
    used += sizeof bytes;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
    return out;
}

Reply error_reply(const ApiError& error, std::string_view trace_id) {
    Json body = Json::object();
    body["error"] = error.code;
    body["message"] = error.message;
    // Extra fields are written over what is there, so one named "error" or "message" replaces it.
    // The trace id comes last and cannot be replaced this way.
    if (error.extra.is_object())
        for (const auto& [key, value] : error.extra.items()) body[key] = value;
    body["trace_id"] = std::string(trace_id);
    return Reply::json(std::move(body), error.status);
}

void RouteTable::add(std::string method, std::string pattern, Handler handler, RouteOptions options) {
    Route route;
    route.method = std::move(method);
    route.segments = split_path(pattern);
    // The first route that matches answers: a route whose every request an earlier one of its method takes (the
    // same path, or a parameter where it has a name) would never be reached.
    const auto covers = [&](const Route& other) {
        // After "/items/{id}", adding "/items/new" with the same method throws, since the first
        // would take its requests. Added the other way round, both are accepted and the fixed name
        // is tried first.
        return other.method == route.method && other.segments.size() == route.segments.size() &&
               std::ranges::equal(other.segments, route.segments,
                                  [](const std::string& a, const std::string& b) { return a == b || is_param(a); });
    };
    if (const auto it = std::ranges::find_if(routes_, covers); it != routes_.end())
        throw std::logic_error("route registered twice: " + route.method + " " + pattern + " (as " + it->pattern + ")");
    // Moved only now, because the message above still needs the pattern.
    route.pattern = std::move(pattern);
    route.options = std::move(options);
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

RouteMatch RouteTable::match(std::string_view method, std::string_view path) const {
    RouteMatch out;
    const auto parts = split_path(path);
    // A trailing or doubled slash is another path.
    std::string rebuilt;
    // Joins the segments again to compare: "/a//b" comes back as "/a/b", differs from the path
    // asked for, and matches nothing.
    for (const auto& p : parts) rebuilt += "/" + p;
    if (rebuilt != path) return out;
    for (const auto& route : routes_) {
        std::map<std::string, std::string> params;
        if (!matches(route, parts, params)) continue;
        if (route.method == method) {
            // Points into the table, which must stay unchanged while the match is in use.
            out.route = &route;
            out.params = std::move(params);
            return out;
        }
        // The path fits but the method does not. With no route found, a filled list tells the
        // caller that the path exists under other methods. When a later route does match, the list
        // may still hold methods met on the way.
        if (std::ranges::find(out.allowed_methods, route.method) == out.allowed_methods.end())
            out.allowed_methods.push_back(route.method);
    }
    return out;
}

namespace {

// The handler's outcome, with whatever it throws turned into its failure (a cancelled wait among them).
asio::awaitable<Outcome> guarded(const Route& route, Request& request) {
    const auto& internal_code = route.options.internal_code;
    try {
        co_return co_await route.handler(request);
    } catch (const store::StoreFailure& f) {
        diag::event(diag::Level::Warn, "backend::store", "storage failure",
                    {{"route", route.pattern},
                     {"error", diag::escape_log_text(f.error.message)},
                     {"trace_id", request.trace_id}});
        // Answered apart from other exceptions, so that the client can tell a busy or full store
        // from a failed handler.
        co_return std::unexpected(storage_error(f.error, internal_code));
    } catch (const std::exception& e) {
        diag::event(
            diag::Level::Warn, "backend::route", "handler failed",
            {{"route", route.pattern}, {"error", diag::escape_log_text(e.what())}, {"trace_id", request.trace_id}});
    } catch (...) {
    }
    // Reached only after a throw that was not a storage failure. The exception's text goes to the
    // log at most, never into the reply.
    co_return std::unexpected(internal_error(internal_code));
}

}  // namespace

asio::awaitable<Reply> RouteTable::dispatch(const Route& route, Request& request,
                                            asio::cancellation_signal& cancel) const {
    const auto& internal_code = route.options.internal_code;
    std::optional<ApiError> failure;
    Reply reply;
    // The handler runs in this coroutine, and the deadline's timer on the same strand: when it expires while this
    // request's handler still runs, it cancels the handler's pending wait (the handler ends at its next wait that
    // takes cancellation, as a race of the two would). A timer that fires later finds `live` cleared.
    struct Watch {
        bool live = true;
        bool expired = false;
    };
    // Shared with the timer's callback, which may run after this coroutine has finished and its
    // locals are gone.
    auto watch = std::make_shared<Watch>();
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    deadline.expires_after(route.options.deadline);
    deadline.async_wait([watch, &cancel](boost::system::error_code ec) {
        if (ec || !watch->live) return;
        watch->expired = true;
        cancel.emit(asio::cancellation_type::terminal);
    });
    Outcome outcome = co_await guarded(route, request);
    // Cancelling the timer does not call back a completion already queued. Clearing the flag first
    // keeps that one from using `cancel`, which belongs to the caller and may be gone by then.
    watch->live = false;
    deadline.cancel();
    // Tested before the outcome: a cancelled handler mostly comes back from guarded as a plain
    // 500, which would hide the timeout. A success that arrives after the deadline is dropped too.
    if (watch->expired) {
        // The coroutine still counts as cancelled after the signal; without the reset, its next
        // wait would throw instead of running.
        co_await asio::this_coro::reset_cancellation_state();
        failure = ApiError{504, "REQUEST_TIMEOUT", "请求超时，请稍后重试", Json::object()};
    } else if (outcome) {
        reply = std::move(*outcome);
    } else {
        failure = std::move(outcome.error());
    }
    if (failure) {
        // Gives the route's own code to a general 5xx that the handler returned itself. More
        // specific codes, such as REQUEST_TIMEOUT, are kept.
        if (failure->status >= 500 && failure->code == "INTERNAL_ERROR" && internal_code != "INTERNAL_ERROR")
            failure->code = internal_code;
        co_return error_reply(*failure, request.trace_id);
    }
    // The text must end in its closing brace, with nothing after it, as the last character is cut
    // off. "{}" becomes "{" and takes no comma; {"a":1} becomes {"a":1 and needs one before the
    // trace id.
    if (!reply.text.empty()) {
        // The written object's last member is the trace id (32 hex digits: nothing to escape).
        reply.text.pop_back();
        if (reply.text != "{") reply.text += ',';
        reply.text += "\"trace_id\":\"" + request.trace_id + "\"}";
    } else if (!reply.stream && reply.body.is_object() && !reply.body.contains("trace_id")) {
        reply.body["trace_id"] = request.trace_id;
    }
    co_return reply;
}

}  // namespace tw::backend
