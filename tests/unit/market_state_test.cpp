/*
 * Exercises the shared market state: how its two HTTP clients are built, how the low-frequency
 * gate paces requests, and how its three caches age. Everything hangs off one MarketState, which
 * owns the permits and caches and takes the clock they are timed by. Tests about ageing pass in a
 * ManualClock and move it by hand, so a day passes without waiting. Gate tests run coroutines on
 * an io_context and compare real start times, with margins for scheduling.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "market/market_state.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::ManualClock;
using tw::market::MarketState;

// Uses EXPECT_TRUE because the ASSERT macros return void and cannot be used in a function that
// returns a value. The caller owns the state and must keep it alive until any coroutine using it
// has finished.
std::unique_ptr<MarketState> make_state(std::shared_ptr<tw::Clock> clock = tw::default_clock()) {
    auto s = MarketState::create(std::move(clock));
    EXPECT_TRUE(s) << s.error();
    return std::move(*s);
}

TEST(MarketState, ClientsAreBuiltGeneralFirstWithTheirSettings) {
    std::vector<tw::net::HttpClientOptions> built;
    // The factory stands in for the normal client construction. It records a copy of the options
    // first, since the move on the next line gives them away.
    auto s = MarketState::create(tw::default_clock(), [&](tw::net::HttpClientOptions o) {
        built.push_back(o);
        return tw::net::HttpClient::create(std::move(o));
    });
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].user_agent.size(), 138u);
    EXPECT_EQ(built[0].user_agent, std::string(tw::market::kDesktopUserAgent));
    // These three are optionals: the general client leaves them unset, while the second client
    // below sets each one. Swapping the build order would therefore fail here.
    EXPECT_FALSE(built[0].connect_timeout);
    EXPECT_FALSE(built[0].pool_idle_timeout);
    EXPECT_FALSE(built[0].tcp_keepalive);
    EXPECT_EQ(built[1].user_agent, built[0].user_agent);
    EXPECT_EQ(built[1].connect_timeout, 800ms);
    EXPECT_EQ(built[1].pool_idle_timeout, 90s);
    EXPECT_EQ(built[1].tcp_keepalive, 30s);
    EXPECT_EQ(built[1].max_redirects, 10);
    EXPECT_EQ((*s)->low_frequency_permits.available(), 2u);
}

TEST(MarketState, AClientThatCannotBeBuiltIsNamed) {
    int calls = 0;
    // Builds a state whose factory fails on the call numbered `which`, counting from 0. The count
    // is compared before it is incremented, so which = 1 lets call 0 build a real client and fails
    // call 1. Resetting calls makes each use independent.
    auto fail_at = [&](int which) {
        calls = 0;
        return MarketState::create(
            tw::default_clock(),
            [&, which](tw::net::HttpClientOptions o) -> std::expected<tw::net::HttpClient, std::string> {
                if (calls++ == which) return std::unexpected(std::string("no engine"));
                return tw::net::HttpClient::create(std::move(o));
            });
    };
    auto general = fail_at(0);
    ASSERT_FALSE(general);
    EXPECT_EQ(general.error(), "failed to build the general HTTP client for the market state: no engine");
    EXPECT_EQ(calls, 1);  // stops at once
    auto quote = fail_at(1);
    ASSERT_FALSE(quote);
    EXPECT_EQ(quote.error(), "failed to build the quote HTTP client for the market state: no engine");
}

using Clock = std::chrono::steady_clock;

// One gated request: passes the gate, notes when it started, holds its permit for `hold`.
asio::awaitable<void> gated(MarketState& s, std::chrono::milliseconds spacing, std::chrono::milliseconds hold,
                            std::vector<Clock::time_point>& starts, bool& closed) {
    // The permit is a local of the coroutine, so it goes back when the coroutine ends, after the
    // hold timer. An empty permit means the semaphore is closed, and nothing is added to starts.
    auto permit = co_await tw::market::low_frequency_gate(s, spacing);
    if (!permit) {
        closed = true;
        co_return;
    }
    // Taken after the gate on the real steady clock, so the gaps between entries are the delay the
    // gate imposed, whatever clock the state uses.
    starts.push_back(Clock::now());
    asio::steady_timer t(co_await asio::this_coro::executor, hold);
    co_await t.async_wait(asio::use_awaitable);
}

// With two permits, 120 ms spacing and a 300 ms hold, the first starts at about 0 ms and the
// second at about 120 ms. The third is past its spacing by 240 ms but has no permit until the
// first finishes at about 300 ms.
TEST(LowFrequencyGate, SpacesStartsAndLimitsInFlight) {
    auto s = make_state();
    asio::io_context io;
    std::vector<Clock::time_point> starts;
    bool closed = false;
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) asio::co_spawn(io, gated(*s, 120ms, 300ms, starts, closed), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // 200 ms falls between the second start at 120 ms and the first release at 300 ms, so
            // this probe sees exactly two started and one queued.
            asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
            co_await t.async_wait(asio::use_awaitable);
            EXPECT_EQ(starts.size(), 2u);  // the third waits for a permit
            EXPECT_EQ(s->low_frequency_permits.waiting(), 1u);
        },
        asio::detached);
    io.run();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_FALSE(closed);
    EXPECT_LT(starts[0] - t0, 100ms);         // the first of the process does not wait
    // The bound is 1 ms under the nominal 120 ms to absorb rounding; the permit check below leaves
    // the same slack.
    EXPECT_GE(starts[1] - starts[0], 119ms);  // ETF spacing
    EXPECT_GE(starts[2] - starts[0], 299ms);  // permit came back when the first finished
}

TEST(LowFrequencyGate, SpacingIsMeasuredOnTheStateClock) {
    auto clock = std::make_shared<ManualClock>();
    auto s = make_state(clock);
    asio::io_context io;
    std::vector<Clock::time_point> starts;
    bool closed = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Awaited one after the other, so the second call can be delayed only by spacing and
            // never by a missing permit.
            co_await gated(*s, 160ms, 0ms, starts, closed);
            clock->advance(200ms);  // more than the spacing has passed on the state's clock
            co_await gated(*s, 160ms, 0ms, starts, closed);
        },
        asio::detached);
    io.run();
    ASSERT_EQ(starts.size(), 2u);
    // A gate timed on the real clock would have waited close to 160 ms here; 200 ms on the manual
    // clock already covers it.
    EXPECT_LT(starts[1] - starts[0], 100ms);
}

TEST(LowFrequencyGate, ClosedSemaphoreFailsAtOnce) {
    auto s = make_state();
    // Closed before any request is made. The coroutine must still finish, or io.run() would not
    // return.
    s->low_frequency_permits.close();
    asio::io_context io;
    std::vector<Clock::time_point> starts;
    bool closed = false;
    asio::co_spawn(io, gated(*s, 120ms, 0ms, starts, closed), asio::detached);
    io.run();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(starts.empty());
}

std::vector<tw::market::SearchSuggestion> suggestions(std::string code) {
    tw::market::SearchSuggestion s;
    s.code = std::move(code);
    return {s};
}

TEST(MarketCaches, SearchCacheAgesEvictsAndRefreshes) {
    auto clock = std::make_shared<ManualClock>();
    auto s = make_state(clock);
    // An empty result is a valid cached answer. The get must return a value holding an empty list,
    // which is different from a miss.
    tw::market::search_cache_put(*s, "empty", {});
    auto empty = tw::market::search_cache_get(*s, "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    tw::market::search_cache_put(*s, "k0", suggestions("600519"));
    clock->advance(60s);
    // This hit does not renew the entry's age: 1 ms later the same key has expired.
    ASSERT_TRUE(tw::market::search_cache_get(*s, "k0"));  // exactly 60 s is still served
    clock->advance(1ms);
    EXPECT_FALSE(tw::market::search_cache_get(*s, "k0"));
    // Moves the clock back to exactly 60 s, an age that was served a moment ago. A miss now can
    // only mean that the expired entry was erased.
    clock->advance(-1ms);
    EXPECT_FALSE(tw::market::search_cache_get(*s, "k0"));  // removed, not just hidden

    auto fresh = make_state(clock);
    // Fills the cache to its 256 entries, k0 to k255, with k0 the least recently used. Reading k0
    // next makes k1 the oldest, so k1 is the one that goes when k256 arrives.
    for (int i = 0; i < 256; ++i) tw::market::search_cache_put(*fresh, "k" + std::to_string(i), suggestions("x"));
    ASSERT_TRUE(tw::market::search_cache_get(*fresh, "k0"));         // read: k0 becomes the most recent
    tw::market::search_cache_put(*fresh, "k256", suggestions("y"));  // the 257th key evicts k1
    EXPECT_TRUE(tw::market::search_cache_get(*fresh, "k0"));
    EXPECT_FALSE(tw::market::search_cache_get(*fresh, "k1"));
    EXPECT_TRUE(tw::market::search_cache_get(*fresh, "k2"));
    EXPECT_EQ(tw::market::search_cache_get(*fresh, "k256")->front().code, "y");
}

TEST(MarketCaches, ReportAndEtfCachesTellFreshFromStale) {
    auto clock = std::make_shared<ManualClock>();
    auto s = make_state(clock);
    tw::market::DeepFinancials report;
    report.code = "600519";
    tw::market::report_cache_put(*s, "sh:600519:12", report);
    tw::market::EtfFundamentals etf;
    etf.name = "ETF";
    tw::market::etf_cache_put(*s, "sh:510300", etf);

    struct Step {
        std::chrono::seconds advance_to;
        std::optional<bool> fresh;  // nothing: a miss
    };
    // Both limits are inclusive. An entry is fresh up to 1800 s, stale but still returned up to
    // 86400 s, and a miss one second later.
    const std::vector<Step> steps = {
        {0s, true}, {1800s, true}, {1801s, false}, {86400s, false}, {86401s, std::nullopt}};
    std::chrono::seconds now{0};
    for (const auto& step : steps) {
        // Steps hold absolute ages, so only the difference is added: going from 1800 s to 1801 s
        // advances the clock by 1 s.
        clock->advance(step.advance_to - now);
        now = step.advance_to;
        auto r = tw::market::report_cache_get(*s, "sh:600519:12");
        auto e = tw::market::etf_cache_get(*s, "sh:510300");
        // Asserting both caches against the same step is what lets the block below dereference e
        // after testing only r.
        ASSERT_EQ(r.has_value(), step.fresh.has_value()) << now.count();
        ASSERT_EQ(e.has_value(), step.fresh.has_value()) << now.count();
        if (r) {
            EXPECT_EQ(r->fresh, *step.fresh) << now.count();
            EXPECT_EQ(r->value.code, "600519");
            EXPECT_EQ(e->fresh, *step.fresh) << now.count();
            EXPECT_EQ(e->value.name, "ETF");
        }
    }
}

TEST(MarketCaches, PoisonedCachesMissAndDropInserts) {
    auto s = make_state();
    tw::market::search_cache_put(*s, "k", suggestions("1"));
    tw::market::report_cache_put(*s, "r", {});
    tw::market::etf_cache_put(*s, "e", {});
    // Poisoning marks a cache as unusable. Later gets must report a miss even for entries stored
    // earlier, and a put must return normally.
    s->search_cache.poison();
    s->financial_report_cache.poison();
    s->etf_fundamentals_cache.poison();
    EXPECT_FALSE(tw::market::search_cache_get(*s, "k"));
    EXPECT_FALSE(tw::market::report_cache_get(*s, "r"));
    EXPECT_FALSE(tw::market::etf_cache_get(*s, "e"));
    tw::market::search_cache_put(*s, "k2", suggestions("2"));
    EXPECT_FALSE(tw::market::search_cache_get(*s, "k2"));
}

}  // namespace
