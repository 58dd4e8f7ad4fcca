// The session checks the routes declare, on both engines: a request without a session, or with one whose user has
// no phone, gets the session's refusal before anything the route would refuse in its body or query; a good session
// reaches the route's own check.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend_harness.hpp"

namespace tw::test {
namespace {

class RouteGuards : public BackendTest {};

TEST_P(RouteGuards, TheSessionIsRefusedBeforeTheRequest) {
    struct Case {
        const char* method;
        const char* target;
        std::optional<Json> body;  // one the route refuses (a list where an object is asked for)
        bool bound;                // the route asks for a user with a phone
    };
    const Json list = Json::array();
    const std::vector<Case> cases{
        {"PUT", "/api/watchlist", list, true},
        {"POST", "/api/alerts", list, true},
        {"PATCH", "/api/alerts/1", list, true},
        {"POST", "/api/alerts/1/trigger", list, true},
        {"GET", "/api/messages?limit=0", std::nullopt, true},
        {"POST", "/api/messages/mark-read", list, true},
        {"GET", "/api/anomaly/alerts?days=0", std::nullopt, true},
        {"POST", "/api/anomaly/mark-read", list, true},
        {"GET", "/api/ai/history?limit=0", std::nullopt, true},
        {"GET", "/api/ai/briefings?day=x", std::nullopt, true},
        {"POST", "/api/ai/briefings/mark-read", list, true},
        {"PUT", "/api/ai/watchlist-snapshot", list, true},
        {"POST", "/api/ai/alert-facts", list, true},
        {"POST", "/api/ai/chat", list, true},
        {"POST", "/api/auth/bind-phone", list, false},
    };
    const std::string good = sign_in("13800000001");
    const std::string unbound = sign_in("13800000002", "device-b");
    exec("UPDATE users SET phone = NULL WHERE phone = '13800000002'");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto none = call(c.method, c.target, c.body);
        EXPECT_EQ(none.status, 401) << none.raw;
        EXPECT_EQ(none.body.value("error", ""), "AUTH_MISSING_TOKEN");
        auto stale = call(c.method, c.target, c.body, "not-a-token");
        EXPECT_EQ(stale.body.value("error", ""), "AUTH_TOKEN_INVALID") << stale.raw;
        auto without_phone = call(c.method, c.target, c.body, unbound);
        if (c.bound) {
            EXPECT_EQ(without_phone.body.value("error", ""), "AUTH_PHONE_BINDING_REQUIRED") << without_phone.raw;
        } else {
            EXPECT_EQ(without_phone.status, 400) << without_phone.raw;
        }
        auto signed_in = call(c.method, c.target, c.body, good);
        EXPECT_EQ(signed_in.status, 400) << signed_in.raw;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, RouteGuards, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
