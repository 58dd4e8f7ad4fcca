#include "net/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "net/pending_handler.hpp"
#include "net/redirect_policy.hpp"
#include "util/text.hpp"

namespace tw::net {

namespace detail {

namespace {

using util::iequals;

// A header value without its leading blanks and its trailing blanks and line end.
std::string_view trim(std::string_view s) { return util::trim_bytes(s, " \t", " \t\r\n"); }

using util::ascii_safe;

std::once_flag g_curl_init;

}  // namespace

enum class Want { Headers, Chunk, End };

struct Transfer {
    // Set before submission, then read by the engine thread only.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string url;
    std::string request_body;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool follow = true;
    std::optional<std::size_t> max_body;
    // Engine-thread parse state of the current header block.
    int block_status = 0;
    Headers block_headers;

    std::mutex mu;  // guards everything below
    bool headers_done = false;
    int status = 0;
    Headers headers;
    std::deque<std::string> chunks;
    std::size_t received = 0;
    bool too_large = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string error_text;
    bool abandoned = false;
    Want want = Want::Headers;
    PendingHandler waiter;

    ~Transfer() {
        release_easy();
        if (header_list) curl_slist_free_all(header_list);
    }

    // Easy handles are cleaned up on the engine thread once they have left the multi handle.
    void release_easy() {
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
    }

    bool ready(Want w) const {
        switch (w) {
            case Want::Headers:
                return headers_done || finished;
            case Want::Chunk:
                return !chunks.empty() || finished;
            case Want::End:
                return finished;
        }
        return true;
    }

    // Called with mu held; hands back the waiter when its condition now holds.
    PendingHandler take_ready_waiter() {
        if (waiter && ready(want)) return std::move(waiter);
        return {};
    }

    void promote_block() {
        headers_done = true;
        status = block_status;
        headers = block_headers;
    }
};

class Engine {
public:
    explicit Engine(HttpClientOptions opts) : options(std::move(opts)) {
        multi_ = curl_multi_init();
        if (multi_ != nullptr)
            thread_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "tw-http");
                run();
            });
    }

    ~Engine() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        if (multi_ != nullptr) {
            curl_multi_wakeup(multi_);
            if (thread_.joinable()) thread_.join();
            for (auto& [easy, t] : active_) {
                curl_multi_remove_handle(multi_, easy);
                t->release_easy();
                fail(*t, CURLE_ABORTED_BY_CALLBACK, "the HTTP engine stopped");
            }
            active_.clear();
            for (auto& t : adds_) fail(*t, CURLE_ABORTED_BY_CALLBACK, "the HTTP engine stopped");
            curl_multi_cleanup(multi_);
        }
    }

    bool ok() const { return multi_ != nullptr; }

    void submit(std::shared_ptr<Transfer> t) {
        {
            std::lock_guard lk(mu_);
            ++count_;
            adds_.push_back(std::move(t));
        }
        curl_multi_wakeup(multi_);
    }

    void abandon(const std::shared_ptr<Transfer>& t) {
        PendingHandler h;
        {
            std::lock_guard lk(t->mu);
            if (t->abandoned) return;
            t->abandoned = true;
            h = std::move(t->waiter);
        }
        h.complete(asio::error::operation_aborted);
        {
            std::lock_guard lk(mu_);
            removes_.push_back(t);
        }
        curl_multi_wakeup(multi_);
    }

    std::size_t count() const { return count_.load(); }

    const HttpClientOptions options;

private:
    static void fail(Transfer& t, CURLcode code, const char* text) {
        PendingHandler h;
        {
            std::lock_guard lk(t.mu);
            if (!t.finished) {
                t.finished = true;
                t.result = code;
                t.error_text = text;
            }
            h = std::move(t.waiter);
        }
        h.complete(asio::error::operation_aborted);
    }

    void finish(CURL* easy, CURLcode code) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        auto t = it->second;
        curl_multi_remove_handle(multi_, easy);
        active_.erase(it);
        --count_;
        PendingHandler h;
        struct Cleanup {
            Transfer& t;
            ~Cleanup() { t.release_easy(); }
        } cleanup{*t};
        {
            std::lock_guard lk(t->mu);
            t->finished = true;
            t->result = code;
            if (code != CURLE_OK) {
                t->error_text = t->errbuf[0] != '\0' ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
                while (!t->error_text.empty() && (t->error_text.back() == '\n' || t->error_text.back() == ' '))
                    t->error_text.pop_back();
            } else if (!t->headers_done && t->block_status != 0) {
                t->promote_block();
            }
            h = t->take_ready_waiter();
        }
        h.complete({});
    }

    void run() {
        while (true) {
            std::vector<std::shared_ptr<Transfer>> adds, removes;
            {
                std::lock_guard lk(mu_);
                if (stop_) return;
                adds.swap(adds_);
                removes.swap(removes_);
            }
            for (auto& t : adds) {
                bool abandoned;
                {
                    std::lock_guard lk(t->mu);
                    abandoned = t->abandoned;
                }
                if (abandoned) {
                    t->release_easy();
                    --count_;
                    continue;
                }
                if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
                    --count_;
                    fail(*t, CURLE_FAILED_INIT, "the HTTP engine could not take the request");
                    continue;
                }
                active_.emplace(t->easy, t);
            }
            for (auto& t : removes) {
                auto it = active_.find(t->easy);
                if (it == active_.end()) continue;
                // Counted out before its connection closes, so a peer that sees the close never finds it counted.
                --count_;
                curl_multi_remove_handle(multi_, t->easy);  // an unfinished transfer's connection is closed
                t->release_easy();
                active_.erase(it);
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
            }
            // With no transfer the thread sleeps until submit, abandon or shutdown wakes it; curl's own timers
            // shorten the wait while transfers run.
            curl_multi_poll(multi_, nullptr, 0, active_.empty() ? INT_MAX : 1000, nullptr);
        }
    }

    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex mu_;
    bool stop_ = false;
    std::vector<std::shared_ptr<Transfer>> adds_;
    std::vector<std::shared_ptr<Transfer>> removes_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // engine thread only
    std::atomic<std::size_t> count_{0};
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->block_headers.clear();
        t->block_status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            int code = 0;
            auto digits = line.substr(sp + 1, 3);
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
            if (ec == std::errc() && p == digits.data() + 3) t->block_status = code;
        }
        return len;
    }
    if (line.empty()) {
        const int s = t->block_status;
        bool has_location = false;
        for (const auto& [k, v] : t->block_headers)
            if (iequals(k, "location")) has_location = true;
        const bool followed = t->follow && s >= 300 && s < 400 && s != 304 && has_location;
        if (s >= 200 && !followed) {
            PendingHandler h;
            {
                std::lock_guard lk(t->mu);
                if (t->abandoned) return 0;
                t->promote_block();
                h = t->take_ready_waiter();
            }
            h.complete({});
        }
        return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 && line.front() != ' ' && line.front() != '\t')
        t->block_headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    PendingHandler h;
    {
        std::lock_guard lk(t->mu);
        if (t->abandoned) return 0;
        if (!t->headers_done) t->promote_block();
        if (t->max_body && t->received + len > *t->max_body) {
            t->too_large = true;  // the waiter learns of it when the transfer finishes
            return 0;
        }
        t->received += len;
        if (len > 0) t->chunks.emplace_back(data, len);
        h = t->take_ready_waiter();
    }
    h.complete({});
    return len;
}

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

// Suspends until the transfer satisfies `want` or the awaiting coroutine is cancelled (then the transfer is
// abandoned and operation_aborted is the result).
asio::awaitable<std::tuple<ErrorCode>> wait_for(const std::shared_ptr<Engine>& engine, std::shared_ptr<Transfer> t,
                                                Want want) {
    std::weak_ptr<Engine> weak = engine;
    return asio::async_initiate<decltype(asio::as_tuple(asio::use_awaitable)) const, void(ErrorCode)>(
        [t = std::move(t), want, weak = std::move(weak)](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::unique_lock lk(t->mu);
            if (t->ready(want) || t->abandoned) {
                const bool aborted = !t->ready(want);
                lk.unlock();
                PendingHandler(std::move(handler))
                    .complete(aborted ? ErrorCode(asio::error::operation_aborted) : ErrorCode{});
                return;
            }
            t->want = want;
            t->waiter = PendingHandler(std::move(handler));
            lk.unlock();
            if (slot.is_connected()) {
                slot.assign([t, weak](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none) return;
                    if (auto e = weak.lock()) e->abandon(t);
                });
            }
        },
        kAwaitTuple);
}

bool ready_now(Transfer& t, Want want) {
    std::lock_guard lk(t.mu);
    return t.ready(want);
}

std::string request_error_prefix(const std::string& url) {
    return "error sending request for url (" + ascii_safe(url) + ")";
}

HttpError too_large_error(std::size_t max_bytes, const std::string& url) {
    return HttpError{HttpErrorKind::BodyTooLarge,
                     "response body exceeds " + std::to_string(max_bytes) + " bytes for url (" + ascii_safe(url) + ")",
                     0};
}

HttpError transport_error(const Transfer& t, bool body_phase) {
    HttpError e;
    const std::string detail = ascii_safe(t.error_text);
    if (t.too_large) return too_large_error(t.max_body.value_or(0), t.url);
    if (t.result == CURLE_OPERATION_TIMEDOUT) {
        e.kind = HttpErrorKind::Timeout;
        e.message = (body_phase ? "error reading a body from connection: " : request_error_prefix(t.url) + ": ") +
                    "operation timed out (" + detail + ")";
        return e;
    }
    if (body_phase) {
        e.kind = HttpErrorKind::Body;
        e.message = "error reading a body from connection: " + detail;
    } else {
        e.kind = HttpErrorKind::Request;
        e.message = request_error_prefix(t.url) + ": " + detail;
    }
    return e;
}

HttpError cancelled_error(const std::string& url) {
    return HttpError{HttpErrorKind::Cancelled, "request cancelled for url (" + ascii_safe(url) + ")", 0};
}

}  // namespace

}  // namespace detail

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

HttpResponse::HttpResponse(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> t)
    : engine_(std::move(engine)), t_(std::move(t)) {
    {
        std::lock_guard lk(t_->mu);
        status_ = t_->status;
        headers_ = t_->headers;
    }
    url_ = t_->url;
    bool chunked = false;
    for (const auto& [k, v] : headers_)
        if (detail::iequals(k, "transfer-encoding") && v.find("chunked") != std::string::npos) chunked = true;
    if (!chunked) {
        if (auto cl = header("content-length")) {
            std::uint64_t n = 0;
            auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
            if (ec == std::errc() && p == cl->data() + cl->size() && !cl->empty()) content_length_ = n;
        }
    }
}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& o) noexcept {
    if (this != &o) {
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
        std::lock_guard lk(t_->mu);
        finished = t_->finished;
    }
    if (!finished) engine_->abandon(t_);
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (detail::iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::optional<HttpError> HttpResponse::status_error() const {
    if (status_ < 400 || status_ > 599) return std::nullopt;
    std::string text = status_ < 500 ? "HTTP status client error (" : "HTTP status server error (";
    text += status_text(status_, "");
    text += ") for url (" + detail::ascii_safe(url_) + ")";
    return HttpError{HttpErrorKind::Status, std::move(text), status_};
}

std::optional<HttpError> HttpResponse::length_error(std::size_t max_bytes) const {
    if (!content_length_ || *content_length_ <= max_bytes) return std::nullopt;
    return detail::too_large_error(max_bytes, url_);
}

HttpError HttpResponse::too_large_error(std::size_t max_bytes) const {
    return detail::too_large_error(max_bytes, url_);
}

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

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpResponse::chunk() {
    auto t = t_;
    detail::ErrorCode ec;
    if (!detail::ready_now(*t, detail::Want::Chunk))
        ec = std::get<0>(co_await detail::wait_for(engine_, t, detail::Want::Chunk));
    if (ec) co_return std::unexpected(detail::cancelled_error(url_));
    std::lock_guard lk(t->mu);
    if (!t->chunks.empty()) {
        std::string c = std::move(t->chunks.front());
        t->chunks.pop_front();
        co_return std::optional<std::string>(std::move(c));
    }
    if (t->result != CURLE_OK || t->too_large) co_return std::unexpected(detail::transport_error(*t, true));
    co_return std::optional<std::string>{};
}

asio::awaitable<std::expected<std::string, HttpError>> HttpResponse::body() {
    auto t = t_;
    detail::ErrorCode ec;
    if (!detail::ready_now(*t, detail::Want::End))
        ec = std::get<0>(co_await detail::wait_for(engine_, t, detail::Want::End));
    if (ec) co_return std::unexpected(detail::cancelled_error(url_));
    std::lock_guard lk(t->mu);
    if (t->result != CURLE_OK || t->too_large) co_return std::unexpected(detail::transport_error(*t, true));
    std::string out;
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
    std::call_once(detail::g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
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
    if (timeout)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout->count())));
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        t->request_body = *request.body;
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
        if (request.method == "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
        t->header_list = curl_slist_append(t->header_list, "Expect:");
    }
    for (const auto& [k, v] : request.headers) {
        std::string line = k + ": " + v;
        if (v.empty()) line = k + ";";  // curl's form for a header with an empty value
        t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    engine->submit(t);
    auto ec = std::get<0>(co_await detail::wait_for(engine, t, detail::Want::Headers));
    {
        std::lock_guard lk(t->mu);
        if (ec && (t->abandoned || !t->finished)) co_return std::unexpected(detail::cancelled_error(t->url));
        if (!t->headers_done) co_return std::unexpected(detail::transport_error(*t, false));
    }
    co_return make(std::move(engine), std::move(t));
}

}  // namespace

HttpResponse HttpClient::make_response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> t) {
    return HttpResponse(std::move(engine), std::move(t));
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) const {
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
            timeout = std::max(std::chrono::milliseconds(1), *request.timeout - spent);
        }
        auto res = co_await send_once(engine, request, url, timeout, &HttpClient::make_response);
        if (!res) co_return std::move(res);
        auto step =
            next_redirect_step(rules, request.url, url, request.method, res->status(), res->header("location"), hops);
        if (step.action == RedirectStep::Action::Return) co_return std::move(res);
        if (step.action == RedirectStep::Action::Refuse)
            co_return std::unexpected(
                HttpError{HttpErrorKind::Request, detail::request_error_prefix(url) + ": " + step.refusal, 0});
        request.method = std::move(step.method);
        if (step.drop_body) request.body.reset();
        url = std::move(step.url);
    }
}

}  // namespace tw::net
