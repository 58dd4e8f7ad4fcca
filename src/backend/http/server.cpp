#include "backend/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <limits>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_map>
#include <thread>

#include "backend/http/forwarded.hpp"
#include "backend/http/reply_text.hpp"
#include "util/text.hpp"

namespace tw::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using SteadyClock = std::chrono::steady_clock;

// Where a connection is: set on its strand, read by the accepting side when it must make room.
enum class Phase : std::uint8_t {
    Fresh,   // new, waiting for its first request's first byte
    Idle,    // kept alive after a request, waiting for the next one
    Header,  // reading a request's header
    Body,    // reading a request's body
    Busy,    // the request is in: handled and answered
};

struct Connection {
    Connection(tcp::socket socket, std::string from, bool counted)
        : stream(std::move(socket)), address(std::move(from)), capped(counted) {}
    beast::tcp_stream stream;
    const std::string address;  // the peer's address
    const bool capped;          // counted against the cap of its address
    bool from_proxy = false;    // the peer is a trusted proxy
    std::atomic<Phase> phase{Phase::Fresh};
    // Since when it is in its phase (steady clock ticks); in Header and Body since the request's first byte.
    std::atomic<std::int64_t> since{SteadyClock::now().time_since_epoch().count()};
    std::atomic<std::uint64_t> received{0};  // bytes of the current request so far
    std::atomic<bool> shed{false};           // chosen to make room: it ends at its next step
    asio::cancellation_signal cancel;        // bound to the serving coroutine: a route's deadline ends its pending wait

    void enter(Phase p, SteadyClock::time_point at = SteadyClock::now()) {
        since = at.time_since_epoch().count();
        phase = p;
    }
};

// How slow a connection's unfinished request is: its bytes a second so far, counted as if it had had a few hundred
// bytes more, so that one just begun is not taken for slow.
double request_rate(const Connection& c, std::int64_t now) {
    const double seconds = std::chrono::duration<double>(SteadyClock::duration(now - c.since.load())).count();
    return (static_cast<double>(c.received.load()) + 512.0) / std::max(seconds, 1e-6);
}

class ChunkWriter final : public ReplyStream {
public:
    ChunkWriter(beast::tcp_stream& stream, std::chrono::milliseconds timeout) : stream_(stream), timeout_(timeout) {}

    asio::awaitable<bool> write(std::string_view data) override {
        if (failed_) co_return false;
        if (data.empty()) co_return true;
        stream_.expires_after(timeout_);
        auto [ec, n] =
            co_await asio::async_write(stream_, http::make_chunk(asio::const_buffer(data.data(), data.size())), kTuple);
        (void)n;
        if (ec) failed_ = true;
        co_return !failed_;
    }

    bool failed() const { return failed_; }

private:
    beast::tcp_stream& stream_;
    std::chrono::milliseconds timeout_;
    bool failed_ = false;
};

// Raises the soft limit of open files toward `wanted` (at most the hard limit; 0: leaves it) and gives the limit in
// force.
std::uint64_t raise_open_files(std::uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const auto soft = static_cast<std::uint64_t>(limit.rlim_cur);
    const auto hard = static_cast<std::uint64_t>(limit.rlim_max);
    if (wanted != 0 && soft < std::min(wanted, hard)) {
        limit.rlim_cur = static_cast<rlim_t>(std::min(wanted, hard));
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) return limit.rlim_cur;
    }
    return soft;
}

}  // namespace

struct HttpServer::Impl {
    Impl(const RouteTable& r, ServerOptions o)
        : routes(r),
          options(std::move(o)),
          ioc(static_cast<int>(std::max(1u, options.threads))),
          acceptor(asio::make_strand(ioc)) {}

    const RouteTable& routes;
    ServerOptions options;
    asio::io_context ioc;
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
    bool stopped = false;
    std::mutex stop_mu;

    mutable std::mutex mu;
    std::condition_variable drained;
    std::set<std::shared_ptr<Connection>> open;
    std::unordered_map<std::string, std::size_t> per_address;  // open connections of each capped address
    std::size_t shedding = 0;                                  // open ones marked shed, not yet ended
    std::size_t ceiling = 0;                                   // set at start
    std::atomic<std::size_t> live{0};                          // open, less those being shed

    // Three quarters of the ceiling or more is pressure: the header and body limits tighten.
    bool pressed() const { return live.load() * 4 >= ceiling * 3; }
    std::chrono::milliseconds header_timeout() const {
        return pressed() ? std::min(options.header_timeout, options.pressed_header_timeout) : options.header_timeout;
    }
    std::chrono::milliseconds body_grace() const {
        return pressed() ? std::min(options.body_grace, options.pressed_body_grace) : options.body_grace;
    }

    void remove(const std::shared_ptr<Connection>& c) {
        std::lock_guard lock(mu);
        open.erase(c);
        if (c->capped) {
            auto it = per_address.find(c->address);
            if (it != per_address.end() && --it->second == 0) per_address.erase(it);
        }
        if (c->shed) {
            --shedding;
        } else {
            --live;
        }
        if (open.empty()) drained.notify_all();
    }
    // Under mu, on a full server: the connections to end for room. The slowest of those that have not finished their
    // request, else the longest idle; a few at a time (a 64th of the ceiling), so that a crowd pressing on a large
    // ceiling costs one pass over the connections per few admitted.
    std::vector<std::shared_ptr<Connection>> make_room() {
        const auto now = SteadyClock::now().time_since_epoch().count();
        std::vector<std::pair<double, std::shared_ptr<Connection>>> unfinished, idle;
        for (const auto& c : open) {
            if (c->shed) continue;
            switch (c->phase.load()) {
                case Phase::Fresh:
                case Phase::Header:
                case Phase::Body:
                    unfinished.emplace_back(request_rate(*c, now), c);
                    break;
                case Phase::Idle:
                    idle.emplace_back(static_cast<double>(c->since.load()), c);
                    break;
                case Phase::Busy:
                    break;
            }
        }
        auto& pick = unfinished.empty() ? idle : unfinished;
        if (pick.empty()) return {};
        const auto n = std::min(pick.size(), std::max<std::size_t>(1, ceiling / 64));
        std::ranges::nth_element(pick, pick.begin() + static_cast<std::ptrdiff_t>(n) - 1, {},
                                 [](const auto& e) { return e.first; });
        std::vector<std::shared_ptr<Connection>> out;
        for (std::size_t k = 0; k < n; ++k) {
            pick[k].second->shed = true;
            out.push_back(std::move(pick[k].second));
        }
        shedding += out.size();
        live -= out.size();
        return out;
    }

    TrustedProxies proxies;  // trusted_proxies, read at start

    // The client of a request on a trusted proxy's connection, else the proxy's own address.
    std::string forwarded_client(const Request& request, const std::string& proxy) const {
        std::vector<std::string_view> forwarded;
        for (const auto& [name, value] : request.headers)
            if (name == "x-forwarded-for") forwarded.emplace_back(value);
        return proxies.client(forwarded).value_or(proxy);
    }

    bool origin_allowed(std::string_view origin) const {
        return std::ranges::find(options.allowed_origins, origin) != options.allowed_origins.end();
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(std::shared_ptr<Connection> conn);
    asio::awaitable<bool> write_reply(Connection& conn, Reply reply, const Request& request, bool keep_alive,
                                      std::optional<std::string_view> origin);
    // (GCC 12 destroys a class temporary made in a co_await argument twice: the failure is built here.)
    asio::awaitable<void> refuse(Connection& conn, int status, std::string code, std::string message,
                                 const Request& request, std::optional<std::string_view> origin) {
        ApiError error;
        error.status = status;
        error.code = std::move(code);
        error.message = std::move(message);
        Reply reply = error_reply(error, request.trace_id);
        co_await write_reply(conn, std::move(reply), request, false, origin);
    }
};

namespace {

// The request's fields as the route sees them, or the failure of a target that cannot be read.
std::optional<ApiError> read_head(const http::request_parser<http::string_body>& parser, std::string_view base,
                                  Request& out) {
    const auto& head = parser.get();
    out.method = std::string(head.method_string());
    out.target = std::string(head.target());
    for (const auto& field : head) out.headers.emplace_back(util::ascii_lower(field.name_string()), field.value());
    return read_request_target(out.target, base, out);
}

// Whether the request's framing can be trusted: no Transfer-Encoding, or exactly the one coding `chunked` (over all
// of its fields). Any other coding, or `chunked` not last, leaves the body's length unknown.
bool framing_ok(const http::request_parser<http::string_body>& parser) {
    const auto fields = parser.get().equal_range(http::field::transfer_encoding);
    if (fields.first == fields.second) return true;
    std::vector<std::string_view> codings;
    for (auto f = fields.first; f != fields.second; ++f)
        for (auto token : http::token_list{f->value()}) codings.emplace_back(token.data(), token.size());
    return codings.size() == 1 && util::iequals(codings.front(), "chunked") && parser.chunked();
}

// A failure of the request's own bytes (a bad chunk, a broken header), as against the connection ending or timing out.
bool malformed(const beast::error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_chunk).category()) return false;
    return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_more &&
           ec != http::error::body_limit && ec != http::error::header_limit;
}

}  // namespace

asio::awaitable<void> HttpServer::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kTuple);
        if (stopping) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            // Out of descriptors or a connection reset before it was taken: wait a little and go on.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(20));
            co_await pause.async_wait(kTuple);
            continue;
        }
        auto remote = socket.remote_endpoint(ec);
        if (ec) continue;
        std::string from = plain_address(remote.address()).to_string();
        const bool from_proxy = proxies.contains(remote.address());
        const bool capped = options.max_connections_per_address != 0 && !from_proxy;
        socket.set_option(tcp::no_delay(true), ec);
        std::shared_ptr<Connection> conn;
        std::vector<std::shared_ptr<Connection>> shed;
        {
            std::lock_guard lock(mu);
            auto held = capped ? per_address.find(from) : per_address.end();
            bool refused = held != per_address.end() && held->second >= options.max_connections_per_address;
            if (!refused && open.size() - shedding >= ceiling) {
                // Full: others make room, else the new one is refused.
                shed = make_room();
                refused = shed.empty();
            }
            if (refused) {
                beast::error_code ignored;
                socket.close(ignored);
                continue;
            }
            conn = std::make_shared<Connection>(std::move(socket), from, capped);
            conn->from_proxy = from_proxy;
            open.insert(conn);
            ++live;
            if (capped) ++per_address[from];
        }
        // A shed connection waiting for bytes ends now; one whose request has just come in ends after its reply.
        for (auto& c : shed) {
            asio::post(c->stream.get_executor(), [c] {
                if (c->phase != Phase::Busy) c->stream.cancel();
            });
        }
        asio::co_spawn(
            conn->stream.get_executor(), serve(conn),
            asio::bind_cancellation_slot(conn->cancel.slot(), [this, conn](std::exception_ptr) { remove(conn); }));
    }
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> conn) {
    beast::flat_buffer buffer;
    auto& stream = conn->stream;
    const std::string& peer = conn->address;
    // Set when the connection ends with a refusal whose request may still be arriving: the rest is read and dropped
    // for a short while before the socket closes, so that the client is not reset before it reads the refusal.
    bool drain = false;
    bool served = false;  // a request was answered on it
    for (;;) {
        if (stopping || conn->shed) break;
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
        // The route's cap is set once the route is known; Beast would otherwise refuse a long announced body while
        // reading the header, before the route could answer 413.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (buffer.size() == 0) {
            // Idle until the next request's first byte (or closed after the idle limit, or to make room). A new
            // connection under pressure has the header's limit.
            if (served) conn->enter(Phase::Idle);
            stream.expires_after(served || !pressed() ? options.read_timeout
                                                      : std::min(options.read_timeout, options.pressed_header_timeout));
            auto [wec, wn] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
            if (wec || conn->shed) break;
            buffer.commit(wn);
        }
        // From its first byte, a request's header has a limit of its own (taken again at each piece, so that it
        // tightens under pressure), and the whole request the read limit.
        const auto begun = SteadyClock::now();
        const auto read_end = begun + options.read_timeout;
        conn->received = buffer.size();
        conn->enter(Phase::Header, begun);
        beast::error_code ec;
        for (;;) {
            buffer.consume(parser.put(buffer.data(), ec));
            if (ec != http::error::need_more) break;
            ec = {};
            stream.expires_at(std::min(begun + header_timeout(), read_end));
            auto [rec, rn] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
            if (!rec && conn->shed) ec = asio::error::operation_aborted;
            if (rec || ec) {
                ec = rec ? rec : ec;
                break;
            }
            buffer.commit(rn);
            conn->received += rn;
        }
        if (ec) {
            if (ec == http::error::header_limit) {
                Request req;
                req.trace_id = new_trace_id();
                co_await refuse(*conn, 431, "HEADER_TOO_LARGE", "request header too large", req, std::nullopt);
                drain = true;
            } else if (ec != asio::error::operation_aborted && ec != beast::error::timeout &&
                       ec != http::error::end_of_stream && ec != asio::error::eof &&
                       ec != asio::error::connection_reset) {
                Request req;
                req.trace_id = new_trace_id();
                co_await refuse(*conn, 400, "INVALID_REQUEST", "malformed request", req, std::nullopt);
                drain = true;
            }
            break;
        }

        Request request;
        request.trace_id = new_trace_id();
        const bool keep_alive = parser.get().keep_alive();
        auto early = read_head(parser, options.base_path, request);
        request.peer = conn->from_proxy ? forwarded_client(request, peer) : peer;
        const auto origin = request.header("origin");
        const bool origin_ok = !origin || origin_allowed(*origin);
        std::optional<std::string_view> cors_origin = origin_ok ? origin : std::nullopt;

        // Failures decided on the header alone are answered at once and end the connection (its body is unread).
        drain = !parser.is_done();
        if (!framing_ok(parser)) {
            drain = true;
            co_await refuse(*conn, 400, "INVALID_REQUEST", "unsupported transfer coding", request, cors_origin);
            break;
        }
        if (early) {
            co_await refuse(*conn, early->status, early->code, early->message, request, cors_origin);
            break;
        }
        if (!origin_ok) {
            co_await refuse(*conn, 403, "ORIGIN_NOT_ALLOWED", "origin not allowed", request, cors_origin);
            break;
        }
        auto match = routes.match(request.method, request.path);
        if (request.method == "OPTIONS" && origin) {
            if (match.allowed_methods.empty() && !match.route) {
                co_await refuse(*conn, 404, "NOT_FOUND", "no such route", request, cors_origin);
                break;
            }
            Reply preflight;
            preflight.status = 204;
            std::string methods;
            for (const auto& m : match.allowed_methods) methods += (methods.empty() ? "" : ", ") + m;
            preflight.headers.emplace_back("Access-Control-Allow-Methods", methods);
            preflight.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
            preflight.headers.emplace_back("Access-Control-Max-Age", "600");
            preflight.body = nullptr;
            if (!co_await write_reply(*conn, std::move(preflight), request, false, cors_origin)) break;
            break;
        }
        if (!match.route) {
            if (match.allowed_methods.empty()) {
                co_await refuse(*conn, 404, "NOT_FOUND", "no such route", request, cors_origin);
            } else {
                co_await refuse(*conn, 405, "METHOD_NOT_ALLOWED", "method not allowed", request, cors_origin);
            }
            break;
        }
        const Route& route = *match.route;
        request.params = std::move(match.params);
        const auto cap = route.options.max_body;
        if (auto length = parser.content_length(); length && *length > cap) {
            co_await refuse(*conn, 413, "PAYLOAD_TOO_LARGE", "request body too large", request, cors_origin);
            break;
        }
        parser.body_limit(cap);
        if (auto expect = request.header("expect"); expect && util::iequals(*expect, "100-continue")) {
            http::response<http::empty_body> go{http::status::continue_, 11};
            auto [wec, wn] = co_await http::async_write(stream, go, kTuple);
            (void)wn;
            if (wec) break;
        }
        if (!parser.is_done()) {
            // The body must keep up a minimum rate after a short grace (shorter under pressure).
            conn->phase = Phase::Body;
            const auto body_start = SteadyClock::now();
            std::uint64_t received = 0;
            beast::error_code bec;
            while (!parser.is_done()) {
                auto due = read_end;
                if (options.min_body_rate != 0)
                    due = std::min(due, body_start + body_grace() +
                                            std::chrono::milliseconds(received * 1000 / options.min_body_rate));
                stream.expires_at(due);
                auto [rec, rn] = co_await http::async_read_some(stream, buffer, parser, kTuple);
                if (!rec && conn->shed) rec = asio::error::operation_aborted;
                if (rec) {
                    bec = rec;
                    break;
                }
                received += rn;
                conn->received += rn;
            }
            if (bec == http::error::body_limit) {
                co_await refuse(*conn, 413, "PAYLOAD_TOO_LARGE", "request body too large", request, cors_origin);
                break;
            }
            if (malformed(bec)) {
                co_await refuse(*conn, 400, "INVALID_REQUEST", "malformed request body", request, cors_origin);
                break;
            }
            if (bec) {
                drain = false;
                break;
            }
        }
        drain = false;
        request.body = std::move(parser.get().body());
        stream.expires_never();
        conn->enter(Phase::Busy);

        Reply reply = co_await routes.dispatch(route, request, conn->cancel);
        const bool keep = keep_alive && !stopping && !conn->shed;
        if (!co_await write_reply(*conn, std::move(reply), request, keep, cors_origin)) break;
        if (!keep) break;
        served = true;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (drain) {
        stream.expires_after(options.drain_timeout);
        std::size_t dropped = 0;
        std::array<char, 16 * 1024> scratch;
        while (dropped < options.drain_limit) {
            auto [dec, dn] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
            if (dec) break;
            dropped += dn;
        }
    }
    stream.close();
}

asio::awaitable<bool> HttpServer::Impl::write_reply(Connection& conn, Reply reply, const Request& request,
                                                    bool keep_alive, std::optional<std::string_view> origin) {
    auto& stream = conn.stream;
    auto set_common = [&](auto& res) {
        res.set(http::field::server, "tidewell-backend");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Trace-Id", request.trace_id);
        if (origin) {
            res.set(http::field::access_control_allow_origin, *origin);
            res.set(http::field::vary, "Origin");
        }
        for (const auto& [name, value] : reply.headers) res.set(name, value);
        res.keep_alive(keep_alive);
    };
    stream.expires_after(options.write_timeout);
    if (reply.stream) {
        http::response<http::empty_body> res{static_cast<http::status>(reply.status), 11};
        set_common(res);
        res.set(http::field::content_type, reply.content_type);
        res.chunked(true);
        http::response_serializer<http::empty_body> sr{res};
        auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
        (void)n;
        if (ec) co_return false;
        ChunkWriter writer(stream, options.write_timeout);
        co_await reply.stream(writer);
        if (writer.failed()) co_return false;
        stream.expires_after(options.write_timeout);
        auto [lec, ln] = co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
        (void)ln;
        co_return !lec;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    set_common(res);
    if (reply.status != 204 && reply.status != 304 && !reply.text.empty()) {
        res.set(http::field::content_type, reply.content_type);
        res.body() = std::move(reply.text);
    } else if (reply.status != 204 && reply.status != 304 && !reply.body.is_null()) {
        res.set(http::field::content_type, reply.content_type);
        res.body() = reply_text(reply.body);
    }
    res.prepare_payload();
    auto [ec, n] = co_await http::async_write(stream, res, kTuple);
    (void)n;
    co_return !ec;
}

HttpServer::HttpServer(const RouteTable& routes, ServerOptions options)
    : impl_(std::make_unique<Impl>(routes, std::move(options))) {}

HttpServer::~HttpServer() { stop(std::chrono::milliseconds(0)); }

std::expected<void, std::string> HttpServer::start() {
    auto& i = *impl_;
    beast::error_code ec;
    auto address = asio::ip::make_address(i.options.address, ec);
    if (ec) return std::unexpected("invalid listen address " + i.options.address);
    auto proxies = TrustedProxies::from(i.options.trusted_proxies);
    if (!proxies) return std::unexpected(proxies.error());
    i.proxies = std::move(*proxies);
    // Room is kept beside the connections for the database, the log and the process's other files.
    const auto files = raise_open_files(i.options.open_files);
    const auto room = 64 + files / 16;
    const std::uint64_t fits = files > room ? files - room : 1;
    i.ceiling =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(fits, i.options.max_connections)));
    tcp::endpoint endpoint(address, i.options.port);
    i.acceptor.open(endpoint.protocol(), ec);
    if (!ec) i.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) i.acceptor.bind(endpoint, ec);
    if (!ec) i.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected("cannot listen on " + i.options.address + ":" + std::to_string(i.options.port) + ": " +
                               ec.message());
    asio::co_spawn(i.acceptor.get_executor(), i.accept_loop(), asio::detached);
    for (unsigned t = 0; t < std::max(1u, i.options.threads); ++t) {
        i.threads.emplace_back([&i] {
            pthread_setname_np(pthread_self(), "tw-backend");
            i.ioc.run();
        });
    }
    return {};
}

std::string HttpServer::address() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? impl_->options.address : ep.address().to_string();
}

std::uint16_t HttpServer::port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

std::size_t HttpServer::connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->open.size();
}

std::size_t HttpServer::max_connections() const { return impl_->ceiling; }

void HttpServer::stop(std::chrono::milliseconds grace) {
    auto& i = *impl_;
    std::lock_guard stop_lock(i.stop_mu);
    if (i.stopped) return;
    i.stopped = true;
    i.stopping = true;
    if (!i.threads.empty()) {
        asio::post(i.acceptor.get_executor(), [&i] {
            beast::error_code ignored;
            i.acceptor.close(ignored);
        });
        {
            std::unique_lock lock(i.mu);
            for (const auto& conn : i.open) {
                asio::post(conn->stream.get_executor(), [conn] {
                    const auto p = conn->phase.load();
                    if (p == Phase::Fresh || p == Phase::Idle || p == Phase::Header) conn->stream.cancel();
                });
            }
            i.drained.wait_for(lock, grace, [&i] { return i.open.empty(); });
        }
        i.ioc.stop();
        for (auto& t : i.threads) t.join();
        i.threads.clear();
    }
    beast::error_code ignored;
    i.acceptor.close(ignored);
}

}  // namespace tw::backend
