// The low-frequency ETF request sender against the loopback fake server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/etf_harness.hpp"
#include "fakes/etf_print.hpp"
#include "market/etf/etf_sender.hpp"

namespace tw::market::etf {
namespace {

using namespace std::chrono_literals;
using fakes::EtfHarness;
using test::Reply;

// Bundles a harness with one path on the shared server. The tests here use distinct paths, so log
// can pick out their own requests from those of the whole process. Requests go to url and not to
// path, so a test may point url elsewhere.
struct Sender {
    EtfHarness h;
    std::string path;
    std::string url;
    explicit Sender(const std::string& p) : path(p), url(fakes::etf_server().base_url() + p) {}
    std::expected<std::string, MarketError> send(std::uint64_t cap = 1000) {
        return h.run(send_etf_request(*h.market, url, "https://example.test/", "东财ETF净值", cap));
    }
    std::expected<Json, MarketError> json() { return h.run(get_etf_json(*h.market, url, "r", "L")); }
    std::expected<std::string, MarketError> text() { return h.run(get_etf_text(*h.market, url, "r", "L")); }
    std::vector<test::FakeRequest> log() const {
        std::vector<test::FakeRequest> out;
        for (auto& r : fakes::etf_server().requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
};

// Replies in turn from a list (the last one repeats).
test::Handler sequence(std::vector<Reply> replies) {
    // The handler may be copied, and a mutex cannot be, so mutex and counter sit behind a shared
    // pointer and copies advance the same counter. make_shared starts the counter at 0.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    return [replies, state](const test::FakeRequest&) {
        std::lock_guard lock(state->first);
        // With two replies, calls 0, 1 and 2 take indexes 0, 1 and 1. The list must not be empty:
        // size() - 1 would wrap to a huge number and the index would point at nothing.
        const std::size_t i = std::min(state->second++, replies.size() - 1);
        return replies[i];
    };
}

TEST(EtfSender, RetriesOnceAfterARetryableFailure) {
    Sender s("/retry-429");
    fakes::etf_server().route(s.path, sequence({Reply::json("{}", 429), Reply::text("ok", "text/plain")}));
    EXPECT_EQ(s.send().value(), "ok");
    const auto log = s.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_GE(log[1].received_at - log[0].received_at, 175ms);
    EXPECT_EQ(log[0].header("Referer"), "https://example.test/");

    Sender both("/always-429");
    fakes::etf_server().route(both.path, Reply::json("{}", 429));
    EXPECT_EQ(both.send().error(), MarketError::source_rate_limited());
    // Two requests and no third: one retry is the limit even when the second failure is of the
    // retryable kind.
    EXPECT_EQ(both.log().size(), 2u);

    Sender missing("/always-404");
    fakes::etf_server().route(missing.path, Reply::text("no", "text/plain", 404));
    EXPECT_EQ(missing.send().error(), MarketError::source_unavailable("东财ETF净值 HTTP 404 Not Found"));
    // 599 has no standard reason phrase, so the message carries a placeholder in its place.
    Sender odd("/odd-status");
    fakes::etf_server().route(odd.path, Reply::text("no", "text/plain", 599));
    EXPECT_EQ(odd.send().error(), MarketError::source_unavailable("东财ETF净值 HTTP 599 <unknown status code>"));
}

TEST(EtfSender, TimeoutThenStatusReportsTheSecondFailure) {
    Sender s("/hang-then-503");
    // The first attempt ends in a timeout and the second in a status, and only the latter reaches
    // the caller.
    fakes::etf_server().route(s.path, sequence({Reply::hang_up(), Reply::text("busy", "text/plain", 503)}));
    EXPECT_EQ(s.send().error(), MarketError::source_unavailable("东财ETF净值 HTTP 503 Service Unavailable"));
    Sender refused("/refused");
    refused.url = "http://127.0.0.1:1/refused";
    auto got = refused.send();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), MarketError::Kind::NetworkError);
    // Only the prefix is compared, because the rest is error text from the system or library.
    EXPECT_TRUE(got.error().message().starts_with("东财ETF净值请求失败: ")) << got.error().message();
}

TEST(EtfSender, BodyCapsDeclaredAndCounted) {
    struct Case {
        const char* path;
        Reply reply;
        bool ok;
    };
    auto declared = [](std::size_t n) { return Reply::text(std::string(n, 'a'), "text/plain"); };
    auto chunked = [](std::size_t n) {
        Reply r = Reply::text(std::string(n, 'a'), "text/plain");
        r.chunked = true;
        r.chunk_size = 100;
        return r;
    };
    auto unlimited = [](std::size_t n) {
        Reply r = Reply::text(std::string(n, 'a'), "text/plain");
        r.omit_length = true;
        return r;
    };
    // The limit is inclusive: 1000 bytes pass and 1001 fail. A declared length is known from the
    // header, but chunked bodies and those without a length reveal their size only as bytes are
    // counted. Here 1001 bytes arrive as ten chunks of 100 and one of 1.
    const std::vector<Case> cases{
        {"/cap-declared-equal", declared(1000), true},   {"/cap-declared-over", declared(1001), false},
        {"/cap-chunked-equal", chunked(1000), true},     {"/cap-chunked-over", chunked(1001), false},
        {"/cap-unlimited-over", unlimited(5000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Sender s(c.path);
        fakes::etf_server().route(s.path, c.reply);
        auto got = s.send(1000);
        if (c.ok) {
            EXPECT_EQ(got.value_or("?").size(), 1000u);
        } else {
            EXPECT_EQ(got.error(), MarketError::source_unavailable("东财ETF净值响应超过1000字节"));
        }
    }
    // The 6 MiB cap of the wrappers.
    Sender big("/cap-6mib");
    // One byte over 6 * 1024 * 1024 = 6,291,456.
    fakes::etf_server().route(big.path, declared(ETF_MAX_BODY_BYTES + 1));
    EXPECT_EQ(big.text().error(), MarketError::source_unavailable("L响应超过6291456字节"));
}

TEST(EtfSender, JsonAndTextWrappers) {
    Sender empty("/empty");
    fakes::etf_server().route(empty.path, Reply::text("", "text/plain"));
    EXPECT_EQ(empty.send().value(), "");
    EXPECT_EQ(empty.text().value(), "");
    // An empty body is a valid text answer but not a valid JSON document.
    auto json = empty.json();
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().kind(), MarketError::Kind::SourceSchemaChanged);
    EXPECT_TRUE(json.error().message().starts_with("L JSON解析失败: "));

    Sender spaced("/json-space");
    fakes::etf_server().route(spaced.path, Reply::json("{\"a\":1} \n"));
    EXPECT_EQ(spaced.json().value(), (Json{{"a", 1}}));
    Sender trailing("/json-trailing");
    fakes::etf_server().route(trailing.path, Reply::json("{\"a\":1} x"));
    EXPECT_FALSE(trailing.json());

    Sender bad("/bad-utf8");
    // The byte 0xFF cannot occur in UTF-8. Offsets count from 0, so after a and b it is at offset
    // 2.
    fakes::etf_server().route(bad.path, Reply::text("ab\xFF", "text/html"));
    EXPECT_EQ(bad.text().error(), MarketError::source_schema_changed("L非UTF-8响应: invalid UTF-8 byte at offset 2"));
    EXPECT_EQ(bad.log().size(), 1u);  // never retried
}

TEST(EtfSender, ClosedGateFailsBothAttemptsWithoutARequest) {
    Sender s("/closed");
    fakes::etf_server().route(s.path, Reply::text("ok", "text/plain"));
    s.h.market->low_frequency_permits.close();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.send().error(), MarketError::source_unavailable("低频数据请求队列已关闭"));
    // With no request to observe, the pause between attempts is the sign that a second one was
    // made.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 175ms);
    EXPECT_TRUE(s.log().empty());
}

// Starts five sends before waiting for the first, so they compete for the gate. The futures are
// drained before returning because the running coroutines use s.
std::vector<test::FakeRequest> five_concurrent(Sender& s) {
    std::vector<std::future<std::expected<std::string, MarketError>>> calls;
    for (int i = 0; i < 5; ++i)
        calls.push_back(boost::asio::co_spawn(
            s.h.runtime.executor(), send_etf_request(*s.h.market, s.url, "r", "L", 100), boost::asio::use_future));
    for (auto& c : calls) EXPECT_EQ(c.get().value_or("?"), "ok");
    return s.log();
}

// Arrival times at the server carry connection jitter, so the checks are on sums of gaps rather than on each gap.
TEST(EtfSender, ConcurrentRequestsKeepTheirSpacing) {
    Sender s("/fast-ok");
    fakes::etf_server().route(s.path, Reply::text("ok", "text/plain"));
    const auto log = five_concurrent(s);
    ASSERT_EQ(log.size(), 5u);
    // The first exchange also sets up the connection, so its arrival is the least telling one.
    EXPECT_GE(log[4].received_at - log[1].received_at, 3 * 120ms - 40ms);
}

TEST(EtfSender, ConcurrentRequestsShareTwoPermits) {
    Sender s("/slow-ok");
    Reply slow = Reply::text("ok", "text/plain");
    // The delay keeps a permit in use for 300 ms, so the third request cannot start before about
    // 300 + 120 = 420 ms; the check below allows 20 ms less.
    slow.delay_before_headers = 300ms;
    fakes::etf_server().route(s.path, slow);
    const auto log = five_concurrent(s);
    ASSERT_EQ(log.size(), 5u);
    // The third request takes the first one's permit once its reply is in, then waits out the spacing.
    EXPECT_GE(log[2].received_at - log[0].received_at, 400ms);
    // The second request arrives before the first reply is due, which shows that two run at the
    // same time.
    EXPECT_LT(log[1].received_at - log[0].received_at, 300ms);
}

}  // namespace
}  // namespace tw::market::etf
