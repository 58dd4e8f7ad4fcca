// Times one sender round trip against the loopback fake server and prints the native overhead: the client's
// wall time minus the time the server spent between reading the request and finishing its reply.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "fakes/fake_http_server.hpp"
#include "market/market_state.hpp"
#include "net/senders.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Each request is one coroutine spawned on a local io_context, which main then runs until it has
// no work left, so requests go strictly one after another. Warm-up calls come first; then the
// sender call and a bare client call alternate, so drift in machine load touches both sample sets
// alike. The route handler adds its own time to server_ns across all of these calls, and the
// summary turns that total into a mean per request.
int main() {
    tw::test::FakeHttpServer srv;
    std::atomic<long long> server_ns{0};
    const std::string body =
        R"({"rc":0,"data":{"total":2,"diff":[{"f2":1688.0,"f12":"600519"},{"f2":3.5,"f12":"000001"}]}})";
    srv.route("/api/qt/ulist.np/get", [&](const tw::test::FakeRequest&) {
        auto t0 = Clock::now();
        auto r = tw::test::Reply::json(body);
        server_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        return r;
    });
    auto client = tw::net::HttpClient::create(tw::market::quote_client_options()).value();
    const std::string url = srv.base_url() + "/api/qt/ulist.np/get?fltt=2&secids=1.600519%2C0.000001";

    asio::io_context io;
    auto once = [&]() {
        auto fut = asio::co_spawn(io, tw::net::with_quote_timeout(client, url, "https://quote.eastmoney.com", "东财"),
                                  asio::use_future);
        // run() leaves the context stopped once its work is done. Without restart() the next run()
        // would return at once, the coroutine would not progress and fut.get() would wait forever.
        io.restart();
        io.run();
        return fut.get();
    };
    for (int i = 0; i < 200; ++i) once();  // warm-up: connection made, caches warm

    // Baseline: a raw round trip over the same connection pool without the sender's road (deadline, checks, parse).
    const int n = 2000;
    std::vector<double> sender_us, raw_us;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        auto r = once();
        auto t1 = Clock::now();
        // Checked before the sample is stored, so a failed request ends the benchmark instead of
        // entering the statistics.
        if (!r) {
            std::fprintf(stderr, "request failed: %s\n", r.error().c_str());
            return 1;
        }
        sender_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());

        auto f = asio::co_spawn(
            io,
            [&]() -> asio::awaitable<bool> {
                auto res = co_await client.send(tw::net::HttpRequest::get(url));
                if (!res) co_return false;
                auto b = co_await res->body();
                co_return b.has_value();
            },
            asio::use_future);
        auto t2 = Clock::now();
        io.restart();
        io.run();
        f.get();
        raw_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t2).count());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // With 2000 samples this is index 1000, the upper of the two middle values; the vector
        // must not be empty.
        return v[v.size() / 2];
    };
    auto p99 = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // Multiplying before dividing keeps the integer index exact: 2000 * 99 / 100 = 1980, which
        // leaves 19 samples above it.
        return v[v.size() * 99 / 100];
    };
    // The divisor counts the warm-up and both calls of each round: 200 + 2 * 2000 = 4200. A total
    // of 8,400,000 ns gives 8400 us, or 2 us per request. Change it together with the loops.
    const double server_us = static_cast<double>(server_ns.load()) / 1000.0 / (200 + 2 * n);
    std::printf("sender round trip (with_quote_timeout, loopback): median %.1f us, p99 %.1f us\n", median(sender_us),
                p99(sender_us));
    std::printf("raw client round trip:                           median %.1f us\n", median(raw_us));
    std::printf("server handler time per request:                 %.2f us\n", server_us);
    std::printf("native overhead over the server's time (median): %.3f ms (target < 0.5 ms)\n",
                (median(sender_us) - server_us) / 1000.0);
    return 0;
}
