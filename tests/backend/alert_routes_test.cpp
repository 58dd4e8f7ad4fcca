// The alert routes on both engines: the rule record, edits that re-arm a fired rule, the error codes, per-user
// isolation, and the claim race (one winner of 32 claims, also across two server processes on PostgreSQL).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend_harness.hpp"
#include "backend_process.hpp"

namespace tw::test {
namespace {

// The note goes out as an explicit null, so tests built on this body also show that creating a
// rule accepts a null note.
Json rule_body(const std::string& code, double price, const std::string& condition) {
    return Json{{"code", code}, {"target_price", price}, {"condition", condition}, {"note", nullptr}};
}

Json claim(double price, const std::string& at) { return Json{{"price", price}, {"triggered_at", at}}; }

// BackendTest supplies the engine parameter, so each TEST_P below runs once per engine, against a
// database of its own.
class AlertRoutes : public BackendTest {
protected:
    // Returns the id as text because the tests paste it into paths. The status check cannot be an
    // ASSERT in a function that returns a value; after a refused request, reading the id from a
    // null throws and ends the test anyway.
    std::string create(const std::string& token, const std::string& code = "600519", double price = 1700,
                       const std::string& condition = "above") {
        auto r = call("POST", "/api/alerts", rule_body(code, price, condition), token);
        EXPECT_EQ(r.status, 200) << r.raw;
        return std::to_string(r.body["rule"]["id"].get<long long>());
    }
};

TEST_P(AlertRoutes, RuleRecordAndLifecycle) {
    const auto token = sign_in("13800000001");
    auto created = call("POST", "/api/alerts",
                        Json{{"code", "600519"},
                             {"target_price", 1700.5},
                             {"condition", "above"},
                             {"note", "'; DROP TABLE alert_rules; --"}},
                        token);
    ASSERT_EQ(created.status, 200) << created.raw;
    const Json& rule = created.body["rule"];
    // Collected in a vector, so a missing key, an extra key or a different order fails the
    // comparison.
    std::vector<std::string> keys;
    for (const auto& [k, v] : rule.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "user_id", "code", "condition", "target_price", "status",
                                              "triggered_at", "triggered_price", "note", "created_at", "updated_at"}));
    EXPECT_EQ(rule["status"], "enabled");
    // 1700.5, like 1701.25 further down, has an exact binary form, so plain equality holds after
    // the trip through JSON and the database.
    EXPECT_EQ(rule["target_price"], 1700.5);
    // The quote and the SQL comment marks must come back unchanged: the note is stored as text and
    // never becomes part of a statement.
    EXPECT_EQ(rule["note"], "'; DROP TABLE alert_rules; --");
    EXPECT_TRUE(rule["triggered_at"].is_null());
    const std::string id = std::to_string(rule["id"].get<long long>());
    // A second rule that no later step touches. It shows that claims, edits and the delete reach
    // only the rule named in the path, and it is the one left at the end.
    const std::string below = create(token, "000001", 9.5, "below");

    auto all = call("GET", "/api/alerts", std::nullopt, token);
    ASSERT_EQ(all.body["rules"].size(), 2u);
    EXPECT_EQ(all.body["rules"][0]["id"], rule["id"]);  // oldest first

    // The claim moves the rule to triggered with the price and time; the enabled list no longer holds it.
    auto won = call("POST", "/api/alerts/" + id + "/trigger", claim(1701.25, "2026-12-16T02:30:05.123Z"), token);
    ASSERT_EQ(won.status, 200) << won.raw;
    EXPECT_EQ(won.body["affected"], 1);
    // Losing a claim is an ordinary reply with 0 affected, not an error. The later price must
    // leave no trace: the record read below still holds 1701.25, not 1702.
    EXPECT_EQ(
        call("POST", "/api/alerts/" + id + "/trigger", claim(1702, "2026-12-16T02:30:06.000Z"), token).body["affected"],
        0);
    auto enabled = call("GET", "/api/alerts/enabled", std::nullopt, token);
    ASSERT_EQ(enabled.body["rules"].size(), 1u);
    EXPECT_EQ(std::to_string(enabled.body["rules"][0]["id"].get<long long>()), below);
    // Copied by value, since the reply it comes from is a temporary. Index 0 is the claimed rule
    // because the list runs oldest first.
    const Json fired = call("GET", "/api/alerts", std::nullopt, token).body["rules"][0];
    EXPECT_EQ(fired["status"], "triggered");
    EXPECT_EQ(fired["triggered_at"], "2026-12-16T02:30:05.123Z");
    EXPECT_EQ(fired["triggered_price"], 1701.25);

    // A note edit leaves it fired; a new target re-arms it so that it can fire again.
    auto noted = call("PATCH", "/api/alerts/" + id, Json{{"note", "x"}}, token);
    EXPECT_EQ(noted.body["rule"]["status"], "triggered");
    // The condition is sent again with its old value, so here the new target alone does the
    // re-arming. The explicit null clears the note, where a missing key would leave it as it was.
    auto moved = call("PATCH", "/api/alerts/" + id,
                      Json{{"target_price", 1800}, {"condition", "above"}, {"note", nullptr}}, token);
    ASSERT_EQ(moved.status, 200) << moved.raw;
    EXPECT_EQ(moved.body["rule"]["status"], "enabled");
    EXPECT_TRUE(moved.body["rule"]["triggered_at"].is_null());
    EXPECT_TRUE(moved.body["rule"]["note"].is_null());
    // A second win on the same rule proves that the re-arm restores the right to be claimed, not
    // just the status shown. It also leaves the rule fired, so the next edit has something to
    // re-arm.
    EXPECT_EQ(
        call("POST", "/api/alerts/" + id + "/trigger", claim(1801, "2026-12-16T03:00:00.000Z"), token).body["affected"],
        1);
    // A changed condition re-arms too.
    auto flipped = call("PATCH", "/api/alerts/" + id, Json{{"condition", "below"}}, token);
    EXPECT_EQ(flipped.body["rule"]["status"], "enabled");

    // Disabled rules cannot be claimed; re-enable brings them back.
    EXPECT_EQ(call("PATCH", "/api/alerts/" + id, Json{{"status", "disabled"}}, token).body["rule"]["status"],
              "disabled");
    // The rule now waits for a price below 1800, so a price of 1 meets it and the disabled status
    // is what makes the claim miss.
    EXPECT_EQ(
        call("POST", "/api/alerts/" + id + "/trigger", claim(1, "2026-12-16T03:01:00.000Z"), token).body["affected"],
        0);
    auto back = call("POST", "/api/alerts/" + id + "/re-enable", std::nullopt, token);
    ASSERT_EQ(back.status, 200) << back.raw;
    EXPECT_EQ(back.body["rule"]["status"], "enabled");

    ASSERT_EQ(call("DELETE", "/api/alerts/" + id, std::nullopt, token).status, 200);
    // A repeated delete finds no row and gets the same code as an id that never existed.
    expect_error(call("DELETE", "/api/alerts/" + id, std::nullopt, token), 404, "ALERTS_RULE_NOT_FOUND");
    EXPECT_EQ(call("GET", "/api/alerts", std::nullopt, token).body["rules"].size(), 1u);
}

TEST_P(AlertRoutes, BadRequestsAndUnknownRules) {
    const auto token = sign_in("13800000001");
    const std::string id = create(token);
    // An empty body means that the request is sent with no body at all. The name serves only to
    // label a failure.
    struct Case {
        const char* name;
        std::string method, path;
        std::string body;
        int status;
        const char* code;
    };
    // Each bad create body has one fault and is otherwise valid, so a refusal can be put down to
    // that fault. Ids that are not numbers are expected to end as 404, like unknown ones, not as
    // 400.
    const std::vector<Case> cases{
        {"not json", "POST", "/api/alerts", "{code", 400, "ALERTS_BAD_REQUEST"},
        {"no code", "POST", "/api/alerts", R"({"target_price":1,"condition":"above"})", 400, "ALERTS_BAD_REQUEST"},
        {"code with blanks", "POST", "/api/alerts", R"({"code":"60 05","target_price":1,"condition":"above"})", 400,
         "ALERTS_BAD_REQUEST"},
        {"price zero", "POST", "/api/alerts", R"({"code":"600519","target_price":0,"condition":"above"})", 400,
         "ALERTS_BAD_REQUEST"},
        {"price as text", "POST", "/api/alerts", R"({"code":"600519","target_price":"12","condition":"above"})", 400,
         "ALERTS_BAD_REQUEST"},
        {"price true", "POST", "/api/alerts", R"({"code":"600519","target_price":true,"condition":"above"})", 400,
         "ALERTS_BAD_REQUEST"},
        {"unknown condition", "POST", "/api/alerts", R"({"code":"600519","target_price":1,"condition":"cross"})", 400,
         "ALERTS_BAD_REQUEST"},
        {"note too long", "POST", "/api/alerts",
         R"({"code":"600519","target_price":1,"condition":"above","note":")" + std::string(201, 'n') + "\"}", 400,
         "ALERTS_BAD_REQUEST"},
        {"empty patch", "PATCH", "/api/alerts/" + id, "{}", 400, "ALERTS_BAD_REQUEST"},
        {"patch to triggered", "PATCH", "/api/alerts/" + id, R"({"status":"triggered"})", 400, "ALERTS_BAD_REQUEST"},
        {"claim without time", "POST", "/api/alerts/" + id + "/trigger", R"({"price":1})", 400, "ALERTS_BAD_REQUEST"},
        {"claim with price as text", "POST", "/api/alerts/" + id + "/trigger", R"({"price":"1","triggered_at":"t"})",
         400, "ALERTS_BAD_REQUEST"},
        {"patch unknown id", "PATCH", "/api/alerts/999999", R"({"status":"disabled"})", 404, "ALERTS_RULE_NOT_FOUND"},
        {"patch id not a number", "PATCH", "/api/alerts/abc", R"({"status":"disabled"})", 404, "ALERTS_RULE_NOT_FOUND"},
        {"delete id with quote", "DELETE", "/api/alerts/1'--", "", 404, "ALERTS_RULE_NOT_FOUND"},
        {"re-enable unknown", "POST", "/api/alerts/0/re-enable", "", 404, "ALERTS_RULE_NOT_FOUND"},
        {"no token", "GET", "/api/alerts", "", 401, "AUTH_MISSING_TOKEN"},
    };
    // One connection carries the whole table, so a bad request must also leave the server able to
    // answer the next one.
    HttpConnection c(port());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::pair<std::string, std::string>> headers;
        // The case without a token is recognised by the code it expects; all others are signed in,
        // so that their own fault is what gets reported.
        if (std::string(k.code) != "AUTH_MISSING_TOKEN") headers.emplace_back("Authorization", "Bearer " + token);
        auto r = c.call(k.method, k.path, k.body.empty() ? std::nullopt : std::optional<std::string>(k.body), headers);
        expect_error(r, k.status, k.code);
    }
    // Nothing changed by any of them; an unknown id's claim is simply not the caller's hit.
    EXPECT_EQ(call("GET", "/api/alerts", std::nullopt, token).body["rules"].size(), 1u);
    // Unlike edit, delete and re-enable, the trigger route answers a malformed id with 0 affected
    // instead of 404.
    EXPECT_EQ(call("POST", "/api/alerts/abc/trigger", claim(1, "t"), token).body["affected"], 0);
}

TEST_P(AlertRoutes, AnotherUsersRuleIsNeverSeenOrChanged) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    const std::string id = create(alice);
    // Compared with an empty array, so a null or a missing list would fail too.
    EXPECT_EQ(call("GET", "/api/alerts", std::nullopt, bob).body["rules"], Json::array());
    EXPECT_EQ(call("GET", "/api/alerts/enabled", std::nullopt, bob).body["rules"], Json::array());
    // The answer is 404, exactly as for an unknown id, so bob cannot learn from it that the rule
    // exists.
    expect_error(call("PATCH", "/api/alerts/" + id, Json{{"status", "disabled"}}, bob), 404, "ALERTS_RULE_NOT_FOUND");
    expect_error(call("POST", "/api/alerts/" + id + "/re-enable", std::nullopt, bob), 404, "ALERTS_RULE_NOT_FOUND");
    expect_error(call("DELETE", "/api/alerts/" + id, std::nullopt, bob), 404, "ALERTS_RULE_NOT_FOUND");
    EXPECT_EQ(
        call("POST", "/api/alerts/" + id + "/trigger", claim(2000, "2026-12-16T02:30:05.123Z"), bob).body["affected"],
        0);
    // Read back as the owner: the 404 replies alone would not show that the row kept its status
    // and price.
    const Json rule = call("GET", "/api/alerts", std::nullopt, alice).body["rules"][0];
    EXPECT_EQ(rule["status"], "enabled");
    EXPECT_EQ(rule["target_price"], 1700);
}

TEST_P(AlertRoutes, AClaimOfASessionThatIsNoLongerGoodIsRefusedAndChangesNothing) {
    const auto token = sign_in("13800000001");
    const std::string id = create(token);
    // The token stays the same throughout; the helper spoils the stored session or user behind it,
    // runs this check and restores the row before the next case.
    for_each_spoiled_session("13800000001", [&](const char*, int status, const char* code) {
        expect_error(call("POST", "/api/alerts/" + id + "/trigger", claim(1701, "2026-12-16T02:30:05.123Z"), token),
                     status, code);
    });
    // This read needs a good session again, so it checks the restore as well as the untouched
    // rule.
    EXPECT_EQ(call("GET", "/api/alerts", std::nullopt, token).body["rules"][0]["status"], "enabled");
    expect_error(call("POST", "/api/alerts/" + id + "/trigger", claim(1701, "2026-12-16T02:30:05.123Z"), "not-a-token"),
                 401, "AUTH_TOKEN_INVALID");
    // The very claim refused above now wins, which shows that the session was the reason for each
    // refusal.
    EXPECT_EQ(
        call("POST", "/api/alerts/" + id + "/trigger", claim(1701, "2026-12-16T02:30:05.123Z"), token).body["affected"],
        1);
}

// 8 devices of one user (windows sharing its one live session), 4 claims each, all at once.
int race(std::uint16_t a, std::uint16_t b, const std::string& token, const std::string& id) {
    // The threads only count, and the expectations wait until all are joined. A lost claim has
    // status 200 and 0 affected, so it raises neither counter.
    std::atomic<int> won{0}, failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> devices;
    // The loop variable is captured by value because it changes while the threads start; the other
    // captures are references, valid because every thread is joined before the function returns.
    for (int d = 0; d < 8; ++d)
        devices.emplace_back([&, d] {
            // Even devices use the first port and odd ones the second, four each. The constructor
            // only stores the port, so the connection itself opens with the first call, after the
            // gate.
            HttpConnection c(d % 2 == 0 ? a : b);
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 4; ++i) {
                // The device number becomes the last digit of the seconds, 02:30:00 to 02:30:07,
                // so the time string stays well formed for these 8 devices.
                auto r = c.call("POST", "/api/alerts/" + id + "/trigger",
                                claim(1701, "2026-12-16T02:30:0" + std::to_string(d % 10) + ".000Z").dump(),
                                {{"Authorization", "Bearer " + token}});
                if (r.status != 200)
                    ++failed;
                else if (r.body["affected"] == 1)
                    ++won;
            }
        });
    // Opens the gate on which the threads spin, so that their claims overlap instead of following
    // the order in which the threads were started.
    go = true;
    for (auto& t : devices) t.join();
    EXPECT_EQ(failed, 0);
    return won;
}

TEST_P(AlertRoutes, ThirtyTwoClaimsOfOneHitHaveOneWinner) {
    const auto token = sign_in("13800000001");
    for (int round = 0; round < 3; ++round) {
        // A won race leaves the rule fired, so every round needs a new rule; reusing one would
        // give 0 winners from the second round on.
        const std::string id = create(token);
        EXPECT_EQ(race(port(), port(), token, id), 1) << "round " << round;
    }
}

TEST_P(AlertRoutes, TwoServerProcessesOnOneDatabaseHaveOneWinner) {
    if (GetParam() != EngineKind::Postgres) GTEST_SKIP() << "several server processes share a PostgreSQL database";
    const auto token = sign_in("13800000001");
    // The processes run on the real clock, past the test clock's session lifetime.
    auto longer = [](backend::store::Sql& sql) { sql.session << "UPDATE sessions SET expires_at = 4102444800"; };
    // sign_in sets the expiry one hour after the test clock. This has to be done before the race,
    // or the claims could be refused as expired and counted as failed.
    ASSERT_TRUE(backend().database().run_now(longer).has_value());
    // Both get the fixture's database, whose own server keeps running and creates the rules; the
    // claims go only to these two ports. No lock inside one process can therefore decide the
    // winner, only the database can.
    BackendProcess one(database_), two(database_);
    ASSERT_TRUE(one.running() && two.running());
    for (int round = 0; round < 3; ++round) {
        const std::string id = create(token);
        EXPECT_EQ(race(one.port(), two.port(), token, id), 1) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, AlertRoutes, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
