/*
 * Serves canned replies over loopback HTTP on one background thread. An accept loop starts a
 * coroutine per connection, which reads a request, logs it, picks a handler and sends the reply,
 * then repeats while the connection may stay open. One mutex guards the routes, log and counters
 * shared with the test threads, and a condition variable wakes those waiting on the log. Handlers
 * run on the server thread, so one that blocks stalls every connection.
 */
#include "fakes/fake_http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <map>

namespace tw::test {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Returns a view into the input, which must outlive it; a blank value gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Other codes get a placeholder phrase, so a test can send whatever status number it needs.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Names match in any case, as HTTP requires. When a header is repeated, the first one is returned.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

Reply Reply::json(std::string body, int status) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

Reply Reply::text(std::string body, std::string content_type, int status) {
    Reply r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(content_type)}};
    r.body = std::move(body);
    return r;
}

// Sets no Content-Type, unlike json and text.
Reply Reply::bytes(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The other fields do not matter, because send_reply tests hang before it writes anything.
Reply Reply::hang_up() {
    Reply r;
    r.hang = true;
    return r;
}

// The acceptor is built from io, so io must be declared before it and is destroyed after it.
struct FakeHttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;

    // Mutable so that the const queries can lock and wait.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::map<std::string, Handler> routes;
    std::map<std::string, Handler> prefix_routes;
    std::vector<FakeRequest> log;
    std::size_t connections = 0;
    bool stopped = false;

    void mark_closed(std::size_t idx) {
        std::lock_guard lk(mu);
        if (idx < log.size()) log[idx].client_closed_early = true;
        cv.notify_all();
    }

    // Waits for `d` while watching the socket; false when the client closed it meanwhile.
    asio::awaitable<bool> wait_watching(tcp::socket& sock, std::string& pending, asio::steady_timer::duration d,
                                        bool forever) {
        asio::steady_timer timer(sock.get_executor());
        // With no deadline, only the client closing the connection can end the wait.
        if (forever) {
            timer.expires_at(asio::steady_timer::time_point::max());
        } else {
            // The deadline is set once outside the loop, so bytes that arrive do not extend the
            // delay.
            timer.expires_after(d);
        }
        char tmp[4096];
        while (true) {
            // Whichever finishes first cancels the other; index 0 is the timer. Errors must come
            // back as values: a read that threw would not count as finished, and the wait would go
            // on until the timer ended.
            auto r = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                               sock.async_read_some(asio::buffer(tmp), asio::as_tuple(asio::use_awaitable)));
            if (r.index() == 0) co_return true;
            auto [ec, n] = std::get<1>(r);
            if (ec) co_return false;
            // These bytes belong to a later request. The buffer is the one serve reads from, so
            // they are not lost.
            pending.append(tmp, n);
        }
    }

    asio::awaitable<bool> write(tcp::socket& sock, std::string_view data) {
        auto [ec, n] = co_await asio::async_write(sock, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
        (void)n;
        co_return !ec;
    }

    // Sends one reply; false when the connection is to be closed (client gone, short body or asked for).
    asio::awaitable<bool> send_reply(tcp::socket& sock, std::string& pending, const Reply& r, std::size_t idx) {
        using std::chrono::milliseconds;
        // The request is already in the log at this point, so a test can wait for it and then
        // check that the client gave up.
        if (r.hang) {
            co_await wait_watching(sock, pending, {}, true);
            mark_closed(idx);
            co_return false;
        }
        if (r.delay_before_headers > milliseconds(0) &&
            !co_await wait_watching(sock, pending, r.delay_before_headers, false)) {
            mark_closed(idx);
            co_return false;
        }
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
        // A set content_length overrides the real size. With a 10-byte body sent 3 times and
        // content_length 50, the header says 50 but 30 bytes follow, and the connection is then
        // dropped.
        const std::uint64_t announced = r.content_length.value_or(r.body.size() * r.body_repeat);
        // Chunked framing and a length exclude each other. Another coding is listed before it, as
        // in "gzip, chunked", because chunked has to come last.
        if (r.chunked) {
            head += "Transfer-Encoding: " + (r.transfer_coding.empty() ? "" : r.transfer_coding + ", ") + "chunked\r\n";
        } else if (!r.omit_length) {
            head += "Content-Length: " + std::to_string(announced) + "\r\n";
        }
        // Without a length, only the end of the connection tells the client that the body is over.
        if (r.close_after || r.omit_length) head += "Connection: close\r\n";
        head += "\r\n";
        if (!co_await write(sock, head)) {
            mark_closed(idx);
            co_return false;
        }
        if (r.delay_before_body > milliseconds(0) &&
            !co_await wait_watching(sock, pending, r.delay_before_body, false)) {
            mark_closed(idx);
            co_return false;
        }
        std::string_view body = r.body;
        std::size_t sent = 0;
        // A chunk is its size in hex, a line break, the data and another line break, so 26 bytes
        // start with "1a". An empty piece would read as the end of the body, and the loop below
        // never sends one.
        auto send_piece = [&](std::string_view piece) -> asio::awaitable<bool> {
            if (r.chunked) {
                char hex[32];
                auto [p, ec] = std::to_chars(hex, hex + sizeof hex, piece.size(), 16);
                (void)ec;
                std::string frame(hex, p);
                frame += "\r\n";
                frame += piece;
                frame += "\r\n";
                co_return co_await write(sock, frame);
            }
            co_return co_await write(sock, piece);
        };
        // Each pass sends the whole body again from its start, so a large reply needs little
        // memory. The pause applies to the first pass only.
        for (std::uint64_t pass = 0; pass < r.body_repeat; ++pass, sent = 0) {
            while (sent < body.size()) {
                const bool pausing = pass == 0 && r.pause > milliseconds(0);
                std::size_t limit = body.size();
                // Cuts a piece short so that it ends exactly at pause_at. With 100 bytes, pause_at
                // 30 and chunk_size 64, the pieces are 30, then the pause, then 64 and 6. A
                // pause_at of 0 or beyond the body never pauses.
                if (pausing && sent < r.pause_at) limit = std::min(limit, r.pause_at);
                std::size_t step = std::min(limit - sent, r.chunked ? r.chunk_size : std::size_t{64 * 1024});
                // A chunk_size of 0 would otherwise loop forever.
                if (step == 0) break;
                if (!co_await send_piece(body.substr(sent, step))) {
                    mark_closed(idx);
                    co_return false;
                }
                sent += step;
                if (pausing && sent == r.pause_at && !co_await wait_watching(sock, pending, r.pause, false)) {
                    mark_closed(idx);
                    co_return false;
                }
            }
        }
        if (r.chunked && !co_await write(sock, "0\r\n\r\n")) {
            mark_closed(idx);
            co_return false;
        }
        {
            std::lock_guard lk(mu);
            // Means that the last write succeeded, not that the client has read it. The index
            // stays valid because the log only grows.
            log[idx].reply_complete = true;
            cv.notify_all();
        }
        if (!r.chunked && !r.omit_length && announced > body.size() * r.body_repeat)
            co_return false;  // short body: drop the line
        co_return !(r.close_after || r.omit_length);
    }

    asio::awaitable<void> serve(tcp::socket sock, std::size_t conn) {
        std::string buf;
        while (true) {
            // The read may take in bytes past the blank line, so n, not the buffer size, marks
            // where the head ends. The head is a view into the buffer, which must not change until
            // parsing is done.
            auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                           asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            FakeRequest req;
            req.connection = conn;
            std::string_view head(buf.data(), n - 4);
            req.head = std::string(head);
            auto eol = head.find("\r\n");
            std::string_view line = head.substr(0, eol);
            auto sp1 = line.find(' ');
            auto sp2 = line.rfind(' ');
            // A request line with fewer than two spaces closes the connection without a log entry.
            if (sp1 == std::string_view::npos || sp2 == sp1) co_return;
            req.method = std::string(line.substr(0, sp1));
            req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            auto q = req.target.find('?');
            req.path = req.target.substr(0, q);
            if (q != std::string::npos) req.query = req.target.substr(q + 1);
            std::size_t content_length = 0;
            // Each round steps over the previous line break and finds the next one, so eol is
            // already up to date when a line without a colon is skipped. The last header has no
            // line break after it and ends the loop.
            while (eol != std::string_view::npos) {
                head.remove_prefix(eol + 2);
                eol = head.find("\r\n");
                std::string_view h = head.substr(0, eol);
                auto colon = h.find(':');
                if (colon == std::string_view::npos) continue;
                std::string name(h.substr(0, colon));
                std::string value(trim(h.substr(colon + 1)));
                if (iequals(name, "content-length")) {
                    // A value that is not a number leaves the length at 0.
                    std::from_chars(value.data(), value.data() + value.size(), content_length);
                }
                req.headers.emplace_back(std::move(name), std::move(value));
            }
            buf.erase(0, n);
            // Part or all of the body may have arrived with the head, so this reads only while
            // bytes are lacking.
            while (buf.size() < content_length) {
                auto [ec2, m] = co_await asio::async_read(sock, asio::dynamic_buffer(buf), asio::transfer_at_least(1),
                                                          asio::as_tuple(asio::use_awaitable));
                (void)m;
                if (ec2) co_return;
            }
            req.body = buf.substr(0, content_length);
            // What remains is the start of the next request on this connection.
            buf.erase(0, content_length);
            req.received_at = std::chrono::steady_clock::now();
            Handler handler;
            std::size_t idx;
            {
                // Taking the index and adding the entry under one lock keeps req.index equal to
                // the position in the log.
                std::lock_guard lk(mu);
                idx = log.size();
                req.index = idx;
                // An exact path wins over prefixes. The path excludes the query, so a handler must
                // look at that itself.
                if (auto it = routes.find(req.path); it != routes.end()) {
                    handler = it->second;
                } else {
                    // The longest matching prefix (later keys in the map are longer among those sharing a start).
                    for (auto& [prefix, h] : prefix_routes)
                        if (req.path.starts_with(prefix)) handler = h;
                }
                // Logged before the handler runs, so wait_for_requests can return while the reply
                // is still delayed or hanging.
                log.push_back(req);
                cv.notify_all();
            }
            // Called without the lock, so a handler may itself add routes or read the log; the
            // mutex is not recursive and would block otherwise.
            Reply reply = handler ? handler(req) : Reply::text("not found", "text/plain", 404);
            if (!co_await send_reply(sock, buf, reply, idx)) {
                boost::system::error_code ignored;
                sock.shutdown(tcp::socket::shutdown_both, ignored);
                sock.close(ignored);
                co_return;
            }
        }
    }

    asio::awaitable<void> accept_loop() {
        while (true) {
            auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
                // Other errors concern a single connection attempt, so the server goes on
                // accepting.
                continue;
            }
            // Small writes go out at once; otherwise the piece before a pause could be held back
            // by the system.
            sock.set_option(tcp::no_delay(true));
            std::size_t conn;
            {
                std::lock_guard lk(mu);
                // Connection numbers start at 1, while request indexes start at 0.
                conn = ++connections;
            }
            asio::co_spawn(io, serve(std::move(sock), conn), asio::detached);
        }
    }
};

// Port 0 lets the system choose a free port, which is read back after binding. The socket listens
// before the thread starts, so clients can connect as soon as the constructor returns. The port
// never changes afterwards and is read without the lock.
FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

// A second call returns early. The lock is released before the join, because the server thread may
// need it to finish its current step. A handler must not call this, since the thread would be
// joining itself.
void FakeHttpServer::stop() {
    {
        std::lock_guard lk(impl_->mu);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    boost::system::error_code ignored;
    // Closed only after the join, so that two threads never use the acceptor at once.
    impl_->acceptor.close(ignored);
}

// The handler holds its own copy of the reply, so each request on this path gets the same answer.
void FakeHttpServer::route(std::string path, Reply reply) {
    route(std::move(path), Handler([reply = std::move(reply)](const FakeRequest&) { return reply; }));
}

// A new handler replaces the old one for later requests; a request that has already picked its
// handler keeps that copy.
void FakeHttpServer::route(std::string path, Handler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->routes[std::move(path)] = std::move(handler);
}

// Used only when no exact path matches. With "/a" and "/ab" both set, "/abc" goes to "/ab".
void FakeHttpServer::route_prefix(std::string prefix, Handler handler) {
    std::lock_guard lk(impl_->mu);
    impl_->prefix_routes[std::move(prefix)] = std::move(handler);
}

std::uint16_t FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Returns a snapshot; flags set later, such as reply_complete, do not appear in it.
std::vector<FakeRequest> FakeHttpServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lk(impl_->mu);
    return impl_->log.size();
}

// A number below the request count shows that the client reused a connection.
std::size_t FakeHttpServer::connections_accepted() const {
    std::lock_guard lk(impl_->mu);
    return impl_->connections;
}

// Counts all requests since the start, not since this call, and returns at once if enough have
// arrived. False means the time ran out.
bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->mu);
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->log.size() >= n; });
}

// The index may name a request that has not arrived yet. Only a close noticed during a wait or a
// failed write counts; one after a complete reply is not recorded.
bool FakeHttpServer::wait_client_closed(std::size_t index, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->mu);
    return impl_->cv.wait_for(lk, timeout,
                              [&] { return index < impl_->log.size() && impl_->log[index].client_closed_early; });
}

}  // namespace tw::test
