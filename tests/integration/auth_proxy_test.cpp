// The account proxy against a loopback backend: the command through tidewell-invoke, the forwarding road directly
// (with a shortened time limit where the limit itself is under test).
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/run_awaitable.hpp"
#include "auth/auth_proxy.hpp"
#include "auth/backend_routes.hpp"
#include "fakes/fake_backend.hpp"
#include "integration/shell_command.hpp"
#include "util/json.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::Json;
using tw::auth::AuthProxyResponse;
using tw::auth::AuthRequestArgs;
using tw::test::FakeBackend;
using tw::test::Reply;

using tw::test::run;
using tw::test::run_command_line;
using tw::test::shell_quote;

// Two roads lead to the code under test: invoke() runs the command binary as a shell child with
// its backend endpoint pointed at a fake, while forward() runs the coroutine in this process and
// can shorten its time limit. Tests that need a live backend start their own FakeBackend, script
// replies by path, and check both the value that comes back and the requests the fake logged. A
// request count that stays put is the proof that a refusal came before sending. The child gives an
// exit code with parsed output; forward() gives a std::expected whose error is the message text.
struct ProxyRun {
    int exit_code;
    Json out;
};

// tidewell-invoke auth_request with the backend endpoint pointed at the fake.
ProxyRun invoke(const FakeBackend& backend, const Json& args) {
    // The assignment in front of the binary sets the variable for this one child, so the test
    // process keeps its own environment. The JSON needs shell_quote because it is full of double
    // quotes, and stderr is dropped to keep log lines out of the text parsed below.
    std::string cmd = "TIDEWELL_ENDPOINT_BACKEND=" + shell_quote(backend.base_url()) + " " +
                      shell_quote(TIDEWELL_INVOKE_BIN) + " auth_request " + shell_quote(args.dump()) + " 2>/dev/null";
    auto r = run_command_line(cmd);
    // With exceptions turned off, output that is not JSON becomes a discarded value, so the test
    // fails at its own check instead of throwing here.
    return {r.exit_code, Json::parse(r.out, nullptr, false)};
}

// The method has no default on purpose of use: a caller that relies on the POST default has to
// pass nullopt visibly. A body left out is JSON null, and a token left out is absent, which
// differs from an empty string.
AuthRequestArgs request(std::string path, std::optional<std::string> method, Json body = nullptr,
                        std::optional<std::string> token = std::nullopt) {
    return {std::move(path), std::move(method), std::move(body), std::move(token)};
}

// Blocks until the coroutine is done. Without a timeout argument the production limit applies, so
// only tests of the limit pay attention to time.
std::expected<AuthProxyResponse, std::string> forward(
    const FakeBackend& backend, AuthRequestArgs args,
    std::chrono::milliseconds timeout = tw::auth::kAuthRequestTimeout) {
    return run(tw::auth::forward_auth_request(std::move(args), {backend.base_url(), timeout}));
}

// The body a caller gets in place of a reply that does not parse as JSON; the reply's own status
// stays beside it.
Json fallback() { return Json::parse(R"({"error":"SERVICE_UNREACHABLE","message":"网络繁忙，请稍后重试"})"); }

// Iterates over the allow-list itself, so a new route is covered without an edit here. The checks
// on r.out rely on the fake's unscripted reply, which echoes the method and path it saw.
TEST(AuthProxy, EveryAllowListedRouteThroughTheCommand) {
    FakeBackend backend;
    std::size_t n = 0;
    for (const auto& route : tw::auth::kAuthRoutes) {
        const std::string path(route.path), method(route.method);
        SCOPED_TRACE(method + " " + path);
        // Lower-case methods are upper-cased before the allow-list is consulted.
        std::string method_arg = method;
        // Routes at even positions go in lower case and the others as listed, so both spellings
        // are tried. The cast to unsigned char is needed because tolower is undefined for negative
        // char values.
        if (n % 2 == 0) {
            for (char& c : method_arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        Json args = {{"path", path}, {"method", method_arg}};
        if (method == "PUT") args["body"] = {{"codes", {"sh600519"}}, {"schema_version", 2}};
        auto r = invoke(backend, {{"args", args}});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out["status"], 200);
        EXPECT_EQ(r.out["body"]["method"], method);
        EXPECT_EQ(r.out["body"]["path"], "/api" + path);

        // The increment inside the check also drives the even/odd choice above; each route must
        // add exactly one request.
        ASSERT_EQ(backend.request_count(), ++n);
        auto sent = backend.requests().back();
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.target, "/api" + path);
        EXPECT_EQ(sent.header("user-agent"), "tidewell-desktop/1.1.3");
        EXPECT_FALSE(sent.header("authorization"));
        // A GET carries neither body nor content type. Other methods carry JSON even when no body
        // was given: the missing body is JSON null and goes out as the four characters "null".
        if (method == "GET") {
            EXPECT_FALSE(sent.header("content-type"));
            EXPECT_EQ(sent.body, "");
        } else {
            EXPECT_EQ(sent.header("content-type"), "application/json");
            EXPECT_EQ(sent.body, method == "PUT" ? R"({"codes":["sh600519"],"schema_version":2})" : "null");
        }
    }
}

TEST(AuthProxy, RefusedRoutesSendNothing) {
    FakeBackend backend;
    struct Case {
        std::string path;
        std::optional<std::string> method;
        std::string message;
    };
    // The message shows the method after upper-casing and the path untouched, so "post" is
    // reported as POST and a missing method as POST too. Nothing is trimmed: " GET" leaves two
    // spaces after the colon. Paths must match exactly, so a trailing slash, a query, other letter
    // case or a missing first slash each lead to refusal.
    const std::vector<Case> cases{
        {"/auth/me", std::nullopt, "unsupported auth request: POST /auth/me"},
        {"/watchlist", "PATCH", "unsupported auth request: PATCH /watchlist"},
        {"/watchlist", "post", "unsupported auth request: POST /watchlist"},
        {"/watchlist", "DELETE", "unsupported auth request: DELETE /watchlist"},
        {"/auth/me/", "GET", "unsupported auth request: GET /auth/me/"},
        {"/auth/me?fields=all", "GET", "unsupported auth request: GET /auth/me?fields=all"},
        {"/Auth/Me", "GET", "unsupported auth request: GET /Auth/Me"},
        {"auth/me", "GET", "unsupported auth request: GET auth/me"},
        {"/auth/me", " GET", "unsupported auth request:  GET /auth/me"},
        {"/auth/me", "GET ", "unsupported auth request: GET  /auth/me"},
        {"/auth/login", "GET", "unsupported auth request: GET /auth/login"},
        {"/alerts", "GET", "unsupported auth request: GET /alerts"},
        {"", "POST", "unsupported auth request: POST "},
    };
    for (const auto& c : cases) {
        auto r = forward(backend, request(c.path, c.method));
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_EQ(backend.request_count(), 0u);

    // The command gives the same text as its rejection.
    auto r = invoke(backend, {{"args", {{"path", "/auth/me"}}}});
    // A rejection exits with 1 and prints its text as a JSON string, which is why the parsed
    // output compares equal to plain text.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "unsupported auth request: POST /auth/me");
    // The record's array form, and a null method that stands for POST.
    r = invoke(backend, {{"args", {"/auth/me", nullptr, nullptr, "tok"}}});
    EXPECT_EQ(r.out, "unsupported auth request: POST /auth/me");
    EXPECT_EQ(backend.request_count(), 0u);
    // Array fields go by position: path, method, body, token. This is the first run in the test to
    // reach the backend, hence the count of 1 below.
    r = invoke(backend, {{"args", {"/auth/me", "get", nullptr, "tok"}}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    ASSERT_EQ(backend.request_count(), 1u);
    EXPECT_EQ(backend.requests()[0].header("authorization"), "Bearer tok");
}

TEST(AuthProxy, StatusAndBodyPassThrough) {
    FakeBackend backend;
    struct Case {
        std::string name;
        Reply reply;
        int status;
        Json body;
    };
    Reply no_content = Reply::bytes("", 204);
    // The four escaped bytes are 你好 in GBK and are not valid UTF-8, so the case passes only if the
    // charset parameter is honoured.
    Reply gbk = Reply::text("{\"message\":\"\xc4\xe3\xba\xc3\"}", "application/json; charset=GBK");
    Reply bom = Reply::text("\xef\xbb\xbf{\"a\":1}", "application/json; charset=gbk");
    // The explicit length of 6 keeps the zero bytes; built from the pointer alone, the string
    // would end after the third byte. FF FE marks little-endian UTF-16, and the rest decodes to
    // "{}".
    Reply utf16 = Reply::text(std::string("\xff\xfe{\0}\0", 6), "application/json");
    Reply unknown_charset = Reply::text("{\"m\":\"\xe4\xbd\xa0\"}", "application/json; charset=x-unheard-of");
    // The literal is split because a hex escape takes in every hex digit that follows, so "\xffb"
    // would be read as one escape.
    Reply malformed = Reply::text(
        "{\"m\":\"a\xff"
        "b\"}",
        "application/json");
    // Whether the text parses decides the body, not the status: a 401 with JSON keeps its body,
    // while a 200 with plain text gets the fallback. A bare scalar such as 42 is valid JSON and
    // passes through.
    const std::vector<Case> cases{
        {"401 with JSON", Reply::json(R"({"error":"UNAUTHORIZED","message":"登录已过期","trace_id":"t1"})", 401), 401,
         Json::parse(R"({"error":"UNAUTHORIZED","message":"登录已过期","trace_id":"t1"})")},
        {"409 with JSON", Reply::json(R"({"error":"WATCHLIST_CONFLICT","codes":["sz000001"]})", 409), 409,
         Json::parse(R"({"error":"WATCHLIST_CONFLICT","codes":["sz000001"]})")},
        {"502 HTML page", Reply::text("<html><body>Bad Gateway</body></html>", "text/html", 502), 502, fallback()},
        {"204 without body", no_content, 204, fallback()},
        {"200 plain text", Reply::text("ok", "text/plain"), 200, fallback()},
        {"200 truncated JSON", Reply::json(R"({"user":)"), 200, fallback()},
        {"200 JSON scalar", Reply::json("42"), 200, Json(42)},
        {"GBK charset", gbk, 200, Json{{"message", "你好"}}},
        {"BOM over the charset", bom, 200, Json{{"a", 1}}},
        {"UTF-16 by BOM", utf16, 200, Json::object()},
        {"unknown charset reads as UTF-8", unknown_charset, 200, Json{{"m", "你"}}},
        {"malformed bytes become U+FFFD", malformed, 200,
         Json{{"m",
               "a\xef\xbf\xbd"
               "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.reply("/auth/me", c.reply);
        auto r = forward(backend, request("/auth/me", "GET", nullptr, "tok"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
    }
    // Key order of the resolve value and of the fallback body.
    backend.reply("/auth/me", Reply::text("<html/>", "text/html", 503));
    auto r = invoke(backend, {{"args", {{"path", "/auth/me"}, {"method", "GET"}}}});
    // Compared as dumped text because "status" comes before "body", an order that a JSON type
    // sorting its keys would swap.
    EXPECT_EQ(r.out.dump(),
              R"({"status":503,"body":{"error":"SERVICE_UNREACHABLE","message":"网络繁忙，请稍后重试"}})");
}

TEST(AuthProxy, RedirectIsNotFollowed) {
    FakeBackend backend;
    Reply moved = Reply::text("<a href=\"/api/auth/login\">moved</a>", "text/html", 302);
    // The target is on the same fake, so a client that followed the redirect would raise the
    // request count to 2.
    moved.headers.emplace_back("Location", backend.url("/auth/login"));
    backend.reply("/auth/me", moved);
    auto r = forward(backend, request("/auth/me", "GET", nullptr, "secret-token"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->body, fallback());
    ASSERT_EQ(backend.request_count(), 1u);

    // A redirect with a JSON body hands that body back too.
    Reply json_moved = Reply::json(R"({"moved":true})", 307);
    // A 307 keeps method and body, so a following client would post again to this same path. The
    // final count of 2 is one request for each forward() call.
    json_moved.headers.emplace_back("Location", backend.url("/auth/login"));
    backend.reply("/auth/login", json_moved);
    r = forward(backend, request("/auth/login", "POST", Json{{"phone", "13800000000"}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 307);
    EXPECT_EQ(r->body, (Json{{"moved", true}}));
    EXPECT_EQ(backend.request_count(), 2u);
}

TEST(AuthProxy, AuthorizationHeader) {
    FakeBackend backend;
    // Empty token: no header at all.
    ASSERT_TRUE(forward(backend, request("/auth/me", "GET", nullptr, "")));
    ASSERT_TRUE(forward(backend, request("/auth/me", "GET")));
    // A token of blanks, and one with a tab inside, go as they are.
    ASSERT_TRUE(forward(backend, request("/auth/me", "GET", nullptr, "   ")));
    ASSERT_TRUE(forward(backend, request("/watchlist", "PUT", Json::object(), "a\tb.c")));
    auto log = backend.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_FALSE(log[0].header("authorization"));
    EXPECT_FALSE(log[1].header("authorization"));
    // The raw head is searched so that every blank counts: one separator plus the three blanks of
    // the token make four spaces after "Bearer". The added line end lets the header match even as
    // the last line of the head.
    EXPECT_NE((log[2].head + "\r\n").find("\r\nAuthorization: Bearer    \r\n"), std::string::npos) << log[2].head;
    EXPECT_NE((log[3].head + "\r\n").find("\r\nAuthorization: Bearer a\tb.c\r\n"), std::string::npos) << log[3].head;
    // An empty object is sent as "{}", unlike a missing body, which goes out as "null".
    EXPECT_EQ(log[3].body, "{}");
}

TEST(AuthProxy, ControlCharacterInTokenIsRefusedUnsent) {
    FakeBackend backend;
    const std::string url = backend.url("/auth/me");
    // The token with a zero byte is built from a count, since a plain literal would end at that
    // byte. A CR or LF would end the header line early and let the token add headers of its own.
    for (std::string token : {std::string("abc\r\nX-Injected: 1"), std::string("abc\n"), std::string(1, '\0') + "x",
                              std::string("a\x01"), std::string("a\x1f"), std::string("a\x7f")}) {
        auto r = forward(backend, request("/auth/me", "GET", nullptr, token));
        ASSERT_FALSE(r);
        // The error names the url but leaves the token out.
        EXPECT_EQ(r.error(), "auth request failed: " + url + ": invalid access token");
    }
    EXPECT_EQ(backend.request_count(), 0u);

    // The route check comes first.
    auto r = forward(backend, request("/auth/me", "POST", nullptr, "a\n"));
    EXPECT_EQ(r.error(), "unsupported auth request: POST /auth/me");

    // The edges of the rule: tab is the control character let through, "~" (0x7e) is the last
    // ASCII character accepted, 0x7f right after it is refused, and bytes from 0x80 up pass.
    EXPECT_TRUE(tw::auth::is_header_safe_token("\t \x80\xff~"));
    EXPECT_FALSE(tw::auth::is_header_safe_token("\x7f"));
}

// The prefix of the error tells the phase: "auth request failed" before response headers have
// come, "auth response read failed" once they have.
TEST(AuthProxy, TransportFailures) {
    EXPECT_EQ(tw::auth::AuthProxyOptions{}.timeout, 15s);
    FakeBackend backend;
    // A reply that does not come within the limit.
    Reply slow = Reply::json("{}");
    slow.delay_before_headers = 3s;
    backend.reply("/auth/me", slow);
    const std::string url = backend.url("/auth/me");
    auto start = std::chrono::steady_clock::now();
    auto r = forward(backend, request("/auth/me", "GET"), 300ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    // rfind with position 0 looks only at the start, so it acts as a prefix test and leaves any
    // further detail free.
    EXPECT_EQ(
        r.error().rfind(
            "auth request failed: " + url + ": error sending request for url (" + url + "): operation timed out", 0),
        0u)
        << r.error();
    // The fake waits 3 s before its headers, so a time under 2 s shows that the call gave up at
    // its limit instead of waiting for the reply.
    EXPECT_LT(elapsed, 2s);

    // Headers in time, body stalled past the limit.
    Reply stall = Reply::json(R"({"codes":["sh600519","sz000001"]})");
    stall.pause_at = 5;
    // The limit spans the body as well: the 3 s pause outlasts the 400 ms allowed, though the
    // headers arrived in time.
    stall.pause = 3s;
    backend.reply("/watchlist", stall);
    r = forward(backend, request("/watchlist", "GET"), 400ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("auth response read failed: " + backend.url("/watchlist") + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();

    // A body cut short by the server.
    Reply cut = Reply::json(R"({"user":{"id":"u1"}})");
    // The body has 20 bytes but 100 are announced. A body that ends early is an error, whereas a
    // complete reply holding broken JSON yields the fallback body with its status.
    cut.content_length = 100;
    backend.reply("/auth/signin", cut);
    r = forward(backend, request("/auth/signin", "POST"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("auth response read failed: " + backend.url("/auth/signin") + ": ", 0), 0u) << r.error();

    // Nobody listening.
    std::string closed_base;
    {
        // The inner scope destroys the fake and so frees its port, while the address lives on in
        // closed_base. forward() cannot be used for this case because it takes a live backend.
        FakeBackend gone;
        closed_base = gone.base_url();
    }
    r = run(tw::auth::forward_auth_request(request("/auth/me", "GET"), {closed_base}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("auth request failed: " + closed_base + "/auth/me: error sending request for url (", 0),
              0u)
        << r.error();
}

}  // namespace

namespace {

TEST(AuthProxy, PlainHttpOnlyForALoopbackBackend) {
    struct Case {
        const char* base;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"https://api.example.com/api", true},
        {"http://127.0.0.1:41234/api", true},
        {"http://127.8.9.10/api", true},
        {"http://localhost:8080/api", true},
        {"http://[::1]:9/api", true},
        {"http://api.example.com/api", false},
        {"http://127.0.0.1.example.com/api", false},
        {"http://user@127.0.0.1/api", false},
        {"http://10.0.0.1/api", false},
        {"http://127.0.0.256/api", false},
        {"ftp://127.0.0.1/api", false},
        {"http://[::2]/api", false},
    };
    for (const auto& k : cases) EXPECT_EQ(tw::auth::backend_base_allowed(k.base), k.allowed) << k.base;
    // A plain http backend elsewhere is refused before anything is sent.
    auto r = run(tw::auth::forward_auth_request(request("/auth/me", "GET"), {"http://api.example.com/api", 1s}));
    ASSERT_FALSE(r);
    // The exact text shows that the base check refused the call, since a failed lookup or
    // connection would read differently.
    EXPECT_EQ(
        r.error(),
        "auth request failed: http://api.example.com/api/auth/me: plain http is accepted only for a loopback backend");
}

}  // namespace
