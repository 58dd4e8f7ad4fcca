/*
 * Runs the four request helpers (K-line, quote, text quote and datacenter) against a loopback
 * server and pins the result or error text of each. A test sets a route, runs one helper to its
 * end and compares the outcome: parsed JSON or decoded text on success, a message naming source
 * and kind of request on failure. The failures covered are bad statuses, oversized bodies,
 * timeouts, broken bodies and failed sends. Several tests also check that the client closes its
 * connection, using the position of the request on the server as the index.
 */
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/run_awaitable.hpp"
#include "fakes/fake_http_server.hpp"
#include "market/market_state.hpp"
#include "net/charset.hpp"
#include "net/endpoints.hpp"
#include "net/senders.hpp"
#include "util/text.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::Json;
using tw::net::HttpClient;
using tw::test::FakeHttpServer;
using tw::test::Reply;

using tw::test::run;

// Uses the market code's own option set, so the tests run with the same client settings. value()
// throws if the client can't be created.
HttpClient quote_client() { return HttpClient::create(tw::market::quote_client_options()).value(); }

// A JSON document of exactly n bytes.
std::string json_of_size(std::size_t n) { return "{\"a\":\"" + std::string(n - 8, 'x') + "\"}"; }

// The start position 0 lets rfind match at the very beginning only, so it does not search the rest
// of the string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Server and client are new for each test, so request and connection indexes start at 0. Requests
// within one test share the client.
class Senders : public ::testing::Test {
protected:
    FakeHttpServer srv;
    HttpClient client = quote_client();
    const tw::net::Endpoints endpoints = tw::net::Endpoints::from_environment();
    std::string url(const std::string& path) { return srv.base_url() + path; }
};

// The body is not JSON, so a parse error would show if the status were not checked first.
TEST_F(Senders, StatusErrorFailsWithoutParsing) {
    srv.route("/k", Reply::text("not json at all", "text/plain", 404));
    auto r = run(tw::net::with_kline_timeout(client, url("/k"), "https://quote.example", "东财"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "东财K线请求失败: HTTP status client error (404 Not Found) for url (" + url("/k") + ")");
    auto q = run(tw::net::with_quote_timeout(client, url("/k"), "https://quote.example", "Yahoo"));
    EXPECT_EQ(q.error(), "Yahoo行情请求失败: HTTP status client error (404 Not Found) for url (" + url("/k") + ")");
    // The datacenter helper takes the name of a data set where the others take a source, and its
    // messages start with 东财.
    auto d = run(tw::net::with_datacenter_timeout(client, url("/k"), "资金流", endpoints));
    EXPECT_EQ(d.error(), "东财资金流请求失败: HTTP status client error (404 Not Found) for url (" + url("/k") + ")");
    srv.route("/t", Reply::text("oops", "text/plain", 500));
    auto t = run(tw::net::with_text_quote_timeout(client, url("/t"), "https://gu.example", "新浪"));
    // A 5xx status is worded as a server error, the 404 above as a client error.
    EXPECT_EQ(t.error(),
              "新浪行情请求失败: HTTP status server error (500 Internal Server Error) for url (" + url("/t") + ")");
}

TEST_F(Senders, RequestCarriesRefererAndAccept) {
    srv.route("/q", Reply::json(R"({"rc":0})"));
    auto r = run(tw::net::with_quote_timeout(client, url("/q?fields=f1%2Cf2"), "https://quote.example", "东财"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["rc"], 0);
    auto d = run(tw::net::with_datacenter_timeout(client, url("/q"), "龙虎榜", endpoints));
    ASSERT_TRUE(d) << d.error();
    auto log = srv.requests();
    ASSERT_EQ(log.size(), 2u);
    // The escaped comma arrives as it was written, neither decoded nor escaped a second time.
    EXPECT_EQ(log[0].query, "fields=f1%2Cf2");
    EXPECT_EQ(log[0].header("referer"), "https://quote.example");
    EXPECT_EQ(log[0].header("user-agent"), std::string(tw::market::kDesktopUserAgent));
    // The datacenter helper takes no referer argument; it sends the quote site from the endpoints.
    EXPECT_EQ(log[1].header("referer"), endpoints.eastmoney_quote_site);
    EXPECT_EQ(log[1].header("accept"), "application/json");
}

// The cap is inclusive: a body of exactly the cap passes and one more byte fails, for the three
// helpers that return JSON.
TEST_F(Senders, BodyCapIsExactForEveryJsonRoad) {
    const std::size_t cap = tw::net::kMaxJsonBodyBytes;
    srv.route("/fit", Reply::json(json_of_size(cap)));
    srv.route("/over", Reply::json(json_of_size(cap + 1)));
    // A chunked reply announces no total length, so its size can be known just by counting the
    // bytes as they come in.
    Reply chunked = Reply::json(json_of_size(cap + 1));
    chunked.chunked = true;
    chunked.chunk_size = 65536;
    srv.route("/over-chunked", chunked);
    Reply chunked_fit = Reply::json(json_of_size(cap));
    chunked_fit.chunked = true;
    srv.route("/fit-chunked", chunked_fit);

    for (std::string path : {"/fit", "/fit-chunked"}) {
        auto k = run(tw::net::with_kline_timeout(client, url(path), "r", "东财"));
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(k) << path << k.error();
        auto q = run(tw::net::with_quote_timeout(client, url(path), "r", "东财"));
        EXPECT_TRUE(q) << path << q.error();
        auto d = run(tw::net::with_datacenter_timeout(client, url(path), "财报", endpoints));
        EXPECT_TRUE(d) << path << d.error();
    }
    for (std::string path : {"/over", "/over-chunked"}) {
        auto k = run(tw::net::with_kline_timeout(client, url(path), "r", "腾讯"));
        EXPECT_EQ(k.error(), "腾讯K线响应体过大") << path;
        auto q = run(tw::net::with_quote_timeout(client, url(path), "r", "东财"));
        EXPECT_EQ(q.error(), "东财行情响应体过大") << path;
        auto d = run(tw::net::with_datacenter_timeout(client, url(path), "财报", endpoints));
        EXPECT_EQ(d.error(), "东财财报响应体过大") << path;
    }
}

// The real body is 2 bytes and comes after 5 s. A size error within 1 s for both calls together
// can therefore come only from the announced length.
TEST_F(Senders, AnnouncedLengthFailsBeforeTheBody) {
    Reply big = Reply::json("{}");
    big.content_length = 3'000'000;
    big.delay_before_body = 5s;
    srv.route("/big", big);
    auto start = std::chrono::steady_clock::now();
    auto k = run(tw::net::with_kline_timeout(client, url("/big"), "r", "东财"));
    auto d = run(tw::net::with_datacenter_timeout(client, url("/big"), "龙虎榜", endpoints));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(k.error(), "东财K线响应体过大");
    EXPECT_EQ(d.error(), "东财龙虎榜响应体过大");
    // The client must drop the connection instead of waiting for the body; 0 and 1 are the two
    // requests above.
    EXPECT_TRUE(srv.wait_client_closed(0, 1s));
    EXPECT_TRUE(srv.wait_client_closed(1, 1s));
}

// Two timers end a hanging request at about 1200 ms, the client's own and an outer deadline.
// Either may fire first, so both wordings are accepted.
TEST_F(Senders, HangEndsAtTheDeadlineAndClosesTheConnection) {
    srv.route("/hang", Reply::hang_up());
    struct Case {
        std::string deadline_text;  // the outer deadline fired first
        std::string client_prefix;  // the client's own timeout fired first
    };
    // Accepts the deadline text exactly, or the client's prefix followed by some detail; the size
    // check refuses a bare prefix.
    auto check = [&](const std::string& error, const Case& c) {
        EXPECT_TRUE(error == c.deadline_text ||
                    (starts_with(error, c.client_prefix) && error.size() > c.client_prefix.size()))
            << error;
    };
    // Measures one call and passes its result on. The range of 1150 to 1300 ms allows for timer
    // tolerance but catches a request that gives up early or overruns.
    auto time = [](auto&& f) {
        auto start = std::chrono::steady_clock::now();
        auto r = f();
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 1300ms);
        EXPECT_GE(took, 1150ms);
        return r;
    };
    auto q = time([&] { return run(tw::net::with_quote_timeout(client, url("/hang"), "r", "东财")); });
    // For a quote the client's own timeout is worded as a failed request, whereas the K-line and
    // text helpers word it as exceeding 1200ms.
    check(q.error(), {"东财行情请求超过1200ms", "东财行情请求失败: "});
    auto k = time([&] { return run(tw::net::with_kline_timeout(client, url("/hang"), "r", "东财")); });
    check(k.error(), {"东财K线请求超过1200ms", "东财K线请求超过1200ms: "});
    auto t = time([&] { return run(tw::net::with_text_quote_timeout(client, url("/hang"), "r", "腾讯")); });
    check(t.error(), {"腾讯行情请求超过1200ms", "腾讯行情请求超过1200ms: "});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(srv.wait_client_closed(i, 1s)) << i;
    // The engine thread forgets a removed transfer just after closing its connection.
    for (int i = 0; i < 100 && client.active_transfers() != 0; ++i) std::this_thread::sleep_for(10ms);
    // Polled above for at most 100 times 10 ms, since the count may drop shortly after the server
    // sees the close.
    EXPECT_EQ(client.active_transfers(), 0u);
}

// This helper has a longer deadline, 3000 ms. The headers are held back for 5 s, so an end before
// 3300 ms is due to the deadline and not to the server.
TEST_F(Senders, DatacenterHangGivesItsDeadlineText) {
    Reply slow = Reply::json("{}");
    slow.delay_before_headers = 5s;
    srv.route("/slow", slow);
    auto start = std::chrono::steady_clock::now();
    auto d = run(tw::net::with_datacenter_timeout(client, url("/slow"), "龙虎榜", endpoints));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3300ms);
    ASSERT_FALSE(d);
    // Compares just the beginning, which leaves room for detail after the deadline text.
    EXPECT_TRUE(starts_with(d.error(), "东财龙虎榜请求超过3000ms")) << d.error();
    EXPECT_TRUE(srv.wait_client_closed(0, 1s));
}

TEST_F(Senders, ClientTimeoutBeforeTheDeadlineIsWordedAsTimeout) {
    // A body that stalls mid-way: the client's 1.2 s timeout and the deadline race; both wordings are accepted,
    // and a client timeout while reading the K-line body is a read failure.
    Reply stall = Reply::json(R"({"a":"xxxxxxxxxx"})");
    // The headers and part of the 18-byte body arrive before the pause, so the timeout strikes
    // while the body is being read.
    stall.pause_at = 5;
    stall.pause = 5s;
    srv.route("/stall", stall);
    auto k = run(tw::net::with_kline_timeout(client, url("/stall"), "r", "东财"));
    ASSERT_FALSE(k);
    EXPECT_TRUE(k.error() == "东财K线请求超过1200ms" || starts_with(k.error(), "东财K线响应读取失败: ")) << k.error();
}

TEST_F(Senders, EmptyAndBrokenBodies) {
    srv.route("/empty", Reply::json(""));
    srv.route("/bad", Reply::json("{\"a\": \xff\xfe tail"));
    // Sends 6 of 100 announced bytes. This must be reported as a read failure, while the complete
    // but invalid bodies are parse failures.
    Reply short_body = Reply::json("{\"a\":1");
    short_body.content_length = 100;
    srv.route("/short", short_body);

    auto e = run(tw::net::with_quote_timeout(client, url("/empty"), "r", "东财"));
    EXPECT_TRUE(starts_with(e.error(), "东财行情响应解析失败: ")) << e.error();
    auto de = run(tw::net::with_datacenter_timeout(client, url("/empty"), "资金流", endpoints));
    EXPECT_TRUE(starts_with(de.error(), "东财资金流响应解析失败: ")) << de.error();
    auto t = run(tw::net::with_text_quote_timeout(client, url("/empty"), "r", "新浪"));
    // An empty body is an error for the JSON helpers but a valid empty text here.
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, "");

    auto b = run(tw::net::with_kline_timeout(client, url("/bad"), "r", "东财"));
    ASSERT_FALSE(b);
    EXPECT_TRUE(starts_with(b.error(), "东财K线响应解析失败: ")) << b.error();
    // The body holds bytes that are invalid in UTF-8. Sanitising the message changes nothing, so
    // none of them reached the error text.
    EXPECT_EQ(tw::util::sanitize_utf8(b.error()), b.error());

    auto s = run(tw::net::with_kline_timeout(client, url("/short"), "r", "东财"));
    EXPECT_TRUE(starts_with(s.error(), "东财K线响应读取失败: ")) << s.error();
    auto ds = run(tw::net::with_datacenter_timeout(client, url("/short"), "财报", endpoints));
    EXPECT_TRUE(starts_with(ds.error(), "东财财报响应读取失败: ")) << ds.error();
}

TEST_F(Senders, SendFailuresNameTheRoad) {
    FakeHttpServer closed;
    // The address is taken before stop(), so the URL is well formed but nothing listens there any
    // more.
    const std::string dead = closed.base_url() + "/x";
    closed.stop();
    auto k = run(tw::net::with_kline_timeout(client, dead, "r", "东财"));
    EXPECT_TRUE(starts_with(k.error(), "东财K线请求失败: error sending request for url (" + dead + ")")) << k.error();
    // A malformed URL comes back as an error value with the same prefix as a failed connection.
    auto t = run(tw::net::with_text_quote_timeout(client, "::not a url::", "r", "腾讯"));
    EXPECT_TRUE(starts_with(t.error(), "腾讯行情请求失败: ")) << t.error();
    auto d = run(tw::net::with_datacenter_timeout(client, dead, "龙虎榜", endpoints));
    EXPECT_TRUE(starts_with(d.error(), "东财龙虎榜请求失败: ")) << d.error();
}

TEST_F(Senders, TextBodiesAreDecodedByCharset) {
    const std::string gbk = "\xD6\xD0\xCE\xC4";           // 中文 in GBK
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
    struct Case {
        std::string path;
        std::optional<std::string> content_type;
        std::string body;
        std::string want;
    };
    // Without a charset the text is read as GBK, but an unknown charset name falls back to UTF-8.
    // A byte order mark wins over the header: "/bom" declares gbk yet is read as UTF-8, and in
    // "/utf16" the bytes 2D 4E give U+4E2D. An invalid byte becomes U+FFFD. A header with
    // non-ASCII bytes is ignored as a whole, so "/not-ascii" is read as GBK despite its utf-8.
    const std::vector<Case> cases = {
        {"/none", std::nullopt, gbk, "中文"},
        {"/no-charset", "text/plain", gbk, "中文"},
        {"/gbk", "application/javascript; charset=GBK", gbk, "中文"},
        {"/utf8", "text/plain; charset=utf-8", utf8, "中文"},
        {"/quoted", "text/plain; charset=\"UTF-8\"", utf8, "中文"},
        {"/unknown", "text/plain; charset=klingon", utf8, "中文"},
        {"/bom", "text/plain; charset=gbk", "\xEF\xBB\xBF" + utf8, "中文"},
        {"/utf16", "text/plain", std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), "中文"},
        {"/garbled", "text/plain; charset=utf-8",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"/not-ascii", "text/plain; charset=utf-8 \xC3\xA9", gbk, "中文"},
    };
    for (const auto& c : cases) {
        Reply r = Reply::bytes(c.body);
        // The "/none" case leaves the headers as they are, to cover a reply for which no content
        // type is set.
        if (c.content_type) r.headers = {{"Content-Type", *c.content_type}};
        srv.route(c.path, r);
        auto t = run(tw::net::with_text_quote_timeout(client, url(c.path), "r", "腾讯"));
        ASSERT_TRUE(t) << c.path << ": " << t.error();
        EXPECT_EQ(*t, c.want) << c.path;
    }
}

}  // namespace
