// The search road in process against a loopback suggestion service: the 60 s cache on a hand-moved clock, and the
// diagnostic events of each step.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>

#include <gtest/gtest.h>

#include "fakes/run_awaitable.hpp"
#include "fakes/search_fakes.hpp"
#include "market/search/search_keys.hpp"
#include "market/search/security_search.hpp"
#include "util/diag.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::test::FakeHttpServer;
using tw::test::Reply;
using namespace tw::market;

// GoogleTest builds a new fixture for each test, so the server's request count starts at 0 and the
// cache starts empty. Within one test, consecutive searches share the same state, which is what
// lets a later call hit what an earlier one stored.
struct SearchCache : ::testing::Test {
    FakeHttpServer srv;
    std::shared_ptr<tw::ManualClock> clock = std::make_shared<tw::ManualClock>();
    // Must stay declared after clock: members are initialised in declaration order, and this
    // initialiser reads clock.
    std::unique_ptr<MarketState> state = MarketState::create(clock).value();

    // Replaces just the suggestion host in the default endpoints and runs the coroutine to its
    // result, so a test can treat a search as a plain blocking call.
    std::expected<std::vector<SearchSuggestion>, MarketError> search(SearchInput input) {
        tw::net::Endpoints hosts = tw::net::Endpoints::defaults();
        hosts.eastmoney_search = srv.base_url();
        return tw::test::run(search_stocks(*state, std::move(input), hosts));
    }
    // Scripts the suggestion path. A later call in the same test installs a new handler whose
    // counter starts at 0 again, while the server's request count keeps growing. The counter sits
    // behind a shared_ptr so that copies of the handler advance together.
    void serve(std::vector<Reply> replies) {
        auto n = std::make_shared<std::atomic<std::size_t>>(0);
        srv.route(std::string(tw::test::kSuggestPath), [replies = std::move(replies), n](const tw::test::FakeRequest&) {
            // The last reply repeats: with two replies, requests 1, 2 and 3 get indexes 0, 1 and
            // 1. The list needs at least one reply, because size() - 1 wraps round for an empty
            // vector.
            return replies[std::min(n->fetch_add(1), replies.size() - 1)];
        });
    }
};

TEST_F(SearchCache, HitWithinSixtySecondsMissAfter) {
    // A non-empty reply ends a search after one request, so here the request count equals the
    // number of cache misses.
    serve({Reply::json(tw::test::suggest_body_mixed())});
    auto first = search({"茅台"});
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 7u);
    EXPECT_EQ(srv.request_count(), 1u);

    clock->advance(60s);                   // exactly 60 s old: still served
    // The first search gave no limit and this one gives 10, the default, so both arrive at one
    // key.
    auto second = search({" 茅台 ", 10});  // same trimmed query and limit: same key
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(srv.request_count(), 1u);

    clock->advance(1ms);  // 60.001 s: removed, asked again
    auto third = search({"茅台"});
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(srv.request_count(), 2u);

    // Another limit, another case or another market filter is another key.
    search({"茅台", 5});
    search({"茅台", std::nullopt, std::vector<std::string>{"sh"}});
    // Two misses on top of 2. The "sh" filter still leaves items from the mixed body, so it needs
    // no second attempt.
    EXPECT_EQ(srv.request_count(), 4u);
    search({"茅台", std::nullopt, std::vector<std::string>{}});  // empty filter shares the key of none
    search({"茅台", 11});
    // The empty filter was a hit; just the limit of 11 added a request.
    EXPECT_EQ(srv.request_count(), 5u);
    search({"茅台", 0});
    search({"茅台", 1});  // 0 and 1 both mean one result
    search({"茅台", 30});
    search({"茅台", 20});
    // Limits are clamped to 1..20 before the key is built, so 0 and 1 share a key, as do 30 and
    // 20: four calls, two requests.
    EXPECT_EQ(srv.request_count(), 7u);
}

TEST_F(SearchCache, EmptyResultsAreCachedErrorsNever) {
    // The first attempt fails and the second succeeds with no items, so the search as a whole
    // counts as a success and its empty list may be stored.
    serve({Reply::text("bad gateway", "text/plain", 502), Reply::json(tw::test::suggest_body_empty())});
    auto empty = search({"zzz"});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(srv.request_count(), 2u);
    auto again = search({"zzz"});
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(srv.request_count(), 2u);  // from the cache

    FakeHttpServer* s = &srv;
    // An empty first attempt followed by a failed one: the last attempt decides, so the search
    // returns the 404 error although the first reply was valid.
    serve({Reply::json(tw::test::suggest_body_empty()), Reply::text("", "text/plain", 404)});
    auto failed = search({"yyy"});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), MarketError::source_unavailable("eastmoney status=404 Not Found"));
    EXPECT_EQ(s->request_count(), 4u);
    serve({Reply::json(tw::test::suggest_body_mixed())});
    auto later = search({"yyy"});  // not cached: asked again
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->size(), 7u);
    EXPECT_EQ(s->request_count(), 5u);

    // A filter that matches nothing: two requests, then the empty list is cached.
    auto none = search({"qqq", std::nullopt, std::vector<std::string>{"SH"}});
    // The mixed body does hold "sh" items, yet "SH" matches none of them: the filter is
    // case-sensitive.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(s->request_count(), 7u);
    search({"qqq", std::nullopt, std::vector<std::string>{"SH"}});
    EXPECT_EQ(s->request_count(), 7u);
}

// A poisoned cache must not fail the search. It is bypassed, so two identical queries both succeed
// and cost one request each.
TEST_F(SearchCache, PoisonedCacheIsSkipped) {
    serve({Reply::json(tw::test::suggest_body_mixed())});
    state->search_cache.poison();
    ASSERT_TRUE(search({"茅台"}).has_value());
    ASSERT_TRUE(search({"茅台"}).has_value());
    EXPECT_EQ(srv.request_count(), 2u);
}

std::vector<std::pair<std::string, std::string>> fields_of(const tw::diag::Event& e) { return e.fields; }

// Four searches give three events: a warning for the failed first attempt, an info for the
// successful second one, and a debug event for the cache hit.
TEST_F(SearchCache, DiagnosticEvents) {
    serve({Reply::text("", "text/plain", 503), Reply::json(tw::test::suggest_body_mixed())});
    tw::diag::Capture capture;
    ASSERT_TRUE(search({"AAPL", 3}).has_value());
    // Differs from the search before it just in the trace id, which is not part of the key, so it
    // is answered from the cache.
    ASSERT_TRUE(search({"AAPL", 3, std::nullopt, std::string("trace-9")}).has_value());
    EXPECT_TRUE(search({""}).has_value());                     // no event
    EXPECT_FALSE(search({std::string(33, 'a')}).has_value());  // no event

    auto events = capture.events();
    ASSERT_EQ(events.size(), 3u);
    const std::string q_hash = search_cache_hash("AAPL");
    // Pins the hash to a fixed value. The checks below compare with the same function's output and
    // would not notice a change in the function itself.
    EXPECT_EQ(q_hash, "dd051abbbc12d697");

    EXPECT_EQ(events[0].level, tw::diag::Level::Warn);
    EXPECT_EQ(events[0].target, "market::search");
    EXPECT_EQ(events[0].message, "search failed");
    auto f0 = fields_of(events[0]);
    // Stops the test here if the count is wrong, since the indexes below would otherwise run past
    // the end.
    ASSERT_EQ(f0.size(), 7u);
    EXPECT_EQ(f0[0], (std::pair<std::string, std::string>{"trace_id", "none"}));
    EXPECT_EQ(f0[1], (std::pair<std::string, std::string>{"q_hash", q_hash}));
    EXPECT_EQ(f0[2], (std::pair<std::string, std::string>{"limit", "3"}));
    EXPECT_EQ(f0[3], (std::pair<std::string, std::string>{"attempt", "1"}));
    EXPECT_EQ(f0[4], (std::pair<std::string, std::string>{"source", "eastmoney"}));
    EXPECT_EQ(f0[5], (std::pair<std::string, std::string>{
                         "error", "source unavailable: eastmoney status=503 Service Unavailable"}));
    // Only the key is checked, as the elapsed time differs from run to run.
    EXPECT_EQ(f0[6].first, "elapsed_ms");

    EXPECT_EQ(events[1].level, tw::diag::Level::Info);
    EXPECT_EQ(events[1].message, "search succeeded");
    auto f1 = fields_of(events[1]);
    ASSERT_EQ(f1.size(), 7u);
    EXPECT_EQ(f1[3], (std::pair<std::string, std::string>{"attempt", "2"}));
    EXPECT_EQ(f1[4], (std::pair<std::string, std::string>{"source", "eastmoney"}));
    // Counts the items after the limit of 3, not the seven in the reply.
    EXPECT_EQ(f1[5], (std::pair<std::string, std::string>{"result_len", "3"}));
    EXPECT_EQ(f1[6].first, "elapsed_ms");
    EXPECT_FALSE(f1[6].second.empty());

    EXPECT_EQ(events[2].level, tw::diag::Level::Debug);
    EXPECT_EQ(events[2].message, "search cache hit");
    // A hit makes no attempt, so the event has no attempt, source or elapsed_ms field. Comparing
    // the whole list also fixes the field order.
    EXPECT_EQ(fields_of(events[2]),
              (std::vector<std::pair<std::string, std::string>>{
                  {"trace_id", "trace-9"}, {"q_hash", q_hash}, {"limit", "3"}, {"cache", "hit"}}));
}

}  // namespace
