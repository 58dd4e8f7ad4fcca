// POST /analytics/collect on both engines: events with and without a user, the caps per request and per address,
// and the operator's `analytics` count.
#include <gtest/gtest.h>

#include "backend/usage/usage_routes.hpp"
#include "backend_harness.hpp"
#include "backend_command.hpp"

namespace tw::test {
namespace {

Json event(const std::string& name) {
    return Json{{"event", name},         {"ts", "2026-12-16T02:00:00.000Z"}, {"anon_id", "a1"}, {"session_id", "s1"},
                {"user_id", "u_forged"}, {"props", Json{{"page", "market"}}}};
}

Json batch(const std::string& name, int n) {
    Json events = Json::array();
    for (int i = 0; i < n; ++i) events.push_back(event(name));
    return Json{{"events", events}};
}

class UsageRoutes : public BackendTest {
protected:
    long long stored(const std::string& where = "1 = 1") {
        long long n = 0;
        auto work = [&](backend::store::Sql& sql) {
            sql.session << "SELECT COUNT(*) FROM usage_events WHERE " + where, soci::into(n);
        };
        EXPECT_TRUE(backend().database().run_now(work).has_value());
        return n;
    }
};

TEST_P(UsageRoutes, EventsAreStoredWithTheSessionsUserOnly) {
    const auto token = sign_in("13800000001");
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("app_open", 2)).status, 200);
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("login", 1), token).status, 200);
    // A token that no longer holds does not fail the upload; its events are anonymous.
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("app_open", 1), "stale-token").status, 200);
    EXPECT_EQ(stored(), 4);
    EXPECT_EQ(stored("user_id IS NULL"), 3);
    EXPECT_EQ(stored("user_id = 'u_forged'"), 0);
    // Malformed events are dropped one by one.
    Json mixed{
        {"events",
         Json::array({event("ok"), Json{{"event", "no_ids"}}, 5,
                      Json{{"event", std::string(65, 'e')}, {"ts", "t"}, {"anon_id", "a"}, {"session_id", "s"}}})}};
    EXPECT_EQ(call("POST", "/api/analytics/collect", mixed).status, 200);
    EXPECT_EQ(stored(), 5);
    EXPECT_EQ(call("POST", "/api/analytics/collect", Json{{"events", 1}}).status, 400);
}

TEST_P(UsageRoutes, CapsPerRequestAndPerAddressMinute) {
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("x", 51)).status, 413);
    EXPECT_EQ(stored(), 0);
    const long long full = backend::usage::kMaxEventsPerMinute / 50;
    for (long long i = 0; i < full; ++i) ASSERT_EQ(call("POST", "/api/analytics/collect", batch("x", 50)).status, 200);
    auto limited = call("POST", "/api/analytics/collect", batch("x", 1));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body.value("error", ""), "ANALYTICS_RATE_LIMITED");
    clock_->advance_s(61);
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("x", 1)).status, 200);
    EXPECT_EQ(stored(), backend::usage::kMaxEventsPerMinute + 1);
}

// The wall clock set back an hour: the events of the minute before do not hold the new minute shut.
TEST_P(UsageRoutes, AClockSetBackDoesNotStretchTheMinute) {
    const long long full = backend::usage::kMaxEventsPerMinute / 50;
    for (long long i = 0; i < full; ++i) ASSERT_EQ(call("POST", "/api/analytics/collect", batch("x", 50)).status, 200);
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("x", 1)).status, 429);
    clock_->advance_s(-3600);
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("x", 1)).status, 200);
}

TEST_P(UsageRoutes, AnalyticsCommandCountsByName) {
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("app_open", 3)).status, 200);
    EXPECT_EQ(call("POST", "/api/analytics/collect", batch("alert_edit", 1)).status, 200);
    // The test clock stands in 2026-12: every event counts from 2026-01-01, none from 2027-01-01.
    auto all = run_backend_command({"analytics", "--database", database_, "--since", "2026-01-01"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "app_open\t3\nalert_edit\t1\n");
    auto none = run_backend_command({"analytics", "--database", database_, "--since", "2027-01-01"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(run_backend_command({"analytics", "--database", database_, "--since", "yesterday"}).status, 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, UsageRoutes, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
