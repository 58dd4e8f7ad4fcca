// The AI family's routes of this server on both engines: alert facts stored once per rule and trigger time with
// the assistant's message, the disclaimer and briefing marks, and the watchlist snapshot.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "backend_harness.hpp"

namespace tw::test {
namespace {

// Runs HTTP calls against a live backend and checks both the JSON that comes back and the rows
// left in the database. A test signs in, creates an alert rule where it needs one, posts facts
// built from a common template, and then unpacks the notice text in the reply. Row counts cover
// whole tables rather than one user, so the expected numbers hold only when a test starts with
// those tables empty. Every case runs once per database engine, so SQL used here must be valid on
// both.
class AiRoutes : public BackendTest {
protected:
    // Creates the rule that fact() describes: same code, target price and condition. It uses
    // EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns the id.
    long long rule(const std::string& token) {
        auto r = call("POST", "/api/alerts", Json{{"code", "600519"}, {"target_price", 1680}, {"condition", "above"}},
                      token);
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body["rule"]["id"].get<long long>();
    }
    // The argument is spliced into the SQL text after FROM, so a caller may add a WHERE clause to
    // the table name, as the snapshot test does. A failed query is reported by the EXPECT.
    long long count(const std::string& table) {
        long long n = 0;
        auto work = [&](backend::store::Sql& sql) { sql.session << "SELECT COUNT(*) FROM " + table, soci::into(n); };
        EXPECT_TRUE(backend().database().run_now(work).has_value());
        return n;
    }
};

// A valid fact with a hit above the target (1688.2 against 1680). Tests vary the rule id and the
// trigger time, which together decide whether two facts are the same, and then overwrite single
// fields for special cases.
Json fact(long long rule_id, const std::string& at, const std::string& name = "贵州茅台") {
    return Json{{"rule_id", std::to_string(rule_id)},
                {"code", "600519"},
                {"name", name},
                {"market", "sh"},
                {"condition", "above"},
                {"target_price", 1680},
                {"actual_price", 1688.2},
                {"change_percent", 2.5},
                {"created_at", "2026-12-15T01:00:00.000Z"},
                {"triggered_at", at}};
}

// Returns the keys in iteration order, so comparing the result with a vector checks the order of
// the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

// The "price_alert_fact" notice a message's content holds, its shape checked as the chat's card reads it.
Json notice_of(const Json& message) {
    // The content is a JSON document held as a string, so it needs a second parse; a message told
    // as a plain sentence would throw here.
    const Json n = Json::parse(message.at("content").get<std::string>());
    EXPECT_EQ(keys_of(n), (std::vector<std::string>{"kind", "version", "eventKey", "occurredAt", "items"}));
    EXPECT_EQ(n["kind"], "price_alert_fact");
    // The integer check comes first because a JSON 1.0 also compares equal to 1.
    EXPECT_TRUE(n["version"].is_number_integer() && n["version"] == 1);
    const std::string key = n["eventKey"].get<std::string>();
    // 64 lowercase hex digits are the 32 bytes of a SHA-256 digest.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    for (const Json& item : n["items"]) {
        EXPECT_EQ(keys_of(item),
                  (std::vector<std::string>{"ruleId", "code", "name", "market", "condition", "targetPrice",
                                            "actualPrice", "changePercent", "createdAt", "triggeredAt"}));
        // The rule id travels as text, although the alerts route returns it as a number.
        EXPECT_TRUE(item["ruleId"].is_string());
    }
    return n;
}

TEST_P(AiRoutes, AlertFactsAreStoredOnceAndAnsweredWithOneMessage) {
    const auto token = sign_in("13800000001");
    const long long id = rule(token);
    Json batch{{"items", Json::array({fact(id, "2026-12-16T02:05:00.000Z")})}};
    auto first = call("POST", "/api/ai/alert-facts", batch, token);
    ASSERT_EQ(first.status, 200) << first.raw;
    const Json& m = first.body["message"];
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"id", "role", "content", "status", "created_at"}));
    EXPECT_EQ(m["role"], "assistant");
    EXPECT_EQ(m["status"], "done");
    const Json n = notice_of(m);
    EXPECT_EQ(n["occurredAt"], "2026-12-16T02:05:00.000Z");
    EXPECT_EQ(n["items"], Json::array({Json{{"ruleId", std::to_string(id)},
                                            {"code", "600519"},
                                            {"name", "贵州茅台"},
                                            {"market", "sh"},
                                            {"condition", "above"},
                                            {"targetPrice", 1680},
                                            {"actualPrice", 1688.2},
                                            {"changePercent", 2.5},
                                            {"createdAt", "2026-12-15T01:00:00.000Z"},
                                            {"triggeredAt", "2026-12-16T02:05:00.000Z"}}}));

    // The outbox sends the same batch again: nothing new is stored and the same message comes back.
    auto again = call("POST", "/api/ai/alert-facts", batch, token);
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.body["message"], m);
    // Both counts stay at 1 after two posts, so the repeat added neither a fact nor a message.
    EXPECT_EQ(count("ai_alert_facts"), 1);
    EXPECT_EQ(count("ai_chat_messages"), 1);

    // A later hit of the same rule is a new fact; a batch with one old and one new fact tells only the new one.
    Json mixed{
        {"items", Json::array({fact(id, "2026-12-16T02:05:00.000Z"), fact(id, "2026-12-16T05:59:00.000Z", "")})}};
    auto next = call("POST", "/api/ai/alert-facts", mixed, token);
    ASSERT_EQ(next.status, 200) << next.raw;
    EXPECT_NE(next.body["message"]["id"], m["id"]);
    const Json later = notice_of(next.body["message"]);
    // The 02:05 fact was told by the first message, so of the two facts sent only the 05:59 one
    // remains.
    ASSERT_EQ(later["items"].size(), 1u);
    EXPECT_EQ(later["items"][0]["name"], "600519");  // no name: the code
    EXPECT_EQ(later["items"][0]["triggeredAt"], "2026-12-16T05:59:00.000Z");
    // The key is derived from the facts told, so a different trigger time gives a different key.
    EXPECT_NE(later["eventKey"], n["eventKey"]);
    EXPECT_EQ(count("ai_alert_facts"), 2);
}

TEST_P(AiRoutes, AlertFactNoticeOfSeveralFacts) {
    const auto token = sign_in("13800000001");
    const long long a = rule(token);
    const long long b = rule(token);
    // This time carries a +08:00 offset, and the notice must return it as sent, not turned into
    // UTC. The name of two spaces counts as missing, so the code takes its place.
    Json below = fact(b, "2026-12-16T10:07:00+08:00", "  ");
    below["condition"] = "below";
    below["change_percent"] = nullptr;
    // The outbox's batch holds one hit twice: it is one fact.
    Json batch{
        {"items", Json::array({fact(a, "2026-12-16T02:05:00.000Z"), below, fact(a, "2026-12-16T02:05:00.000Z")})}};
    auto r = call("POST", "/api/ai/alert-facts", batch, token);
    ASSERT_EQ(r.status, 200) << r.raw;
    const Json n = notice_of(r.body["message"]);
    // Three facts go in and two come out, in the order sent: a's fact first, then b's.
    ASSERT_EQ(n["items"].size(), 2u);
    EXPECT_EQ(n["occurredAt"], "2026-12-16T10:07:00+08:00");  // the later hit (02:07 UTC)
    EXPECT_EQ(n["items"][1]["condition"], "below");
    EXPECT_EQ(n["items"][1]["name"], "600519");
    EXPECT_TRUE(n["items"][1]["changePercent"].is_null());
    EXPECT_EQ(count("ai_alert_facts"), 2);
    // The key is the SHA-256 of the facts' "{ruleId}@{triggeredAt}" texts, sorted and joined by "|".
    const std::string key_a = std::to_string(a) + "@2026-12-16T02:05:00.000Z";
    const std::string key_b = std::to_string(b) + "@2026-12-16T10:07:00+08:00";
    // The sort is by text, not by number: with ids 9 and 10, "10@..." comes before "9@...". Taking
    // min and max gives that order whatever ids the database hands out.
    const std::string joined = std::min(key_a, key_b) + "|" + std::max(key_a, key_b);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
    // Two hex digits per byte plus the closing NUL make 65 chars; sodium_bin2hex aborts the
    // program if the buffer is smaller.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    EXPECT_EQ(n["eventKey"], std::string(hex));

    // Facts the card cannot hold (a Hong Kong security) are told in a sentence.
    Json hk = fact(a, "2026-12-16T02:09:00.000Z", "腾讯控股");
    hk["market"] = "hk";
    hk["code"] = "00700";
    hk["actual_price"] = 402.4;
    hk["target_price"] = 400;
    auto told = call("POST", "/api/ai/alert-facts", Json{{"items", Json::array({hk})}}, token);
    ASSERT_EQ(told.status, 200) << told.raw;
    // The sentence gives the time in UTC+8, so 02:09Z reads 10:09, and prices with two decimals,
    // so 402.4 becomes 402.40.
    EXPECT_EQ(told.body["message"]["content"],
              "价格提醒已触发：腾讯控股（00700）12月16日 10:09 现价 402.40，已涨到目标价 400.00。");
}

TEST_P(AiRoutes, AlertFactsOfAnotherUsersRuleAreRefused) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    const long long id = rule(alice);
    // A rule owned by someone else and, below, an id that no rule has get the same status and
    // error code.
    expect_error(
        call("POST", "/api/ai/alert-facts", Json{{"items", Json::array({fact(id, "2026-12-16T02:05:00.000Z")})}}, bob),
        409, "AI_ALERT_FACT_UNVERIFIED");
    expect_error(call("POST", "/api/ai/alert-facts",
                      Json{{"items", Json::array({fact(id + 100, "2026-12-16T02:05:00.000Z")})}}, alice),
                 409, "AI_ALERT_FACT_UNVERIFIED");
    // A refused batch leaves nothing behind, neither a fact nor a message.
    EXPECT_EQ(count("ai_alert_facts"), 0);
    EXPECT_EQ(count("ai_chat_messages"), 0);

    // Builds a one-fact body with a single field changed. A null value removes the field, except
    // for change_percent, where the null itself is sent. The field name is wrapped in std::string
    // because comparing two char pointers would compare addresses.
    auto with = [&](const char* field, Json value) {
        Json f = fact(id, "2026-12-16T02:05:00.000Z");
        if (value.is_null() && std::string(field) != "change_percent")
            f.erase(field);
        else
            f[field] = std::move(value);
        return Json{{"items", Json::array({f})}};
    };
    // These bodies name alice's own rule and are posted as alice, so ownership cannot be what
    // refuses them.
    const std::vector<std::pair<const char*, Json>> bad{
        {"no items", Json::object()},
        {"empty items", Json{{"items", Json::array()}}},
        {"51 items", Json{{"items", Json(std::vector<Json>(51, fact(id, "t")))}}},
        {"rule id zero", with("rule_id", 0)},
        {"no triggered_at", with("triggered_at", nullptr)},
        {"unknown market", with("market", "xx")},
        {"condition", with("condition", "cross")},
        {"price as text", with("actual_price", "1688")},
        {"change as text", with("change_percent", "2.5")},
    };
    for (const auto& [name, body] : bad) {
        SCOPED_TRACE(name);
        expect_error(call("POST", "/api/ai/alert-facts", body, alice), 400, "AI_BAD_REQUEST");
    }
    // Without change_percent the fact is whole.
    EXPECT_EQ(call("POST", "/api/ai/alert-facts", with("change_percent", nullptr), alice).status, 200);
}

TEST_P(AiRoutes, MarksAndSnapshot) {
    const auto token = sign_in("13800000001");
    EXPECT_EQ(call("POST", "/api/ai/ack-disclaimer", std::nullopt, token).status, 200);
    EXPECT_EQ(call("POST", "/api/ai/ack-disclaimer", std::nullopt, token).status, 200);
    // Acknowledging twice succeeds both times but keeps one row.
    EXPECT_EQ(count("ai_disclaimer_acks"), 1);
    EXPECT_EQ(
        call("POST", "/api/ai/briefings/mark-read", Json{{"day", "2026-12-16"}, {"slot", "morning"}}, token).status,
        200);
    EXPECT_EQ(
        call("POST", "/api/ai/briefings/mark-read", Json{{"day", "2026-12-16"}, {"slot", "morning"}}, token).status,
        200);
    EXPECT_EQ(count("ai_briefing_reads"), 1);
    // In turn: a well-formed date that is not in the calendar, a date in another format, a missing
    // slot and an empty slot.
    for (const Json& bad : {Json{{"day", "2026-02-30"}, {"slot", "a"}}, Json{{"day", "16/12/2026"}, {"slot", "a"}},
                            Json{{"day", "2026-12-16"}}, Json{{"day", "2026-12-16"}, {"slot", ""}}})
        expect_error(call("POST", "/api/ai/briefings/mark-read", bad, token), 400, "AI_BAD_REQUEST");
    auto briefings = call("GET", "/api/ai/briefings?day=2026-12-16", std::nullopt, token);
    ASSERT_EQ(briefings.status, 200);
    // Marking a slot as read creates no briefing: the list for that day is still empty although a
    // read mark is stored.
    EXPECT_EQ(briefings.body["briefings"], Json::array());

    auto put = [&](Json codes, const std::string& t) {
        return call("PUT", "/api/ai/watchlist-snapshot", Json{{"codes", std::move(codes)}, {"user_added_stock", true}},
                    t);
    };
    // A code repeated within one list is accepted, not refused.
    ASSERT_EQ(put(Json::array({"sh600519", "sz000001", "sh600519"}), token).status, 200);
    const auto bob = sign_in("13800000002");
    // Bob's list shares sz000001 with the first user's, so the counts below also show that
    // replacing one user's snapshot leaves the other's alone.
    ASSERT_EQ(put(Json::array({"sz000001", "bj430047"}), bob).status, 200);
    // Replacing a snapshot drops its old codes.
    ASSERT_EQ(put(Json::array({"sz000001"}), token).status, 200);
    // One code for the first user plus two for bob; sz000001 is counted once for each of them.
    EXPECT_EQ(count("ai_watchlist_codes"), 3);
    EXPECT_EQ(count("ai_watchlist_codes WHERE code = 'sz000001'"), 2);
    EXPECT_EQ(count("ai_watchlist_codes WHERE code = 'sh600519'"), 0);
    Json fifty_one = Json::array();
    // Gives sh600010 to sh600060: 51 distinct codes of the right form, so only their number is
    // wrong.
    for (int i = 0; i < 51; ++i) fifty_one.push_back("sh6000" + std::to_string(10 + i));
    // In turn: no exchange prefix, an hk prefix, five digits instead of six, a number instead of
    // text, and one code too many.
    for (const Json& bad :
         {Json::array({"600519"}), Json::array({"hk00700"}), Json::array({"sh60051"}), Json::array({1}), fifty_one})
        expect_error(put(bad, token), 400, "AI_BAD_REQUEST");
    // An empty watchlist is a valid snapshot, whereas an empty items list is refused for alert
    // facts.
    EXPECT_EQ(put(Json::array(), token).status, 200);
}

// Runs each TEST_P above once on SQLite and once on PostgreSQL, with engine_label supplying the
// name suffix of each run.
INSTANTIATE_TEST_SUITE_P(Engines, AiRoutes, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
