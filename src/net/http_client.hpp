#pragma once
// HTTP client on libcurl's multi interface. An HttpClient is a cheap copyable handle onto one engine (one thread,
// one connection pool). Requests are awaited by coroutines; `send` completes once the status line and headers are
// in, and the body is then read whole or chunk by chunk. Cancelling the awaiting coroutine removes the transfer
// from the engine at once, closing its connection.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::net {

namespace asio = boost::asio;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
    std::string user_agent;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::seconds> pool_idle_timeout;  // idle connections older than this are not reused
    std::optional<std::chrono::seconds> tcp_keepalive;      // keep-alive probe idle time and interval
    // The redirect rules (net/redirect_policy.hpp): the hop limit (0: a redirect reply is returned as it is) and the
    // site rule (only https within the registrable domain of the URL first asked; off: any http or https target).
    long max_redirects = 10;
    bool redirects_within_site = true;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, body included
    std::optional<std::size_t> max_body_bytes;         // the transfer stops once more than this has arrived

    static HttpRequest get(std::string url) {
        HttpRequest r;
        r.url = std::move(url);
        return r;
    }
};

enum class HttpErrorKind {
    Timeout,       // the request's own timeout ran out (connect, headers or body)
    Request,       // the request could not be sent or no reply came (bad URL, connect, TLS, protocol)
    Status,        // a 4xx or 5xx reply (see HttpResponse::status_error)
    Body,          // the body could not be read
    BodyTooLarge,  // more than max_body_bytes arrived
    Cancelled,     // the awaiting coroutine was cancelled or the engine stopped
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Request;
    std::string message;  // ASCII
    int status = 0;
    bool is_timeout() const { return kind == HttpErrorKind::Timeout; }
};

namespace detail {
class Engine;
struct Transfer;
}  // namespace detail

class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();  // a body still arriving is abandoned

    int status() const { return status_; }
    const Headers& headers() const { return headers_; }
    const std::string& url() const { return url_; }
    // The first header of that name (case-insensitive).
    std::optional<std::string_view> header(std::string_view name) const;
    // The announced body length, when the reply gives one.
    std::optional<std::uint64_t> content_length() const { return content_length_; }
    // A Status error for 400 to 599: "HTTP status client error (404 Not Found) for url (...)".
    std::optional<HttpError> status_error() const;
    // A BodyTooLarge error, worded as when the body passes the cap while arriving, for an announced length above
    // max_bytes: such a body is refused before it is read.
    std::optional<HttpError> length_error(std::size_t max_bytes) const;
    // The BodyTooLarge error of this reply for a cap of max_bytes.
    HttpError too_large_error(std::size_t max_bytes) const;

    // The next piece of the body, or nothing at its end.
    asio::awaitable<std::expected<std::optional<std::string>, HttpError>> chunk();
    // The rest of the body.
    asio::awaitable<std::expected<std::string, HttpError>> body();

private:
    friend class HttpClient;
    HttpResponse(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> t);
    std::shared_ptr<detail::Engine> engine_;
    std::shared_ptr<detail::Transfer> t_;
    int status_ = 0;
    Headers headers_;
    std::string url_;
    std::optional<std::uint64_t> content_length_;
};

class HttpClient {
public:
    static std::expected<HttpClient, std::string> create(HttpClientOptions options);

    asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) const;

    const HttpClientOptions& options() const;
    // Transfers currently held by the engine (submitted and not yet removed).
    std::size_t active_transfers() const;

private:
    explicit HttpClient(std::shared_ptr<detail::Engine> e) : engine_(std::move(e)) {}
    static HttpResponse make_response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> t);
    std::shared_ptr<detail::Engine> engine_;
};

// The canonical reason phrase of a status code ("" when unknown).
std::string_view reason_phrase(int status);

// "404 Not Found"; a status without a known reason gives "{status} {unknown_reason}", or the number alone when
// unknown_reason is empty.
std::string status_text(int status, std::string_view unknown_reason = "<unknown status code>");

}  // namespace tw::net
