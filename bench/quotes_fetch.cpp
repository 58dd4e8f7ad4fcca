// Quote road figures: one fetch_asset_quotes of 50 A-share assets against the loopback Eastmoney fake with a fixed
// 20 ms reply delay (wall time minus the delay is the native overhead), and the parse time of a 50-line Tencent reply.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/quote_fakes.hpp"
#include "market/market_state.hpp"
#include "market/quotes/eastmoney_quotes.hpp"
#include "market/quotes/quote_commands.hpp"
#include "market/quotes/tencent_quotes.hpp"
#include "net/runtime.hpp"

namespace asio = boost::asio;
namespace fk = tw::test;
using Clock = std::chrono::steady_clock;

namespace {

// Takes three measurements from one list of fifty securities: the whole quote fetch, a bare GET of
// the same reply, and the Tencent parser on text in memory. The list fills the fake server, the
// asset keys, the request URL and the parser's targets, so all of them agree on codes and order.
// Coroutines run on the runtime's executor while main blocks on their futures, one request at a
// time. The codes stay distinct: i = 24 gives sh 600024, i = 25 gives 1 + 25, so sz 000026, and
// the price rises by 1 per entry.
std::vector<fk::FakeSecurity> fifty_stocks() {
    std::vector<fk::FakeSecurity> out;
    for (int i = 0; i < 50; ++i) {
        fk::FakeSecurity s = fk::moutai();
        char code[8];
        std::snprintf(code, sizeof code, "%06d", i < 25 ? 600000 + i : 1 + i);  // 25 sh, 25 sz
        s.code = code;
        s.market = i < 25 ? "sh" : "sz";
        s.price += i;
        out.push_back(s);
    }
    return out;
}

// For an even count this is the upper middle value, index 100 of 200 samples; v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const auto stocks = fifty_stocks();
    fk::QuoteFakes fakes;
    for (const auto& s : stocks) fakes.add(s);
    // A fixed reply body, so the server spends its time in the delay and not in building the reply.
    std::vector<std::string> rows;
    for (const auto& s : stocks) rows.push_back(fk::eastmoney_row(s));
    fakes.set(fk::FakeSource::Eastmoney, {.delay = std::chrono::milliseconds(20), .body = fk::eastmoney_reply(rows)});
    const auto hosts = fakes.endpoints();

    auto market = tw::market::MarketState::create();
    if (!market) {
        std::fprintf(stderr, "%s\n", market.error().c_str());
        return 1;
    }
    tw::net::Runtime runtime;

    std::vector<tw::market::AssetKey> assets;
    for (const auto& s : stocks) assets.push_back(fk::asset_key(s));

    // Everything is passed or captured by reference where possible, which holds because get()
    // blocks until the coroutine has finished. The double dereference goes through the result of
    // create() and then the pointer in it.
    auto once = [&]() {
        auto fut = asio::co_spawn(runtime.executor(),
                                  tw::market::fetch_asset_quotes(runtime, **market, hosts, assets, std::nullopt),
                                  asio::use_future);
        return fut.get();
    };
    for (int i = 0; i < 20; ++i) once();  // warm-up: connection made

    const int n = 200;
    std::vector<double> wall_ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        auto r = once();
        const auto t1 = Clock::now();
        // Checked after t1, so the test costs no measured time. A reply with fewer than 50 quotes
        // ends the run, as it would make the fetch look faster than it is.
        if (!r || r->size() != 50) {
            std::fprintf(stderr, "fetch failed: %s\n", r ? "short answer" : r.error().dump().c_str());
            return 1;
        }
        wall_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Baseline: the same request and delay as a bare client GET (loopback, the fake's timer, thread wake-ups).
    auto url = tw::market::quotes::eastmoney_quote_url(hosts.eastmoney_push, [&] {
        std::vector<std::string> ids;
        for (const auto& s : stocks) ids.push_back(s.eastmoney_secid());
        return ids;
    }());
    std::vector<double> raw_ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        // The lambda is handed over uncalled, so co_spawn keeps the closure alive as long as its
        // coroutine. Calling it here would leave the coroutine with captures in a destroyed
        // temporary.
        auto fut = asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<bool> {
                auto res = co_await (*market)->quote_client.send(tw::net::HttpRequest::get(*url));
                if (!res) co_return false;
                // The body is read too, so the baseline covers the whole transfer and not just the
                // arrival of the headers.
                auto body = co_await res->body();
                co_return body.has_value();
            },
            asio::use_future);
        fut.get();
        raw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double med = median(wall_ms);
    const double raw = median(raw_ms);
    std::printf("fetch_asset_quotes, 50 A-share assets, 20 ms reply delay: median %.3f ms\n", med);
    // The 20.0 here and below must match the delay set on the fake. With medians of 21.4 ms and
    // 20.9 ms the lines show 1.4 and 0.9, which leaves 0.5 ms for the work on top of the bare
    // request.
    std::printf("native overhead (median - 20 ms): %.3f ms (target < 2 ms)\n", med - 20.0);
    std::printf("  of which a bare GET of the same reply takes (median - 20 ms): %.3f ms\n", raw - 20.0);

    // Parse of a 50-line Tencent reply (decoded text).
    std::string reply;
    std::vector<tw::market::ResolvedAsset> targets;
    // Each stock adds one statement and one target in the same pass, so the two stay in step; the
    // statement's symbol is market plus code, such as "sh600000".
    for (const auto& s : stocks) {
        reply += fk::tencent_statement(s.market + s.code, fk::tencent_fields(s));
        targets.push_back(fk::target_of(s));
    }
    for (int i = 0; i < 200; ++i) (void)tw::market::quotes::parse_tencent_quotes(reply, targets);
    std::vector<double> parse_us;
    std::size_t count = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        auto quotes = tw::market::quotes::parse_tencent_quotes(reply, targets);
        // The clock is read while quotes is still alive, so freeing the result is not part of the
        // time.
        parse_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        // The last round's count is printed with the median, so a parse that drops lines shows in
        // the output.
        count = quotes.size();
    }
    std::printf("parse_tencent_quotes, 50 lines (%zu bytes, %zu quotes): median %.1f us (target < 100 us)\n",
                reply.size(), count, median(parse_us));
    runtime.shutdown();
    return 0;
}
