/*
 * Sends HTTP requests through libcurl and exposes the replies to coroutines. HttpClient::send()
 * loops over send_once(), which configures one easy handle, submits it to the shared engine and
 * waits for the headers; next_redirect_step() then decides whether that reply is returned, refused
 * or followed. The resulting HttpResponse keeps the engine and the Transfer alive, and its chunk()
 * or body() takes the received pieces out of the Transfer. Fields that change while a transfer
 * runs are read under the Transfer's mutex, and a response dropped before its transfer finished
 * abandons it.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

#include "net/redirect_policy.hpp"
#include "net/transfer_engine.hpp"
#include "util/text.hpp"

namespace tw::net {

// Unlisted codes give an empty view, which status_text() takes as the signal to use its caller's
// fallback. The views point at literals and stay valid.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

// Status and headers are copied once under the lock, so later lookups work on the response's own
// copy without locking.
HttpResponse::HttpResponse(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> t)
    : engine_(std::move(engine)), t_(std::move(t)) {
    {
        std::lock_guard lk(t_->mu);
        status_ = t_->status;
        headers_ = t_->headers;
    }
    url_ = t_->url;
    // A chunked reply carries no usable total, so its Content-Length is ignored and
    // content_length_ stays unset.
    bool chunked = false;
    for (const auto& [k, v] : headers_)
        if (util::iequals(k, "transfer-encoding") && v.find("chunked") != std::string::npos) chunked = true;
    if (!chunked) {
        if (auto cl = header("content-length")) {
            std::uint64_t n = 0;
            auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
            // The number must fill the whole value: "120" gives 120, while "120, 120", "120x" or a
            // number too large for 64 bits leaves the length unknown instead of wrong.
            if (ec == std::errc() && p == cl->data() + cl->size() && !cl->empty()) content_length_ = n;
        }
    }
}

// Moving empties both shared pointers of the source, so its destructor returns early and does not
// abandon the transfer that now belongs to the new object.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& o) noexcept {
    if (this != &o) {
        // The old transfer has to be abandoned before t_ is overwritten, since afterwards this
        // object no longer refers to it. The self-assignment test keeps a response from abandoning
        // its own transfer.
        if (engine_ && t_) engine_->abandon(t_);
        engine_ = std::move(o.engine_);
        t_ = std::move(o.t_);
        status_ = o.status_;
        headers_ = std::move(o.headers_);
        url_ = std::move(o.url_);
        content_length_ = o.content_length_;
    }
    return *this;
}

HttpResponse::~HttpResponse() {
    if (!engine_ || !t_) return;
    bool finished;
    {
        // The flag is read in a scope of its own, so mu is released before abandon() is called.
        std::lock_guard lk(t_->mu);
        finished = t_->finished;
    }
    if (!finished) engine_->abandon(t_);
}

// The first match wins when a header is repeated. The view points into headers_, so it must not
// outlive the response.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (util::iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

// A 404 reads "HTTP status client error (404 Not Found) for url (...)". A code without a known
// phrase, such as 599, appears as the bare number because the fallback passed is empty.
std::optional<HttpError> HttpResponse::status_error() const {
    if (status_ < 400 || status_ > 599) return std::nullopt;
    std::string text = status_ < 500 ? "HTTP status client error (" : "HTTP status server error (";
    text += status_text(status_, "");
    text += ") for url (" + util::ascii_safe(url_) + ")";
    return HttpError{HttpErrorKind::Status, std::move(text), status_};
}

std::optional<HttpError> HttpResponse::length_error(std::size_t max_bytes) const {
    // An unknown length passes, as does one equal to the limit, so this check does not replace
    // counting the bytes as they arrive.
    if (!content_length_ || *content_length_ <= max_bytes) return std::nullopt;
    return detail::too_large_error(max_bytes, url_);
}

HttpError HttpResponse::too_large_error(std::size_t max_bytes) const {
    return detail::too_large_error(max_bytes, url_);
}

// With the fallback "Unknown", 404 gives "404 Not Found" and 599 gives "599 Unknown"; with an
// empty fallback 599 gives "599" and no trailing space.
std::string status_text(int status, std::string_view unknown_reason) {
    std::string out = std::to_string(status);
    std::string_view reason = reason_phrase(status);
    if (reason.empty()) reason = unknown_reason;
    if (!reason.empty()) {
        out += ' ';
        out += reason;
    }
    return out;
}

// Yields the next piece, or an empty optional at the end of the body. The local copy of t_ keeps
// the transfer alive across the wait, but the response itself must also outlive the call, because
// url_ is read after it.
asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpResponse::chunk() {
    auto t = t_;
    detail::ErrorCode ec;
    // Data that is already there is taken without suspending.
    if (!detail::ready_now(*t, detail::Want::Chunk))
        ec = std::get<0>(co_await detail::wait_for(engine_, t, detail::Want::Chunk));
    if (ec) co_return std::unexpected(detail::cancelled_error(url_));
    std::lock_guard lk(t->mu);
    // Queued pieces go out before the result is examined, so what arrived ahead of a failure is
    // still delivered and the error follows on a later call.
    if (!t->chunks.empty()) {
        std::string c = std::move(t->chunks.front());
        t->chunks.pop_front();
        co_return std::optional<std::string>(std::move(c));
    }
    if (t->result != CURLE_OK || t->too_large) co_return std::unexpected(detail::transport_error(*t, true));
    co_return std::optional<std::string>{};
}

// Waits for the end of the transfer and joins what is queued. Unlike chunk(), it reports a failure
// at once and returns none of the partial data. Pieces already taken by chunk() are not included,
// and a second call after success finds the queue cleared.
asio::awaitable<std::expected<std::string, HttpError>> HttpResponse::body() {
    auto t = t_;
    detail::ErrorCode ec;
    if (!detail::ready_now(*t, detail::Want::End))
        ec = std::get<0>(co_await detail::wait_for(engine_, t, detail::Want::End));
    if (ec) co_return std::unexpected(detail::cancelled_error(url_));
    std::lock_guard lk(t->mu);
    if (t->result != CURLE_OK || t->too_large) co_return std::unexpected(detail::transport_error(*t, true));
    std::string out;
    // A single piece is moved out; several are summed first so that the joined string is allocated
    // once.
    if (t->chunks.size() == 1) {
        out = std::move(t->chunks.front());
    } else {
        std::size_t total = 0;
        for (const auto& c : t->chunks) total += c.size();
        out.reserve(total);
        for (const auto& c : t->chunks) out += c;
    }
    t->chunks.clear();
    co_return out;
}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
    // libcurl's global set-up has to precede the engine, whose constructor already needs a multi
    // handle.
    detail::init_curl_once();
    auto engine = std::make_shared<detail::Engine>(std::move(options));
    if (!engine->ok()) return std::unexpected(std::string("curl_multi_init failed"));
    return HttpClient(std::move(engine));
}

const HttpClientOptions& HttpClient::options() const { return engine_->options; }

std::size_t HttpClient::active_transfers() const { return engine_->count(); }

namespace {

// One request to `url`, no redirect followed.
asio::awaitable<std::expected<HttpResponse, HttpError>> send_once(
    std::shared_ptr<detail::Engine> engine, const HttpRequest& request, std::string url,
    std::optional<std::chrono::milliseconds> timeout,
    HttpResponse (*make)(std::shared_ptr<detail::Engine>, std::shared_ptr<detail::Transfer>)) {
    // The Transfer lives on the heap under shared ownership because curl keeps raw pointers into
    // it: the callback data, the error buffer and the request body. Those addresses must hold for
    // as long as the handle is in use.
    auto t = std::make_shared<detail::Transfer>();
    t->url = std::move(url);
    t->max_body = request.max_body_bytes;
    const auto& opt = engine->options;
    t->follow = false;  // redirects are judged and followed by send()
    CURL* e = curl_easy_init();
    if (e == nullptr) co_return std::unexpected(HttpError{HttpErrorKind::Request, "curl_easy_init failed", 0});
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // Other schemes that libcurl may support, such as file, are refused for the request.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Offers HTTP/2 over TLS only; plain http stays with HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Without this, a proxy's reply to CONNECT would reach on_header and mix with the headers of
    // the real reply.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opt.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, opt.user_agent.c_str());
    if (opt.connect_timeout)
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout->count()));
    if (opt.pool_idle_timeout)
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opt.pool_idle_timeout->count()));
    if (opt.tcp_keepalive) {
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opt.tcp_keepalive->count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opt.tcp_keepalive->count()));
    }
    // At least 1 ms is passed, because curl takes 0 as no limit at all.
    if (timeout)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout->count())));
    // NOBODY tells curl that no body follows; with only the verb changed to HEAD it would wait for
    // the announced bytes.
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // POSTFIELDS does not copy its data, so the bytes are first stored in the Transfer, and
        // the size is set explicitly so that a zero byte does not end the body.
        t->request_body = *request.body;
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
        // Setting POSTFIELDS turns the request into a POST, so a GET with a body needs its verb
        // restored.
        if (request.method == "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
        // An empty Expect removes the "Expect: 100-continue" header curl may add for larger
        // bodies, and with it the pause for the server's consent.
        t->header_list = curl_slist_append(t->header_list, "Expect:");
    }
    for (const auto& [k, v] : request.headers) {
        std::string line = k + ": " + v;
        // A name followed by a colon and nothing else would make curl leave the header out.
        if (v.empty()) line = k + ";";  // curl's form for a header with an empty value
        t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // Set after the last append, because the first append creates the list head. Curl does not
    // copy the list, so it stays with the Transfer.
    if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    // All options are set by now; from here on the engine drives the handle.
    engine->submit(t);
    auto ec = std::get<0>(co_await detail::wait_for(engine, t, detail::Want::Headers));
    {
        std::lock_guard lk(t->mu);
        // A cancellation can coincide with the end of the transfer. If it finished without being
        // abandoned, its real outcome counts, and the next check decides between an error and a
        // response.
        if (ec && (t->abandoned || !t->finished)) co_return std::unexpected(detail::cancelled_error(t->url));
        if (!t->headers_done) co_return std::unexpected(detail::transport_error(*t, false));
    }
    co_return make(std::move(engine), std::move(t));
}

}  // namespace

// send() passes this function to send_once() as a pointer, which lets the free function build
// responses.
HttpResponse HttpClient::make_response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> t) {
    return HttpResponse(std::move(engine), std::move(t));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
    // The local copy keeps the engine alive for the whole exchange, even if the client object goes
    // away while the coroutine is suspended.
    auto engine = engine_;
    const RedirectRules rules{engine->options.max_redirects, engine->options.redirects_within_site};
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::string url = request.url;
    for (long hops = 0;; ++hops) {
        std::optional<std::chrono::milliseconds> timeout = request.timeout;
        if (request.timeout && hops > 0) {
            // The timeout covers the whole exchange, redirects included.
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            // With a timeout of 10 s and 3 s spent, the next hop gets 7 s. Once the time is used
            // up it gets 1 ms, so the hop still fails as a timeout instead of running with a zero
            // or negative limit.
            timeout = std::max(std::chrono::milliseconds(1), *request.timeout - spent);
        }
        auto res = co_await send_once(engine, request, url, timeout, &HttpClient::make_response);
        if (!res) co_return std::move(res);
        // The rules see both the first URL and the current one, together with the number of
        // redirects already followed, which is 0 for the first reply.
        auto step =
            next_redirect_step(rules, request.url, url, request.method, res->status(), res->header("location"), hops);
        if (step.action == RedirectStep::Action::Return) co_return std::move(res);
        // The error names the URL whose reply asked for the redirect, not the refused target.
        if (step.action == RedirectStep::Action::Refuse)
            co_return std::unexpected(
                HttpError{HttpErrorKind::Request, detail::request_error_prefix(url) + ": " + step.refusal, 0});
        // Method and body changes stay in request, so they carry over to later hops. The redirect
        // reply itself is destroyed at the end of this pass, which abandons its transfer if the
        // body is still arriving.
        request.method = std::move(step.method);
        if (step.drop_body) request.body.reset();
        url = std::move(step.url);
    }
}

}  // namespace tw::net
