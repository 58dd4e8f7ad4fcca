#pragma once
// The one request path: a GET with its headers under one deadline (the whole exchange, body included), the status
// rule, the body cap (announced length first, then counted while arriving) and, for fetch_json, the parse. Every
// failure is a FetchError; each caller words it with a pure function of its own.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "util/json.hpp"

namespace tw::net {

enum class FetchErrorKind {
    Timeout,        // the deadline passed before the reply's head arrived
    Request,        // the request could not be sent or no reply came
    Cancelled,      // cancelled before the reply's head arrived
    Status,         // a status the request does not accept (see FetchRequest::only_success)
    TooLarge,       // the announced or the arrived body passed the cap
    ReadTimeout,    // the deadline passed while the body arrived
    Read,           // the body broke off
    ReadCancelled,  // cancelled while the body arrived
    Parse,          // fetch_json: the body is not one JSON document
};

struct FetchError {
    FetchErrorKind kind = FetchErrorKind::Request;
    int status = 0;      // Status: the reply's status
    std::string detail;  // the client's text (ASCII, URL included); Status: the 4xx/5xx text or ""; Parse: the parser's

    bool operator==(const FetchError&) const = default;
};

struct FetchRequest {
    std::string url;
    Headers headers;
    std::optional<std::chrono::milliseconds> deadline;  // the whole exchange, body included; none: no limit
    std::size_t max_body_bytes = 0;
    // true: only 2xx is accepted; false: everything but 4xx and 5xx.
    bool only_success = true;
    // Called once the status and the announced length passed, with that length; then once for every piece.
    std::function<void(std::optional<std::uint64_t>)> on_head;
    std::function<void(std::size_t)> on_piece;

    // A GET, carrying a Referer when one is given.
    static FetchRequest get(std::string url, std::optional<std::string> referer,
                            std::optional<std::chrono::milliseconds> deadline, std::size_t max_body_bytes);
};

struct FetchedBody {
    int status = 0;
    std::string body;
    std::optional<std::string> content_type;
};

asio::awaitable<std::expected<FetchedBody, FetchError>> fetch_body(HttpClient client, FetchRequest request);
asio::awaitable<std::expected<Json, FetchError>> fetch_json(HttpClient client, FetchRequest request);

// Parses a whole body as one JSON value; the error is the parser's text made valid UTF-8.
std::expected<Json, std::string> parse_json_body(std::string_view body);

struct Retries {
    int attempts = 1;
    std::chrono::milliseconds pause{0};  // between the end of one attempt and the start of the next
};

// Runs attempt(1), and again with the next number while attempts remain and again(result) holds; the last result.
template <class Attempt, class Again>
auto with_retries(Retries retries, Attempt attempt, Again again) -> decltype(attempt(1)) {
    auto result = co_await attempt(1);
    for (int n = 2; n <= retries.attempts && again(result); ++n) {
        if (retries.pause.count() > 0) {
            asio::steady_timer pause(co_await asio::this_coro::executor, retries.pause);
            co_await pause.async_wait(asio::use_awaitable);
        }
        result = co_await attempt(n);
    }
    co_return result;
}

}  // namespace tw::net
