/*
 * Drives the HTTP client against a fake server in the same process, covering headers, body
 * framing, errors, redirects, size limits and cancellation. Most tests set up routes, send through
 * the fetch coroutine and inspect the Got it returns, then ask the server what it saw. A response
 * arrives in two stages, headers from send and then the body, so a request can fail after its
 * status is known. Several tests rely on a server pause being far longer than the time limit they
 * assert.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/run_awaitable.hpp"
#include "fakes/fake_http_server.hpp"
#include "net/deadline.hpp"
#include "net/http_client.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::net::HttpClient;
using tw::net::HttpError;
using tw::net::HttpErrorKind;
using tw::net::HttpRequest;
using tw::test::FakeHttpServer;
using tw::test::Reply;

using tw::test::run;

// Calls value(), so a client that cannot be built throws and fails the test at once.
HttpClient client(long redirects = 10) {
    tw::net::HttpClientOptions o;
    o.user_agent = "tidemark-test/1";
    o.max_redirects = redirects;
    return HttpClient::create(o).value();
}

// Flattens both stages of a request into plain data. Status and length stay filled in when only
// the body failed.
struct Got {
    int status = 0;
    std::optional<std::uint64_t> length;
    std::string body;
    std::optional<HttpError> error;
};

// Takes the client and request by value so the coroutine frame owns them, whatever becomes of the
// caller's objects while it is suspended.
asio::awaitable<Got> fetch(HttpClient c, HttpRequest req) {
    Got g;
    auto res = co_await c.send(std::move(req));
    if (!res) {
        g.error = res.error();
        co_return g;
    }
    // Copied before the body is awaited, so a broken body still leaves status 200 for the test to
    // see.
    g.status = res->status();
    g.length = res->content_length();
    auto body = co_await res->body();
    if (!body) {
        g.error = body.error();
        co_return g;
    }
    g.body = std::move(*body);
    co_return g;
}

TEST(HttpClient, SendsHeadersAndReadsBodies) {
    FakeHttpServer srv;
    srv.route("/plain", Reply::text("hello", "text/plain"));
    // 100000 bytes in chunks of 7000 make 14 full chunks and a last one of 2000, so the client has
    // to join pieces. Chunked replies carry no Content-Length, hence the empty length below.
    Reply chunked = Reply::text(std::string(100000, 'c'), "text/plain");
    chunked.chunked = true;
    chunked.chunk_size = 7000;
    srv.route("/chunked", chunked);
    Reply until_close = Reply::bytes("to the end");
    // Without a length or chunking, only the closing of the connection marks the end of this body,
    // and that must count as success.
    until_close.omit_length = true;
    srv.route("/close", until_close);

    auto c = client();
    auto req = HttpRequest::get(srv.base_url() + "/plain?a=1&b=%2C");
    req.headers = {{"Referer", "https://example.test"}, {"X-Empty", ""}};
    auto g = run(fetch(c, req));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.length, 5u);
    EXPECT_EQ(g.body, "hello");

    auto log = srv.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].path, "/plain");
    // The escape arrives as sent: %2C is not decoded to a comma on the way.
    EXPECT_EQ(log[0].query, "a=1&b=%2C");
    EXPECT_EQ(log[0].header("referer"), "https://example.test");
    EXPECT_EQ(log[0].header("user-agent"), "tidemark-test/1");
    EXPECT_EQ(log[0].header("x-empty"), "");

    g = run(fetch(c, HttpRequest::get(srv.base_url() + "/chunked")));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_FALSE(g.length);
    EXPECT_EQ(g.body, std::string(100000, 'c'));

    g = run(fetch(c, HttpRequest::get(srv.base_url() + "/close")));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_EQ(g.body, "to the end");

    // Keep-alive: the first two requests shared one connection.
    log = srv.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].connection, log[1].connection);
}

TEST(HttpClient, PostsBodiesWithMethod) {
    FakeHttpServer srv;
    srv.route("/echo",
              [](const tw::test::FakeRequest& r) { return Reply::text(r.method + ":" + r.body, "text/plain"); });
    auto req = HttpRequest::get(srv.base_url() + "/echo");
    // get() is used only to fill in the URL; the method and body are then replaced. The echoed
    // text proves that PUT reached the server together with its body.
    req.method = "PUT";
    req.body = R"({"k":1})";
    req.headers = {{"Content-Type", "application/json"}};
    auto g = run(fetch(client(), req));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_EQ(g.body, R"(PUT:{"k":1})");
    EXPECT_EQ(srv.requests()[0].header("content-type"), "application/json");
}

TEST(HttpClient, StatusErrorText) {
    FakeHttpServer srv;
    srv.route("/missing", Reply::text("nope", "text/plain", 404));
    srv.route("/broken", Reply::text("oops", "text/plain", 503));
    auto c = client();
    auto probe = [&](std::string path) {
        // The lambda captures nothing and takes its inputs as parameters, because parameters are
        // copied into the coroutine frame while captures live in the lambda object.
        return run([](HttpClient c, std::string url) -> asio::awaitable<std::optional<HttpError>> {
            // A 404 or 503 is a successful send with a response. It becomes an error only when
            // status_error is asked for, which words 4xx as a client error and 5xx as a server
            // error.
            auto res = co_await c.send(HttpRequest::get(url));
            co_return res->status_error();
        }(c, srv.base_url() + path));
    };
    auto e404 = probe("/missing");
    ASSERT_TRUE(e404);
    EXPECT_EQ(e404->kind, HttpErrorKind::Status);
    EXPECT_EQ(e404->message, "HTTP status client error (404 Not Found) for url (" + srv.base_url() + "/missing)");
    auto e503 = probe("/broken");
    ASSERT_TRUE(e503);
    EXPECT_EQ(e503->message,
              "HTTP status server error (503 Service Unavailable) for url (" + srv.base_url() + "/broken)");
}

TEST(HttpClient, RedirectsFollowedOrReturned) {
    FakeHttpServer srv;
    Reply moved = Reply::bytes("", 302);
    moved.headers = {{"Location", "/target"}};
    srv.route("/from", moved);
    srv.route("/target", Reply::text("arrived", "text/plain"));
    auto g = run(fetch(client(10), HttpRequest::get(srv.base_url() + "/from")));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.body, "arrived");

    // A limit of 0 turns following off and hands back the 302 itself, rather than reporting too
    // many redirects.
    g = run(fetch(client(0), HttpRequest::get(srv.base_url() + "/from")));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_EQ(g.status, 302);
    // Two requests from the followed redirect, /from and /target, plus one from the fetch that
    // stopped at /from.
    EXPECT_EQ(srv.request_count(), 3u);
}

TEST(HttpClient, TransportErrorsAreTold) {
    FakeHttpServer srv;
    Reply slow = Reply::text("late", "text/plain");
    // Ten times the 200 ms request timeout below, so the timeout wins clearly even on a slow
    // machine.
    slow.delay_before_headers = 2s;
    srv.route("/slow", slow);
    Reply short_body = Reply::bytes("abc");
    // Promises 10 bytes but supplies 3. The headers are complete, so send succeeds and the failure
    // belongs to the body stage, unlike the Request kind used when no response ever arrived.
    short_body.content_length = 10;
    srv.route("/short", short_body);

    auto c = client();
    auto req = HttpRequest::get(srv.base_url() + "/slow");
    req.timeout = 200ms;
    auto g = run(fetch(c, req));
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->kind, HttpErrorKind::Timeout);
    EXPECT_TRUE(g.error->is_timeout());

    g = run(fetch(c, HttpRequest::get(srv.base_url() + "/short")));
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->kind, HttpErrorKind::Body);
    EXPECT_EQ(g.status, 200);

    // Nothing listens on the port of a stopped server.
    FakeHttpServer gone;
    auto url = gone.base_url() + "/";
    gone.stop();
    g = run(fetch(c, HttpRequest::get("http://127.0.0.1:1/")));
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->kind, HttpErrorKind::Request);
    EXPECT_NE(g.error->message.find("error sending request for url (http://127.0.0.1:1/)"), std::string::npos);

    g = run(fetch(c, HttpRequest::get("not a url \xff")));
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->kind, HttpErrorKind::Request);
    // The raw byte 0xFF shows up in the message percent-encoded instead of being copied in as is.
    EXPECT_NE(g.error->message.find("%FF"), std::string::npos) << g.error->message;
}

TEST(HttpClient, BodyLimitStopsTheTransfer) {
    FakeHttpServer srv;
    srv.route("/big", Reply::bytes(std::string(300000, 'x')));
    auto c = client();
    auto req = HttpRequest::get(srv.base_url() + "/big");
    // The limit is inclusive: a body of exactly 300000 bytes passes, and lowering the limit by one
    // byte makes the same body fail.
    req.max_body_bytes = 300000;
    auto g = run(fetch(c, req));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_EQ(g.body.size(), 300000u);
    req.max_body_bytes = 299999;
    g = run(fetch(c, req));
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->kind, HttpErrorKind::BodyTooLarge);
}

TEST(HttpClient, ChunksArriveInOrder) {
    FakeHttpServer srv;
    Reply r = Reply::bytes(std::string(5000, 'a') + std::string(5000, 'b'));
    // Pausing after the last 'a' separates the halves in time, so the client should see at least
    // two pieces. Their exact number depends on how reads happen to fall, hence the lower bound.
    r.pause_at = 5000;
    r.pause = 100ms;
    srv.route("/paced", r);
    auto got = run([](HttpClient c, std::string url) -> asio::awaitable<std::pair<std::size_t, std::string>> {
        auto res = co_await c.send(HttpRequest::get(url));
        std::string all;
        std::size_t pieces = 0;
        while (true) {
            auto ch = co_await res->chunk();
            // Stops on an error as well as at the normal end, where the optional is empty. A
            // transfer cut short would show up in the text comparison.
            if (!ch || !*ch) break;
            ++pieces;
            all += **ch;
        }
        co_return std::pair{pieces, all};
    }(client(), srv.base_url() + "/paced"));
    EXPECT_GE(got.first, 2u);
    EXPECT_EQ(got.second, std::string(5000, 'a') + std::string(5000, 'b'));
}

TEST(HttpClient, CancelledTransferClosesTheConnectionAtOnce) {
    FakeHttpServer srv;
    srv.route("/hang", Reply::hang_up());
    Reply mid = Reply::bytes(std::string(2000, 'm'));
    mid.pause_at = 1000;
    mid.pause = 5s;
    srv.route("/mid", mid);
    auto c = client();
    // Covers cancelling at both stages: /hang before a response has been completed, and /mid after
    // 1000 of 2000 body bytes, during a 5 s pause.
    for (std::string path : {"/hang", "/mid"}) {
        auto start = std::chrono::steady_clock::now();
        auto res = run(tw::net::run_with_timeout(fetch(c, HttpRequest::get(srv.base_url() + path)), 150ms));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(res) << path;
        // Well under the 5 s pause, so the cancelled transfer cannot have been left to run out
        // first.
        EXPECT_LT(took, 1s) << path;
        // Requests are numbered from 0, so the count minus one is the request just cancelled.
        EXPECT_TRUE(srv.wait_client_closed(srv.request_count() - 1, 1s)) << path;
    }
    // Cancelling must also drop the client's own bookkeeping, not just the socket.
    EXPECT_EQ(c.active_transfers(), 0u);
}

TEST(HttpClient, DroppedResponseAbandonsTheBody) {
    FakeHttpServer srv;
    Reply big = Reply::bytes("x");
    // Announces 3000000 bytes and holds the body back for 3 s, so the transfer is certainly
    // unfinished when the response is dropped.
    big.content_length = 3000000;
    big.delay_before_body = 3s;
    srv.route("/big", big);
    auto c = client();
    auto status = run([](HttpClient c, std::string url) -> asio::awaitable<int> {
        // The response is local to this coroutine and its body is never read, so returning the
        // status destroys it mid-transfer.
        auto res = co_await c.send(HttpRequest::get(url));
        co_return res ? res->status() : -1;
    }(c, srv.base_url() + "/big"));
    EXPECT_EQ(status, 200);
    // Seeing the close within 1 s, before the 3 s delay ends, shows that dropping the response is
    // enough to abandon the body.
    EXPECT_TRUE(srv.wait_client_closed(0, 1s));
}

// An allowed hop is followed with the rest of the timeout; a refused one fails without contacting the target.
TEST(Redirects, RefusedBeforeConnecting) {
    FakeHttpServer other;
    other.route("/target", Reply::text("elsewhere", "text/plain"));
    FakeHttpServer srv;
    Reply off_host = Reply::bytes("", 301);
    off_host.headers = {{"Location", other.base_url() + "/target"}};
    srv.route("/away", off_host);
    auto g = run(fetch(client(10), HttpRequest::get(srv.base_url() + "/away")));
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->kind, HttpErrorKind::Request);
    EXPECT_EQ(g.error->message, "error sending request for url (" + srv.base_url() + "/away): redirect to (" +
                                    other.base_url() +
                                    "/target) refused: host other than 127.0.0.1:" + std::to_string(srv.port()));
    // Zero accepted connections, not merely zero requests: the hop is refused before a socket is
    // opened.
    EXPECT_EQ(other.connections_accepted(), 0u);

    // Redirects to itself on the same site, so the site rule allows each hop and only the limit of
    // 3 ends it. Here passing the limit is an error, unlike a limit of 0.
    Reply loop = Reply::bytes("", 307);
    loop.headers = {{"Location", "/loop"}};
    srv.route("/loop", loop);
    g = run(fetch(client(3), HttpRequest::get(srv.base_url() + "/loop")));
    ASSERT_TRUE(g.error);
    EXPECT_EQ(g.error->message,
              "error sending request for url (" + srv.base_url() + "/loop): Maximum (3) redirects followed");

    tw::net::HttpClientOptions o;
    o.max_redirects = 10;
    // Lifts only the same-site rule. The route refused above now leads to the other server's body,
    // which shows that the earlier failure came from this setting.
    o.redirects_within_site = false;
    auto anywhere = HttpClient::create(o);
    ASSERT_TRUE(anywhere);
    g = run(fetch(*anywhere, HttpRequest::get(srv.base_url() + "/away")));
    ASSERT_FALSE(g.error) << g.error->message;
    EXPECT_EQ(g.body, "elsewhere");
}

}  // namespace
