// TDX fetch of 50 stocks against the loopback fake server: wall time of a whole fetch (permit, blocking pool,
// connect, setup, request, reply, close) in loopback round trips, and the decode time per record.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_tdx_server.hpp"
#include "market/tdx/tdx_connection.hpp"
#include "market/tdx/tdx_fetch.hpp"
#include "market/tdx/tdx_protocol.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tw::market::tdx;

// Builds 50 synthetic records, half per market, and serves them compressed from the fake server.
// Each round times a small request on a connection that stays open, then a complete fetch through
// the runtime, so the fetch can be expressed in round trips. Decoding is timed apart, on a body
// encoded in memory, which keeps sockets out of that figure. Any failed request or short reply
// ends the run with exit code 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For 200 samples this picks index 100, the upper middle value, without averaging; an empty
    // vector would be read out of range.
    return v[v.size() / 2];
}

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

}  // namespace

int main() {
    constexpr int kStocks = 50;
    constexpr int kRounds = 200;
    tw::fakes::FakeTdxServer server;
    std::vector<tw::fakes::FakeTdxRecord> records;
    std::vector<TdxCode> codes;
    std::vector<tw::market::ResolvedAsset> targets;
    for (int i = 0; i < kStocks; ++i) {
        const bool sh = i % 2 == 0;
        tw::fakes::FakeTdxRecord r;
        r.market = sh ? kMarketSh : kMarketSz;
        // Even i gives 600000, 600002 up to 600048; odd i gives 2, 4 up to 50, so no code occurs
        // twice.
        r.code = std::to_string(sh ? 600000 + i : 1 + i);
        // Pads to six digits: "2" gets five zeros and becomes "000002", while a 600000 code gets
        // none.
        r.code.insert(0, 6 - r.code.size(), '0');
        r.price = 1000 + 37 * i;
        r.prev_close_offset = -12;
        r.open_offset = 3;
        r.high_offset = 40;
        r.low_offset = -25;
        r.volume = 1'000'000 + i;
        r.amount = 1.5e8f;
        for (auto& level : r.levels) level = {-1, 1, 1200, 3400};
        r.tail_varints = {70000, 1, 2, 3};
        records.push_back(r);
        codes.push_back({r.market, r.code});
        targets.push_back(tw::market::resolve_a_share(r.code, sh ? tw::market::Market::Sh : tw::market::Market::Sz));
    }
    server.set_records(records);
    server.set_compress(true);

    // One loopback round trip: a one-code request answered with an empty body, on an open connection. Measured
    // alternately with the fetches so that both see the same load.
    TdxConnection probe(server.address());
    if (!probe.open()) return 1;
    // This code lies outside the generated ones, so no record matches it.
    const std::vector<TdxCode> none{{kMarketSh, "999999"}};
    tw::net::Runtime runtime(2, 2);
    std::vector<double> rtts;
    std::vector<double> fetches;
    for (int i = 0; i < kRounds; ++i) {
        auto t = Clock::now();
        if (!probe.fetch_quotes(none)) return 1;
        rtts.push_back(us_since(t));

        t = Clock::now();
        // get() belongs to the same full expression as the call, so main blocks until the fetch is
        // done and the temporary address list outlives it.
        auto quotes = boost::asio::co_spawn(
                          runtime.executor(),
                          fetch_tdx_quotes(runtime.blocking_executor(), targets, {server.address()}, tdx_permits()),
                          boost::asio::use_future)
                          .get();
        // A reply with fewer stocks than asked for would make the fetch look faster than it is, so
        // it counts as a failure.
        if (!quotes || quotes->size() != static_cast<std::size_t>(kStocks)) return 1;
        fetches.push_back(us_since(t));
    }

    const Bytes body = tw::fakes::encode_tdx_quotes_body(records);
    constexpr int kDecodeRounds = 20000;
    std::size_t decoded = 0;
    const auto t = Clock::now();
    // Summing the sizes gives the divisor and also keeps the decoded results in use. 20000 rounds
    // of 50 records make 1,000,000; a total of 200,000 us would then be 200 ns per record.
    for (int i = 0; i < kDecodeRounds; ++i) decoded += decode_quotes_body(body)->size();
    const double decode_ns = us_since(t) * 1000.0 / static_cast<double>(decoded);

    const double rtt = median(rtts);
    const double fetch = median(fetches);
    std::printf("tdx fetch of %d stocks (zlib reply, %zu body bytes)\n", kStocks, body.size());
    std::printf("  loopback round trip     %8.1f us (median of %d)\n", rtt, kRounds);
    std::printf("  fetch_tdx_quotes        %8.1f us = %.1f round trips (median of %d)\n", fetch, fetch / rtt, kRounds);
    std::printf("  decode per record       %8.1f ns\n", decode_ns);
    return 0;
}
