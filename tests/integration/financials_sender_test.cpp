// The financial request sender against a loopback server: gate, Referer, status and size rules, retry.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/run_awaitable.hpp"
#include "fakes/fake_http_server.hpp"
#include "market/financials/financial_request.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"

namespace tw::market::financials {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::Reply;
using Clock = std::chrono::steady_clock;

using tw::test::run;

// The last-request time of the gate: read, or replaced by `value` when given.
asio::awaitable<std::optional<SteadyInstant>> last_request(MarketState& state,
                                                           std::optional<SteadyInstant> value = std::nullopt) {
    // The lock is held until the coroutine returns, so a read or replacement cannot interleave
    // with a sender updating the same time. An unavailable lock gives the same empty result as a
    // time never set.
    auto guard = co_await state.low_frequency_last_request.lock();
    if (!guard) co_return std::nullopt;
    if (value) **guard = value;
    co_return **guard;
}

// The fixed text takes eight characters, six before the filler and two after, so n = 16 gives
// eight x. n must be at least 8, or the unsigned subtraction wraps.
std::string json_of_size(std::size_t n) { return "{\"a\":\"" + std::string(n - 8, 'x') + "\"}"; }

// Each test has its own server and its own MarketState, so permits, the last start time and
// request counts begin fresh. send runs one request to completion and returns its result; tests
// then read the server's log for timing, headers and the number of tries.
class FinancialsSender : public ::testing::Test {
protected:
    FakeHttpServer srv;
    std::unique_ptr<MarketState> state = MarketState::create().value();
    // The default endpoints can stay because the target is passed as a full URL on the loopback
    // server.
    const net::Endpoints endpoints = net::Endpoints::defaults();
    std::string url(const std::string& path) { return srv.base_url() + path; }
    std::expected<Json, MarketError> send(const std::string& path, std::string label = "东方财富") {
        return run(send_financial_request(*state, url(path), label, endpoints));
    }
};

// Only the exact label 新浪 selects the Sina Referer; the longer 新浪财经 gets the other one.
TEST_F(FinancialsSender, RefererByExactLabel) {
    srv.route("/r", Reply::json(R"({"ok":1})"));
    ASSERT_TRUE(send("/r?x=1%2C2", "新浪"));
    ASSERT_TRUE(send("/r", "新浪财经"));
    ASSERT_TRUE(send("/r", "东方财富"));
    const auto log = srv.requests();
    ASSERT_EQ(log.size(), 3u);
    // The query arrives with its %2C intact, neither decoded nor encoded a second time.
    EXPECT_EQ(log[0].query, "x=1%2C2");
    EXPECT_EQ(log[0].header("referer"), "https://finance.sina.com.cn/");
    EXPECT_EQ(log[1].header("referer"), "https://data.eastmoney.com/");
    EXPECT_EQ(log[2].header("referer"), "https://data.eastmoney.com/");
    EXPECT_EQ(log[0].header("user-agent"), std::string(kDesktopUserAgent));
}

TEST_F(FinancialsSender, RetriesOnceAfterAPause) {
    int calls = 0;
    srv.route("/flaky", [&](const test::FakeRequest&) {
        // The first call fails and later ones succeed, so a value proves that a second try was
        // made. The body is an array: any JSON document passes here, not just an object.
        return ++calls == 1 ? Reply::text("busy", "text/plain", 503) : Reply::json("[1, 2]");
    });
    const auto value = send("/flaky");
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, Json::parse("[1,2]"));

    srv.route("/limited", Reply::text("slow down", "text/plain", 429));
    const auto limited = send("/limited");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), MarketError::source_rate_limited());

    const auto log = srv.requests();
    // Entries 0 and 1 belong to /flaky, 2 and 3 to /limited, so each pair shows one pause.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_GE(log[1].received_at - log[0].received_at, 180ms);
    EXPECT_GE(log[3].received_at - log[2].received_at, 180ms);
}

TEST_F(FinancialsSender, StatusAndBodyFailures) {
    struct Case {
        const char* path;
        Reply reply;
        MarketError expected;
        // Number of tries the case must cause: 2 where the failure is retried, 1 where the body
        // was received but is not JSON.
        std::size_t requests;
    };
    // The body has only 16 bytes, but its declared length is one above 4 * 1024 * 1024 =
    // 4,194,304, so the header alone must cause the refusal.
    Reply declared = Reply::json(json_of_size(16));
    declared.content_length = 4'194'305;
    // Chunked replies carry no total length, so the limit has to be found by counting while
    // reading.
    Reply unsized = Reply::json(json_of_size(4'194'305));
    unsized.chunked = true;
    unsized.chunk_size = 65536;
    // Here the end of the body is marked only by the closing connection, a third way to arrive
    // without a length.
    Reply unsized_close = Reply::json(json_of_size(4'194'305));
    unsized_close.omit_length = true;
    Reply empty = Reply::bytes("", 204);
    const Case cases[] = {
        {"/404", Reply::text("no", "text/plain", 404), MarketError::source_unavailable("新浪财报 HTTP 404 Not Found"),
         2},
        {"/599", Reply::text("odd", "text/plain", 599),
         MarketError::source_unavailable("新浪财报 HTTP 599 <unknown status code>"), 2},
        {"/301", Reply::text("moved", "text/plain", 399),
         MarketError::source_unavailable("新浪财报 HTTP 399 <unknown status code>"), 2},
        {"/big", Reply::json(json_of_size(4'194'305)), MarketError::source_unavailable("新浪财报响应超过 4MB"), 2},
        {"/declared", declared, MarketError::source_unavailable("新浪财报响应超过 4MB"), 2},
        {"/chunked", unsized, MarketError::source_unavailable("新浪财报响应超过 4MB"), 2},
        {"/closed", unsized_close, MarketError::source_unavailable("新浪财报响应超过 4MB"), 2},
        {"/empty", empty, MarketError::source_schema_changed(""), 1},
        {"/text", Reply::text("<html>", "text/html"), MarketError::source_schema_changed(""), 1},
    };
    // The server's count runs across all cases, so the expected number is accumulated too: 2 after
    // the first case, 4 after the second.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        srv.route(c.path, c.reply);
        const auto result = send(c.path, "新浪");
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().code(), c.expected.code()) << c.path;
        // The parser's text varies, so the table leaves the message empty and only the prefix is
        // checked.
        if (c.expected.kind() == MarketError::Kind::SourceSchemaChanged) {
            EXPECT_TRUE(result.error().message().starts_with("新浪JSON 解析失败: ")) << result.error().message();
        } else {
            EXPECT_EQ(result.error(), c.expected) << c.path;
        }
        seen += c.requests;
        EXPECT_EQ(srv.request_count(), seen) << c.path;
    }
}

// The limit is inclusive with and without a declared length. Two requests for two paths show that
// neither needed a second try.
TEST_F(FinancialsSender, ExactCapIsAccepted) {
    srv.route("/fit", Reply::json(json_of_size(4'194'304)));
    Reply chunked = Reply::json(json_of_size(4'194'304));
    chunked.chunked = true;
    srv.route("/fit-chunked", chunked);
    EXPECT_TRUE(send("/fit"));
    EXPECT_TRUE(send("/fit-chunked"));
    EXPECT_EQ(srv.request_count(), 2u);
}

TEST_F(FinancialsSender, TransportFailures) {
    // Starting and then stopping a server yields an address where nothing listens any more, so the
    // connection is refused.
    FakeHttpServer gone;
    const std::string dead = gone.base_url() + "/x";
    gone.stop();
    const auto refused = run(send_financial_request(*state, dead, "新浪", endpoints));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), MarketError::Kind::NetworkError);
    EXPECT_TRUE(refused.error().message().starts_with("新浪财报请求失败: ")) << refused.error().message();
}

// The same 3 second limit gives two different errors: a timeout while no headers have arrived, and
// a network error once the body is being read.
TEST_F(FinancialsSender, DeadlineBeforeAndDuringTheBody) {
    srv.route("/hang", Reply::hang_up());
    Reply slow_body = Reply::json(R"({"a":1})");
    // The delay must exceed the 3 second limit for the body read to be cut off.
    slow_body.delay_before_body = 3500ms;
    srv.route("/slow-body", slow_body);

    const auto start = Clock::now();
    const auto timeout = send("/hang");
    const auto took = Clock::now() - start;
    ASSERT_FALSE(timeout);
    EXPECT_EQ(timeout.error(), MarketError::source_timeout("东方财富财报请求超过 3 秒"));
    // Two tries of 3 seconds each, plus the pause, give at least 6 seconds; a third try would pass
    // the upper bound.
    EXPECT_GE(took, 6000ms);
    EXPECT_LT(took, 9000ms);

    const auto body = send("/slow-body");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), MarketError::Kind::NetworkError);
    EXPECT_TRUE(body.error().message().starts_with("东方财富响应读取失败: ")) << body.error().message();
    EXPECT_EQ(srv.request_count(), 4u);
}

TEST_F(FinancialsSender, ClosedGate) {
    srv.route("/r", Reply::json("{}"));
    // Closed before sending, so no permit can be obtained. The error still takes the retry pause,
    // which shows that this failure is tried twice as well.
    state->low_frequency_permits.close();
    const auto start = Clock::now();
    const auto result = send("/r", "新浪");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MarketError::source_unavailable("财报请求队列已关闭"));
    EXPECT_GE(Clock::now() - start, 180ms);
    EXPECT_EQ(srv.request_count(), 0u);
    // No request started, so the last start time must remain unset.
    EXPECT_FALSE(run(last_request(*state)));
}

// Three sends share one MarketState and one io_context, so they compete for the same gate.
TEST_F(FinancialsSender, GateSpacingAndPermits) {
    Reply slow = Reply::json("{}");
    slow.delay_before_headers = 500ms;
    srv.route("/slow", slow);
    asio::io_context io;
    std::vector<std::future<std::expected<Json, MarketError>>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(
            asio::co_spawn(io, send_financial_request(*state, url("/slow"), "新浪", endpoints), asio::use_future));
    }
    // Returns once all three coroutines have finished, so the futures below are ready and get does
    // not block.
    io.run();
    for (auto& call : calls) EXPECT_TRUE(call.get());
    const auto log = srv.requests();
    ASSERT_EQ(log.size(), 3u);
    // Arrival times carry the connection latency of each request, so the bound on one gap is loose; a missing
    // spacing shows as a gap near zero.
    EXPECT_GE(log[1].received_at - log[0].received_at, 100ms);
    // Below the 500 ms reply time, so the second request did not wait for the first to finish.
    EXPECT_LT(log[1].received_at - log[0].received_at, 400ms);
    // The third waits for a permit: one of the first two must have finished its 500 ms reply.
    EXPECT_GE(log[2].received_at - log[0].received_at, 500ms);
}

TEST_F(FinancialsSender, SpacingCountsFromTheLastStart) {
    srv.route("/r", Reply::json("{}"));
    // Pretends that a request started 100 ms ago. Of the 160 ms spacing 60 ms remain, so the wait
    // must be about that long and stay under a full new spacing.
    run(last_request(*state, state->clock->now() - 100ms));
    const auto start = Clock::now();
    ASSERT_TRUE(send("/r"));
    const auto waited = srv.requests().at(0).received_at - start;
    EXPECT_GE(waited, 55ms);
    EXPECT_LT(waited, 150ms);

    // Overwrites the time left by the send above. The full 160 ms have now passed, so the next
    // request goes out without waiting.
    run(last_request(*state, state->clock->now() - 160ms));
    const auto second = Clock::now();
    ASSERT_TRUE(send("/r"));
    EXPECT_LT(srv.requests().at(1).received_at - second, 100ms);
}

}  // namespace
}  // namespace tw::market::financials
