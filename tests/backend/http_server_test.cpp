// The HTTP server alone, on routes of the test's own: keep-alive, body caps, deadlines, the origin check, streamed
// replies, slow clients and the graceful stop.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/http/body.hpp"
#include "backend/http/server.hpp"
#include "backend_harness.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(d);
    co_await t.async_wait(asio::use_awaitable);
}

struct Server {
    backend::RouteTable routes;
    std::unique_ptr<backend::HttpServer> server;
    std::atomic<int> finished{0};

    explicit Server(backend::ServerOptions options = {}) {
        routes.add("POST", "/echo", [](backend::Request& r) -> asio::awaitable<backend::Outcome> {
            auto body = backend::json_object_body(r);
            if (!body) co_return std::unexpected(body.error());
            co_return backend::Reply::json(Json{{"got", *body}});
        });
        backend::RouteOptions small;
        small.max_body = 100;
        routes.add(
            "POST", "/small",
            [](backend::Request& r) -> asio::awaitable<backend::Outcome> {
                co_return backend::Reply::json(Json{{"size", r.body.size()}});
            },
            small);
        routes.add("GET", "/items/{id}", [](backend::Request& r) -> asio::awaitable<backend::Outcome> {
            co_return backend::Reply::json(
                Json{{"id", r.params["id"]}, {"q", std::string(r.query_value("q").value_or(""))}});
        });
        routes.add("GET", "/slow", [this](backend::Request&) -> asio::awaitable<backend::Outcome> {
            co_await sleep_for(400ms);
            ++finished;
            co_return backend::Reply::json(Json{{"slow", true}});
        });
        backend::RouteOptions short_deadline;
        short_deadline.deadline = 100ms;
        routes.add(
            "GET", "/stuck",
            [](backend::Request&) -> asio::awaitable<backend::Outcome> {
                co_await sleep_for(5s);
                co_return backend::Reply::json(Json::object());
            },
            short_deadline);
        routes.add(
            "GET", "/brief",
            [](backend::Request&) -> asio::awaitable<backend::Outcome> {
                co_return backend::Reply::json(Json{{"brief", true}});
            },
            short_deadline);
        routes.add("GET", "/peer", [](backend::Request& r) -> asio::awaitable<backend::Outcome> {
            co_return backend::Reply::json(Json{{"peer", r.peer}});
        });
        routes.add("GET", "/throws", [](backend::Request&) -> asio::awaitable<backend::Outcome> {
            throw std::runtime_error("boom");
            co_return backend::Reply::json(Json::object());
        });
        routes.add("GET", "/stream", [](backend::Request&) -> asio::awaitable<backend::Outcome> {
            backend::Reply r;
            r.content_type = "text/event-stream";
            r.stream = [](backend::ReplyStream& out) -> asio::awaitable<void> {
                for (int i = 0; i < 3; ++i) co_await out.write("data: " + std::to_string(i) + "\n\n");
            };
            co_return r;
        });
        server = std::make_unique<backend::HttpServer>(routes, std::move(options));
        auto started = server->start();
        EXPECT_TRUE(started.has_value());
    }
    std::uint16_t port() const { return server->port(); }
};

// A raw socket to the server, for what a well-behaved client never sends; from another address of this host when
// `from` names one (the whole of 127/8 is loopback).
int raw_connect(std::uint16_t port, const char* from = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Waits (a bounded while) until the server holds n connections.
bool wait_for_connections(const backend::HttpServer& server, std::size_t n) {
    for (int i = 0; i < 500; ++i) {
        if (server.connections() == n) return true;
        std::this_thread::sleep_for(10ms);
    }
    return server.connections() == n;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(BackendHttp, ARouteAnEarlierOneWouldAlwaysAnswerIsRefused) {
    const auto handler = [](backend::Request&) -> asio::awaitable<backend::Outcome> {
        co_return backend::Reply::json(Json::object());
    };
    backend::RouteTable routes;
    routes.add("GET", "/items/new", handler);
    routes.add("GET", "/items/{id}", handler);  // a literal first, then the parameter: both are reached
    routes.add("POST", "/items/{id}", handler);
    routes.add("GET", "/items/{id}/notes", handler);
    for (const char* shadowed : {"/items/{other}", "/items/old", "/items/new"})
        EXPECT_THROW(routes.add("GET", shadowed, handler), std::logic_error) << shadowed;
    EXPECT_THROW(routes.add("POST", "/items/{id}", handler), std::logic_error);
    EXPECT_EQ(routes.routes().size(), 4u);
}

TEST(BackendHttp, KeepAliveServesManyRequestsOnOneConnection) {
    Server s;
    HttpConnection c(s.port());
    for (int i = 0; i < 5; ++i) {
        auto r = c.call("POST", "/api/echo", R"({"n":)" + std::to_string(i) + "}");
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body["got"]["n"], i);
        EXPECT_EQ(r.body["trace_id"], r.headers["x-trace-id"]);
    }
    EXPECT_EQ(c.connects(), 1);
    auto p = c.call("GET", "/api/items/42?q=a%20b");
    EXPECT_EQ(p.body["id"], "42");
    EXPECT_EQ(p.body["q"], "a b");
}

TEST(BackendHttp, MissesAndFailuresCarryTheErrorBody) {
    Server s;
    struct Case {
        std::string method, target, code;
        int status;
    };
    const std::vector<Case> cases{
        {"GET", "/api/nothing", "NOT_FOUND", 404},     {"GET", "/other/echo", "NOT_FOUND", 404},
        {"GET", "/api/echo/", "NOT_FOUND", 404},       {"GET", "/api/echo", "METHOD_NOT_ALLOWED", 405},
        {"GET", "/api/throws", "INTERNAL_ERROR", 500}, {"GET", "/api/stuck", "REQUEST_TIMEOUT", 504},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.target);
        auto r = http(s.port(), k.method, k.target);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.body.value("error", ""), k.code);
        EXPECT_TRUE(r.body["message"].is_string());
        EXPECT_EQ(r.body.value("trace_id", ""), r.headers["x-trace-id"]);
    }
}

TEST(BackendHttp, ADeadlineEndsItsOwnRequestOnly) {
    Server s;
    HttpConnection c(s.port());
    // A request its deadline ends, then on the same connection one that runs past that deadline, and one that
    // outlives the 100 ms deadline of the quick request before it: each is answered as its own.
    auto stuck = c.call("GET", "/api/stuck");
    EXPECT_EQ(stuck.status, 504);
    EXPECT_EQ(stuck.body["error"], "REQUEST_TIMEOUT");
    auto slow = c.call("GET", "/api/slow");
    EXPECT_EQ(slow.status, 200) << slow.raw;
    EXPECT_EQ(c.call("GET", "/api/brief").status, 200);
    slow = c.call("GET", "/api/slow");
    EXPECT_EQ(slow.status, 200) << slow.raw;
    EXPECT_EQ(s.finished.load(), 2);
    EXPECT_EQ(c.call("POST", "/api/echo", "{}").status, 200);
    EXPECT_EQ(c.connects(), 1);
}

TEST(BackendHttp, BodyCapIsTheRoutes) {
    Server s;
    HttpConnection c(s.port());
    EXPECT_EQ(c.call("POST", "/api/small", std::string(100, 'x')).status, 200);
    auto big = c.call("POST", "/api/small", std::string(101, 'x'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body["error"], "PAYLOAD_TOO_LARGE");
    // The default cap of 64 KiB on other routes.
    EXPECT_EQ(c.call("POST", "/api/echo", "{\"a\":\"" + std::string(70'000, 'x') + "\"}").status, 413);
    // A chunked body that grows past the cap while it arrives.
    int fd = raw_connect(s.port());
    std::string req = "POST /api/small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 5; ++i) req += "20\r\n" + std::string(32, 'y') + "\r\n";
    req += "0\r\n\r\n";
    ::send(fd, req.data(), req.size(), 0);
    EXPECT_NE(read_all(fd).find("413"), std::string::npos);
    ::close(fd);
}

// The replies in a stream of bytes: how many status lines it holds.
int replies_in(const std::string& bytes) {
    int n = 0;
    for (auto at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
}

TEST(BackendHttp, OnlyALoneChunkedCodingFramesABody) {
    Server s;
    // Each coding hides a second request in what would be the body; it must never be answered.
    const std::string smuggled = "GET /api/items/7 HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<std::string> codings{
        "Transfer-Encoding: xchunked\r\n",
        "Transfer-Encoding: chunked, identity\r\n",
        "Transfer-Encoding: identity\r\n",
        "Transfer-Encoding: gzip\r\n",
        "Transfer-Encoding: gzip, chunked\r\n",
        "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
        "Transfer-Encoding:\r\n",
    };
    for (const auto& coding : codings) {
        SCOPED_TRACE(coding);
        int fd = raw_connect(s.port());
        const std::string req = "POST /api/echo HTTP/1.1\r\nHost: x\r\n" + coding + "\r\n" + smuggled;
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        const auto got = read_all(fd);
        ::close(fd);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;
        EXPECT_NE(got.find("INVALID_REQUEST"), std::string::npos) << got;
        EXPECT_EQ(replies_in(got), 1) << got;
    }
    // A lone chunked (any case) is read as chunks, and an invalid chunk size is answered before the close.
    struct Case {
        std::string body, status;
    };
    const std::vector<Case> chunked{
        {"2\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 200"},
        {"zz\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"-2\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& k : chunked) {
        SCOPED_TRACE(k.body);
        int fd = raw_connect(s.port());
        const std::string req =
            "POST /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n" + k.body;
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        const auto got = read_all(fd);
        ::close(fd);
        EXPECT_TRUE(got.starts_with(k.status)) << got;
    }
}

TEST(BackendHttp, ARefusedBodyIsReadSoThatItsClientReadsTheRefusal) {
    backend::ServerOptions options;
    options.drain_limit = 64 * 1024 * 1024;
    Server s(options);
    // A client that sends its whole body before it reads: a reset before the body is in would lose the 413. The
    // body is well past what the two sockets' buffers hold.
    int fd = raw_connect(s.port());
    const std::string body(32 * 1024 * 1024, 'x');
    const std::string req =
        "POST /api/small HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<bool> sent_all{false};
    std::thread sender([&] {
        std::size_t at = 0;
        while (at < req.size()) {
            const auto n = ::send(fd, req.data() + at, req.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
        sent_all = true;
    });
    const auto got = read_all(fd);
    sender.join();
    ::close(fd);
    EXPECT_TRUE(sent_all.load());
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got.substr(0, 200);
    EXPECT_NE(got.find("PAYLOAD_TOO_LARGE"), std::string::npos);
}

TEST(BackendHttp, DeepOrBrokenJsonIsRefused) {
    Server s;
    HttpConnection c(s.port());
    EXPECT_EQ(c.call("POST", "/api/echo", "{\"a\":" + std::string(500, '[') + std::string(500, ']') + "}").status, 200);
    auto deep = c.call("POST", "/api/echo", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}");
    EXPECT_EQ(deep.status, 400);
    EXPECT_EQ(deep.body["error"], "INVALID_REQUEST");
    EXPECT_EQ(c.call("POST", "/api/echo", "{\"a\":\"\xff\xfe\"}").status, 400);
    EXPECT_EQ(c.call("POST", "/api/echo", "{\"a\":1,}").status, 400);
}

TEST(BackendHttp, OnlyTheAppsOwnPagesMayCall) {
    Server s;
    HttpConnection c(s.port());
    auto own = c.call("POST", "/api/echo", "{}", {{"Origin", "tidewell://localhost"}});
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.headers["access-control-allow-origin"], "tidewell://localhost");
    auto other = c.call("POST", "/api/echo", "{}", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(other.body["error"], "ORIGIN_NOT_ALLOWED");
    EXPECT_EQ(other.headers.count("access-control-allow-origin"), 0u);
    auto preflight = c.call("OPTIONS", "/api/echo", std::nullopt,
                            {{"Origin", "tidewell://localhost"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.headers["access-control-allow-methods"], "POST");
    EXPECT_NE(preflight.headers["access-control-allow-headers"].find("Authorization"), std::string::npos);
    // Without an Origin (the program's own proxy) a call is served.
    EXPECT_EQ(c.call("POST", "/api/echo", "{}").status, 200);
}

TEST(BackendHttp, StreamedReplyArrivesInPieces) {
    Server s;
    auto r = http(s.port(), "GET", "/api/stream");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "text/event-stream");
    EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
    EXPECT_EQ(r.raw, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
}

TEST(BackendHttp, ContinueIsSentForAnExpectingClient) {
    Server s;
    int fd = raw_connect(s.port());
    std::string head =
        "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Expect: 100-continue\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), 0);
    char buf[64] = {};
    const auto n = ::recv(fd, buf, sizeof buf - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(std::string(buf).starts_with("HTTP/1.1 100 Continue"));
    ::send(fd, "{}", 2, 0);
    EXPECT_NE(read_all(fd).find("200 OK"), std::string::npos);
    ::close(fd);
}

TEST(BackendHttp, SlowClientIsCutOffAndOthersAreServed) {
    backend::ServerOptions options;
    options.read_timeout = 300ms;
    Server s(options);
    int fd = raw_connect(s.port());
    const auto t0 = std::chrono::steady_clock::now();
    std::string part = "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{";
    ::send(fd, part.data(), part.size(), 0);
    // Meanwhile another client is served at once.
    auto r = http(s.port(), "POST", "/api/echo", Json::object());
    EXPECT_EQ(r.status, 200);
    // The slow one's connection is closed by the deadline, well before the test's own 5 s receive limit.
    char buf[256];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    EXPECT_LE(n, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ::close(fd);
    // An idle connection that never sends is closed too.
    int idle = raw_connect(s.port());
    EXPECT_LE(::recv(idle, buf, sizeof buf, 0), 0);
    ::close(idle);
}

TEST(BackendHttp, OneAddressCannotHoldEveryConnection) {
    backend::ServerOptions options;
    options.max_connections = 8;
    options.max_connections_per_address = 3;
    options.header_timeout = 10s;  // the slow ones are held for the whole test
    Server s(options);
    // Twelve slow headers from one address: three are held, the others closed at once.
    std::vector<int> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(raw_connect(s.port()));
        const std::string part = "POST /api/echo HTTP/1.1\r\nHost: x\r\n";
        ::send(slow.back(), part.data(), part.size(), MSG_NOSIGNAL);
    }
    EXPECT_TRUE(wait_for_connections(*s.server, 3));
    // Another address is served meanwhile.
    int other = raw_connect(s.port(), "127.0.0.2");
    const std::string req = "GET /api/items/5 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(other, req.data(), req.size(), MSG_NOSIGNAL);
    const auto got = read_all(other);
    ::close(other);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    for (int fd : slow) ::close(fd);
}

TEST(BackendHttp, HeaderAndBodyHaveTheirOwnLimits) {
    backend::ServerOptions options;
    options.header_timeout = 200ms;
    options.body_grace = 200ms;
    options.min_body_rate = 1000;
    Server s(options);
    // Each sends part of its request and then nothing: closed long before the 10 s read limit (and the test's own
    // 5 s receive limit, which would read as -1).
    const std::vector<std::string> parts{
        "POST /api/echo HTTP/1.1\r\nHost: x\r\n",
        "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"a\":",
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part);
        int fd = raw_connect(s.port());
        ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        char buf[256];
        EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);
        ::close(fd);
    }
    // A connection that waits between requests keeps the idle limit.
    HttpConnection c(s.port());
    EXPECT_EQ(c.call("POST", "/api/echo", "{}").status, 200);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(c.call("POST", "/api/echo", "{}").status, 200);
    EXPECT_EQ(c.connects(), 1);
}

TEST(BackendHttp, AFullServerClosesItsLongestIdleConnection) {
    backend::ServerOptions options;
    options.max_connections = 3;
    Server s(options);
    std::vector<std::unique_ptr<HttpConnection>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<HttpConnection>(s.port()));
        ASSERT_EQ(idle.back()->call("POST", "/api/echo", "{}").status, 200);
    }
    ASSERT_TRUE(wait_for_connections(*s.server, 3));
    auto fresh = http(s.port(), "GET", "/api/items/1");
    EXPECT_EQ(fresh.status, 200) << fresh.raw;
    // The first of the idle ones was closed to make room: its next call needs a connection of its own.
    EXPECT_EQ(idle[0]->call("POST", "/api/echo", "{}").status, 200);
    EXPECT_EQ(idle[0]->connects(), 2);
}

TEST(BackendHttp, TheClientAddressIsForwardedOnlyByATrustedProxy) {
    backend::ServerOptions options;
    options.trusted_proxies = {"127.0.0.1", "::ffff:10.0.0.9"};
    Server s(options);
    struct Case {
        std::vector<std::string> forwarded;  // X-Forwarded-For fields, in order
        std::string client;
    };
    const std::vector<Case> cases{
        {{}, "127.0.0.1"},
        {{"203.0.113.7"}, "203.0.113.7"},
        {{"198.51.100.1, 203.0.113.7"}, "203.0.113.7"},
        {{"198.51.100.1,203.0.113.7, 10.0.0.9 ,127.0.0.1"}, "203.0.113.7"},
        {{"198.51.100.1", "203.0.113.7"}, "203.0.113.7"},
        {{"::ffff:203.0.113.7"}, "203.0.113.7"},
        {{"[2001:db8::1]"}, "2001:db8::1"},
        {{"203.0.113.7, not-an-address"}, "127.0.0.1"},
        {{"127.0.0.1"}, "127.0.0.1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.client);
        int fd = raw_connect(s.port());
        std::string req = "GET /api/peer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
        for (const auto& f : k.forwarded) req += "X-Forwarded-For: " + f + "\r\n";
        req += "\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        const auto got = read_all(fd);
        ::close(fd);
        EXPECT_NE(got.find("\"peer\":\"" + k.client + "\""), std::string::npos) << got;
    }
    // From any other address the header is ignored.
    int fd = raw_connect(s.port(), "127.0.0.2");
    const std::string req =
        "GET /api/peer HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Forwarded-For: 203.0.113.7\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    const auto got = read_all(fd);
    ::close(fd);
    EXPECT_NE(got.find("\"peer\":\"127.0.0.2\""), std::string::npos) << got;
    // By default no one is trusted.
    Server plain;
    HttpConnection c(plain.port());
    EXPECT_EQ(c.call("GET", "/api/peer", std::nullopt, {{"X-Forwarded-For", "203.0.113.7"}}).body["peer"], "127.0.0.1");
    // A trusted proxy's connections are not capped per address.
    options.max_connections_per_address = 1;
    Server capped(options);
    HttpConnection first(capped.port()), second(capped.port());
    EXPECT_EQ(first.call("GET", "/api/peer").status, 200);
    EXPECT_EQ(second.call("GET", "/api/peer").status, 200);
    EXPECT_TRUE(wait_for_connections(*capped.server, 2));
}

TEST(BackendHttp, StopFinishesRunningRequestsAndClosesIdleOnes) {
    Server s;
    HttpConnection idle(s.port());
    ASSERT_EQ(idle.call("POST", "/api/echo", "{}").status, 200);
    HttpReply slow;
    std::thread t([&] { slow = http(s.port(), "GET", "/api/slow"); });
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    s.server->stop(5s);
    t.join();
    EXPECT_EQ(slow.status, 200);
    EXPECT_TRUE(slow.closed);
    EXPECT_EQ(s.finished, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(s.server->connections(), 0u);
}

// Sends one piece of a request.
void send_text(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Whether the server has closed the connection (waiting at most `within` for it).
bool closed_within(int fd, std::chrono::milliseconds within) {
    timeval tv{static_cast<time_t>(within.count() / 1000), static_cast<suseconds_t>(within.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    return ::recv(fd, buf, sizeof buf, 0) == 0;
}

TEST(BackendHttp, AFullServerShedsTheSlowestUnfinishedRequestBeforeAnIdleOne) {
    backend::ServerOptions options;
    options.max_connections = 3;
    options.header_timeout = 10s;
    options.pressed_header_timeout = 10s;  // only shedding ends a slow one here
    Server s(options);
    HttpConnection kept(s.port());
    ASSERT_EQ(kept.call("POST", "/api/echo", "{}").status, 200);
    // Two slow headers: the older has sent little for a longer while.
    int older = raw_connect(s.port());
    send_text(older, "POST /api/echo HTTP/1.1\r\n");
    std::this_thread::sleep_for(300ms);
    int newer = raw_connect(s.port());
    send_text(newer, "POST /api/echo HTTP/1.1\r\nHost: x\r\n");
    ASSERT_TRUE(wait_for_connections(*s.server, 3));

    // Each new client that stays makes room: the older slow one first, then the newer, and the idle kept-alive one
    // is left.
    HttpConnection first(s.port()), second(s.port());
    EXPECT_EQ(first.call("GET", "/api/items/1").status, 200);
    EXPECT_TRUE(closed_within(older, 2s));
    EXPECT_FALSE(closed_within(newer, 100ms));
    EXPECT_EQ(second.call("GET", "/api/items/2").status, 200);
    EXPECT_TRUE(closed_within(newer, 2s));
    EXPECT_EQ(kept.call("POST", "/api/echo", "{}").status, 200);
    EXPECT_EQ(kept.connects(), 1);
    ::close(older);
    ::close(newer);
}

TEST(BackendHttp, HeaderAndBodyLimitsTightenUnderPressure) {
    backend::ServerOptions options;
    options.max_connections = 4;  // three open is pressure
    options.header_timeout = 10s;
    options.body_grace = 10s;
    options.pressed_header_timeout = 300ms;
    options.pressed_body_grace = 300ms;
    Server s(options);
    // Without pressure a slow header keeps its own limit.
    int calm = raw_connect(s.port());
    send_text(calm, "POST /api/echo HTTP/1.1\r\n");
    EXPECT_FALSE(closed_within(calm, 1s));
    // Two kept-alive clients and the slow one hold three of four: each slow request begun now is cut short.
    HttpConnection a(s.port()), b(s.port());
    ASSERT_EQ(a.call("POST", "/api/echo", "{}").status, 200);
    ASSERT_EQ(b.call("POST", "/api/echo", "{}").status, 200);
    ::close(calm);
    const std::vector<std::string> parts{
        "POST /api/echo HTTP/1.1\r\nHost: x\r\n",
        "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"a\":",
        "",  // a new connection that sends nothing
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part);
        int fd = raw_connect(s.port());
        if (!part.empty()) send_text(fd, part);
        EXPECT_TRUE(closed_within(fd, 3s));
        ::close(fd);
    }
    // The kept-alive ones keep the idle limit.
    EXPECT_EQ(a.call("POST", "/api/echo", "{}").status, 200);
    EXPECT_EQ(b.call("POST", "/api/echo", "{}").status, 200);
    EXPECT_EQ(a.connects() + b.connects(), 2);
}

TEST(BackendHttp, TheCeilingFitsTheOpenFileLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(300, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        // Left as it is, the limit bounds the ceiling.
        backend::ServerOptions options;
        options.open_files = 0;
        Server s(options);
        EXPECT_LT(s.server->max_connections(), low.rlim_cur);
        EXPECT_GT(s.server->max_connections(), 0u);
    }
    {
        // By default it is raised to the hard limit, and the ceiling with it.
        Server s;
        rlimit now{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ(now.rlim_cur, saved.rlim_max);
        EXPECT_LT(s.server->max_connections(), now.rlim_cur);
        if (saved.rlim_max > 1000) {
            EXPECT_GT(s.server->max_connections(), low.rlim_cur);
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace tw::test
