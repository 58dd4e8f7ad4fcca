#include "market/tdx/tdx_fetch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <future>
#include <thread>

#include "fakes/fake_tdx_server.hpp"
#include "net/deadline.hpp"
#include "net/endpoints.hpp"

namespace tw::market::tdx {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fakes::FakeTdxRecord;
using fakes::FakeTdxReply;
using fakes::FakeTdxRequest;
using fakes::FakeTdxServer;
using SteadyClock = std::chrono::steady_clock;

std::vector<ResolvedAsset> two_targets() {
    return {resolve_a_share("600000", Market::Sh), resolve_a_share("000001", Market::Sz)};
}

void serve_two(FakeTdxServer& server) {
    FakeTdxRecord a;
    a.market = kMarketSh;
    a.code = "600000";
    a.price = 903;
    FakeTdxRecord b;
    b.market = kMarketSz;
    b.code = "000001";
    b.price = 1150;
    server.set_records({a, b});
}

// Stalls the replies of the listed connections (1-based), then answers from the server's records.
void stall_connections(FakeTdxServer& server, std::vector<std::size_t> connections, std::chrono::milliseconds stall) {
    FakeTdxRecord a;
    a.market = kMarketSh;
    a.code = "600000";
    a.price = 903;
    server.set_responder([connections, stall, a](const FakeTdxRequest& request) {
        FakeTdxReply reply;
        reply.body = fakes::encode_tdx_quotes_body(std::span(&a, 1));
        if (std::find(connections.begin(), connections.end(), request.connection) != connections.end()) {
            reply.stall = stall;
        }
        return reply;
    });
}

template <class T>
std::future<T> spawn(net::Runtime& runtime, asio::awaitable<T> op) {
    return asio::co_spawn(runtime.executor(), std::move(op), asio::use_future);
}

// The endpoints with the TDX entry overridden to `address`, as TIDEWELL_ENDPOINT_TDX does.
net::Endpoints tdx_endpoints(const std::string& address) {
    return net::Endpoints::from(
        [&](const std::string& name) { return name == "TIDEWELL_ENDPOINT_TDX" ? address.c_str() : nullptr; });
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
        if (SteadyClock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(TdxFetch, FetchesQuotesOnTheBlockingPool) {
    net::Runtime runtime(2, 2);
    FakeTdxServer server;
    serve_two(server);
    auto result =
        spawn(runtime, fetch_tdx_quotes(runtime.blocking_executor(), two_targets(), {server.address()}, tdx_permits()))
            .get();
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].code, "600000");
    EXPECT_EQ((*result)[0].market, "sh");
    EXPECT_EQ((*result)[1].code, "000001");
    EXPECT_EQ((*result)[1].market, "sz");
    EXPECT_EQ(tdx_permits().available(), 1u);
}

TEST(TdxFetch, ServerComesFromTheTdxEndpoint) {
    FakeTdxServer server;
    serve_two(server);
    const auto endpoints = tdx_endpoints(server.address());
    EXPECT_EQ(tdx_server_from_endpoints(endpoints).address, server.address());
    EXPECT_EQ(tdx_server_from_endpoints(endpoints).timeout, 15s);
    net::Runtime runtime(2, 2);
    auto result = spawn(runtime, fetch_tdx_quotes(runtime, two_targets(), endpoints)).get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->size(), 2u);
}

TEST(TdxFetch, TwoFetchesAtOnceRunOneAfterTheOther) {
    net::Runtime runtime(4, 4);
    FakeTdxServer server;
    stall_connections(server, {1, 2}, 300ms);
    auto first =
        spawn(runtime, fetch_tdx_quotes(runtime.blocking_executor(), two_targets(), {server.address()}, tdx_permits()));
    auto second =
        spawn(runtime, fetch_tdx_quotes(runtime.blocking_executor(), two_targets(), {server.address()}, tdx_permits()));
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    const auto connections = server.connections();
    const auto requests = server.requests();
    ASSERT_EQ(connections.size(), 2u);
    ASSERT_EQ(requests.size(), 2u);
    // The later connection opens only after the earlier one had its reply (and closed its socket).
    ASSERT_TRUE(requests[0].replied.has_value());
    EXPECT_GE(connections[1].opened, *requests[0].replied);
}

// A server that sends one byte every few seconds: each byte would renew a per-read socket timeout.
void drip_connections(FakeTdxServer& server, std::vector<std::size_t> connections) {
    FakeTdxRecord a;
    a.market = kMarketSh;
    a.code = "600000";
    a.price = 903;
    server.set_responder([connections, a](const FakeTdxRequest& request) {
        FakeTdxReply reply;
        reply.body = fakes::encode_tdx_quotes_body(std::span(&a, 1));
        if (std::find(connections.begin(), connections.end(), request.connection) != connections.end()) {
            reply.drip = 3s;
        }
        return reply;
    });
}

// The caller's deadline ends the blocking job too: its socket is shut down, the permit comes back at once and the
// next fetch connects, while the abandoned server is still dripping.
TEST(TdxFetch, AbandonedFetchEndsItsSocketAndReleasesThePermit) {
    struct Case {
        const char* what;
        std::function<void(FakeTdxServer&)> serve;
        bool server_sees_close;  // a stalled fake notices the close only when it next writes
    };
    const Case cases[] = {
        {"stalled reply", [](FakeTdxServer& s) { stall_connections(s, {1}, 10s); }, false},
        {"dripping reply", [](FakeTdxServer& s) { drip_connections(s, {1}); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net::Runtime runtime(4, 4);
        FakeTdxServer server;
        c.serve(server);
        auto abandoned =
            spawn(runtime, net::run_with_timeout(fetch_tdx_quotes(runtime.blocking_executor(), two_targets(),
                                                                  {server.address()}, tdx_permits()),
                                                 300ms))
                .get();
        EXPECT_FALSE(abandoned.has_value());
        // Within a few milliseconds of the deadline; the bound here only tells a release from a 10 s hold.
        EXPECT_TRUE(wait_for([] { return tdx_permits().available() == 1; }, 1s));
        if (c.server_sees_close) {
            EXPECT_TRUE(wait_for([&] { return server.connections().at(0).closed.has_value(); }, 1s));
        }

        auto next = spawn(runtime, net::run_with_timeout(fetch_tdx_quotes(runtime.blocking_executor(), two_targets(),
                                                                          {server.address()}, tdx_permits()),
                                                         2s))
                        .get();
        ASSERT_TRUE(next.has_value()) << "the next fetch waited for the permit";
        ASSERT_TRUE(*next) << next->error();
        EXPECT_EQ(server.connections().size(), 2u);
    }
}

// One deadline for the whole exchange: a trickle of bytes does not keep a fetch alive past it.
TEST(TdxFetch, DrippingServerHitsTheWholeFetchDeadline) {
    FakeTdxServer server;
    drip_connections(server, {1});
    TdxServer slow{server.address(), 700ms};
    auto result = fetch_tdx_quotes_blocking(two_targets(), slow);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "TDX行情失败: Resource temporarily unavailable");
}

// Shutting the runtime down ends a fetch still waiting on a silent server instead of joining it.
TEST(TdxFetch, ShutdownEndsARunningFetch) {
    FakeTdxServer server;
    stall_connections(server, {1}, 10s);
    const auto endpoints = tdx_endpoints(server.address());
    auto runtime = std::make_unique<net::Runtime>(2, 2);
    asio::co_spawn(runtime->executor(), fetch_tdx_quotes(*runtime, two_targets(), endpoints), asio::detached);
    ASSERT_TRUE(wait_for([&] { return server.requests().size() == 1; }, 5s));
    auto stopped = std::async(std::launch::async, [&] { runtime->shutdown(); });
    EXPECT_EQ(stopped.wait_for(3s), std::future_status::ready);
    stopped.get();
    EXPECT_TRUE(wait_for([] { return tdx_permits().available() == 1; }, 1s));
}

TEST(TdxFetch, WaiterCancelledBeforeItsPermitNeverConnects) {
    net::Runtime runtime(4, 4);
    FakeTdxServer server;
    stall_connections(server, {1}, 600ms);
    auto holder =
        spawn(runtime, fetch_tdx_quotes(runtime.blocking_executor(), two_targets(), {server.address()}, tdx_permits()));
    ASSERT_TRUE(wait_for([&] { return server.requests().size() == 1; }, 5s));
    auto waiter = spawn(runtime, net::run_with_timeout(fetch_tdx_quotes(runtime.blocking_executor(), two_targets(),
                                                                        {server.address()}, tdx_permits()),
                                                       100ms))
                      .get();
    EXPECT_FALSE(waiter.has_value());
    EXPECT_EQ(tdx_permits().waiting(), 0u);
    auto held = holder.get();
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(wait_for([] { return tdx_permits().available() == 1; }, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.connections().size(), 1u);
}

// The permit is handed over in the same turn as the waiter's cancellation: the waiter gives it back unused.
TEST(TdxFetch, PermitArrivingWithTheCancellationIsGivenBack) {
    FakeTdxServer server;
    serve_two(server);
    net::AsyncSemaphore permits(1);
    auto held = permits.try_acquire();
    ASSERT_TRUE(held);
    asio::io_context ctx;
    asio::thread_pool blocking(1);
    asio::cancellation_signal signal;
    std::optional<TdxQuotesResult> result;
    asio::co_spawn(ctx, fetch_tdx_quotes(blocking.get_executor(), two_targets(), {server.address()}, permits),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, TdxQuotesResult r) {
                       ASSERT_FALSE(e);
                       result = std::move(r);
                   }));
    ctx.poll();
    ASSERT_EQ(permits.waiting(), 1u);
    asio::post(ctx, [&] {
        held->release();                                 // queues the waiter's resumption with its permit
        signal.emit(asio::cancellation_type::terminal);  // the deadline fires before it resumes
    });
    ctx.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(permits.available(), 1u);
    blocking.join();
    EXPECT_TRUE(server.connections().empty());
}

TEST(TdxFetch, TaskAndSemaphoreFailures) {
    net::Runtime runtime(2, 1);
    FakeTdxServer server;
    serve_two(server);

    net::AsyncSemaphore closed(1);
    closed.close();
    auto a =
        spawn(runtime, fetch_tdx_quotes(runtime.blocking_executor(), two_targets(), {server.address()}, closed)).get();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "TDX并发限制器已关闭");

    // A blocking pool that never runs the job: the job is dropped, the permit goes back, the fetch fails.
    net::AsyncSemaphore permits(1);
    {
        asio::io_context ctx;
        std::optional<TdxQuotesResult> dropped;
        {
            asio::thread_pool stopped(1);
            stopped.stop();
            stopped.join();
            asio::co_spawn(ctx, fetch_tdx_quotes(stopped.get_executor(), two_targets(), {server.address()}, permits),
                           [&](std::exception_ptr e, TdxQuotesResult r) {
                               ASSERT_FALSE(e);
                               dropped = std::move(r);
                           });
            ctx.poll();  // runs until the fetch waits for its job
            EXPECT_EQ(permits.available(), 0u);
        }
        ctx.run();
        ASSERT_TRUE(dropped.has_value());
        ASSERT_FALSE(dropped->has_value());
        EXPECT_EQ(dropped->error(), "TDX任务失败: blocking task dropped before it ran");
        EXPECT_EQ(permits.available(), 1u);
    }

    // Connection and fetch failures keep their own texts.
    auto refused =
        spawn(runtime, fetch_tdx_quotes(runtime.blocking_executor(), two_targets(), {"127.0.0.1:1"}, permits)).get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "TDX连接失败: Connection refused");
    EXPECT_TRUE(server.connections().empty());
}

}  // namespace
}  // namespace tw::market::tdx
