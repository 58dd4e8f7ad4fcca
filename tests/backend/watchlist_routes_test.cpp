// GET and PUT /watchlist on both engines: the reply fields, the conflict rule, the errors with their statuses,
// per-user isolation, and text fields holding SQL metacharacters.
#include <gtest/gtest.h>

#include <thread>

#include "backend_harness.hpp"

namespace tw::test {
namespace {

// Builds an entry that the route accepts as it stands. code repeats symbol because a differing
// code is refused, as BadBodiesAreRefused checks. Currency follows the market: "hk" gives HKD,
// "us" gives USD, and any other market, such as "sh" or "sz", gives CNY. venue is left out, so a
// test that needs it adds it.
Json entry(const std::string& market, const std::string& symbol, bool pinned, int order) {
    Json e = Json::object();
    e["market"] = market;
    e["symbol"] = symbol;
    e["instrumentType"] = "stock";
    e["currency"] = market == "hk" ? "HKD" : market == "us" ? "USD" : "CNY";
    e["providerIds"] = Json::object();
    e["code"] = symbol;
    e["pinned"] = pinned;
    e["order"] = order;
    return e;
}

// Runs each test below once per storage engine, so a check may rest only on behaviour that both
// engines share.
class WatchlistRoutes : public BackendTest {};

// Follows one account's stamp through its life: null before the first save, a string after it,
// refused when stale, and replaced when the current one is sent.
TEST_P(WatchlistRoutes, EmptyListThenSaveThenConflict) {
    const auto token = sign_in("13800000001");
    auto empty = call("GET", "/api/watchlist", std::nullopt, token);
    ASSERT_EQ(empty.status, 200) << empty.raw;
    // Keys in order: codes, updated_at, trace_id.
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so the check relies on Json keeping keys in the
    // order of the reply text. It also catches a missing or an extra field.
    for (const auto& [k, v] : empty.body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"codes", "updated_at", "trace_id"}));
    EXPECT_EQ(empty.body["codes"], Json::array());
    EXPECT_TRUE(empty.body["updated_at"].is_null());

    Json list = Json::array({entry("sh", "600519", true, 0), entry("hk", "00700", false, 0)});
    // A null stamp means the writer has seen no list, which matches an account with nothing
    // stored.
    auto saved = call("PUT", "/api/watchlist", put_body(list, nullptr), token);
    ASSERT_EQ(saved.status, 200) << saved.raw;
    EXPECT_EQ(saved.body["codes"], list);
    ASSERT_TRUE(saved.body["updated_at"].is_string());
    const std::string first = saved.body["updated_at"];

    auto read = call("GET", "/api/watchlist", std::nullopt, token);
    EXPECT_EQ(read.body["codes"], list);
    EXPECT_EQ(read.body["updated_at"], first);

    // A writer that has seen no list, or an older one, gets the stored list back.
    for (const Json& stale : {Json(nullptr), Json("2020-01-01T00:00:00.000Z")}) {
        // The stale writer sends an empty list, so if its save went through, the comparison with
        // the stored list would fail.
        auto conflict = call("PUT", "/api/watchlist", put_body(Json::array(), stale), token);
        expect_error(conflict, 409, "WATCHLIST_CONFLICT");
        // The refusal carries both the list and its stamp, so a client can merge and save again
        // from this reply without another GET.
        EXPECT_EQ(conflict.body["codes"], list);
        EXPECT_EQ(conflict.body["updated_at"], first);
    }

    // The current stamp wins and gives a new, different one, even with the clock standing still.
    Json next = Json::array({entry("us", "AAPL", false, 0)});
    auto second = call("PUT", "/api/watchlist", put_body(next, first), token);
    ASSERT_EQ(second.status, 200) << second.raw;
    // A repeated stamp would let a writer that still holds the first one overwrite this newer list
    // unnoticed.
    EXPECT_NE(second.body["updated_at"], first);
    EXPECT_EQ(call("GET", "/api/watchlist", std::nullopt, token).body["codes"], next);
}

TEST_P(WatchlistRoutes, EachUserSeesOnlyOwnList) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    Json list = Json::array({entry("sz", "000001", false, 0)});
    ASSERT_EQ(call("PUT", "/api/watchlist", put_body(list, nullptr), alice).status, 200);
    // Bob reads after Alice has saved, so a query that forgot to filter by user would return her
    // entry here.
    EXPECT_EQ(call("GET", "/api/watchlist", std::nullopt, bob).body["codes"], Json::array());
    // Bob's first save is not a conflict with Alice's list.
    EXPECT_EQ(call("PUT", "/api/watchlist", put_body(Json::array(), nullptr), bob).status, 200);
    // Bob's empty save must not have cleared Alice's list.
    EXPECT_EQ(call("GET", "/api/watchlist", std::nullopt, alice).body["codes"], list);
}

// The order of steps matters: the second sign-in ends the first session, and the clock moves last
// because that ages every session at once.
TEST_P(WatchlistRoutes, TokenFailures) {
    const auto token = sign_in("13800000001");
    expect_error(call("GET", "/api/watchlist"), 401, "AUTH_MISSING_TOKEN");
    expect_error(call("GET", "/api/watchlist", std::nullopt, "not-a-token"), 401, "AUTH_TOKEN_INVALID");
    expect_error(call("GET", "/api/watchlist", std::nullopt, std::string(300, 'a')), 401, "AUTH_TOKEN_INVALID");
    // The added text lacks its final quote. A query built by joining strings would supply it and
    // become true for every row, so the 401 shows that the whole text was compared as one token.
    expect_error(call("GET", "/api/watchlist", std::nullopt, token + "' OR '1'='1"), 401, "AUTH_TOKEN_INVALID");
    // A sign-in on another device supersedes the first one's session.
    sign_in("13800000001", "device-b");
    expect_error(call("GET", "/api/watchlist", std::nullopt, token), 401, "AUTH_SESSION_SUPERSEDED");
    // Sessions run out.
    const auto fresh = sign_in("13800000003");
    // The token is then at least 3601 seconds old, one second past an hour. It belongs to a third
    // account, so no other sign-in can have superseded it.
    clock_->advance_s(3601);
    expect_error(call("GET", "/api/watchlist", std::nullopt, fresh), 401, "AUTH_TOKEN_EXPIRED");
}

// Each body is meant to break one rule. Faults in the request's shape give INVALID_REQUEST, an
// unsupported version number has its own code, and faults inside the list give WATCHLIST_INVALID.
TEST_P(WatchlistRoutes, BadBodiesAreRefused) {
    const auto token = sign_in("13800000001");
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* code;
    };
    // One valid entry is pasted twice in the repeated asset case, so repetition is the only fault
    // there.
    auto good = entry("sh", "600519", false, 0).dump();
    // Swaps one field of a valid entry. The value is JSON text, so a string needs its own quotes:
    // "1.5" becomes a number, while "\"true\"" becomes a string.
    auto with = [&](const std::string& field, const std::string& value) {
        Json e = entry("sh", "600519", false, 0);
        e[field] = Json::parse(value);
        return R"({"schema_version":2,"updated_at":null,"codes":[)" + e.dump() + "]}";
    };
    const std::vector<Case> cases{
        {"not json", "{codes", 400, "INVALID_REQUEST"},
        {"not an object", "[1,2]", 400, "INVALID_REQUEST"},
        {"no schema version", R"({"codes":[],"updated_at":null})", 400, "INVALID_REQUEST"},
        {"schema version 1", R"({"codes":[],"updated_at":null,"schema_version":1})", 400,
         "WATCHLIST_SCHEMA_UNSUPPORTED"},
        {"schema version as text", R"({"codes":[],"updated_at":null,"schema_version":"2"})", 400, "INVALID_REQUEST"},
        {"codes not a list", R"({"codes":{},"updated_at":null,"schema_version":2})", 400, "INVALID_REQUEST"},
        {"updated_at a number", R"({"codes":[],"updated_at":5,"schema_version":2})", 400, "INVALID_REQUEST"},
        {"entry not an object", R"({"codes":["sh600519"],"updated_at":null,"schema_version":2})", 400,
         "WATCHLIST_INVALID"},
        {"unknown market", with("market", "\"xx\""), 400, "WATCHLIST_INVALID"},
        {"negative order", with("order", "-1"), 400, "WATCHLIST_INVALID"},
        {"fractional order", with("order", "1.5"), 400, "WATCHLIST_INVALID"},
        {"pinned as text", with("pinned", "\"true\""), 400, "WATCHLIST_INVALID"},
        {"code not the symbol", with("code", "\"600000\""), 400, "WATCHLIST_INVALID"},
        {"repeated asset", R"({"schema_version":2,"updated_at":null,"codes":[)" + good + "," + good + "]}", 400,
         "WATCHLIST_INVALID"},
        {"too deep", std::string(600, '[') + std::string(600, ']'), 400, "INVALID_REQUEST"},
    };
    // Bodies go out as raw text here, because a broken one such as "{codes" cannot be held in a
    // Json value.
    HttpConnection c(port());
    for (const auto& k : cases) {
        // Names the case in a failure message; all cases fail at the same source line otherwise.
        SCOPED_TRACE(k.name);
        auto r = c.call("PUT", "/api/watchlist", k.body, {{"Authorization", "Bearer " + token}});
        expect_error(r, k.status, k.code);
    }
    // Nothing was stored by any of them.
    EXPECT_TRUE(call("GET", "/api/watchlist", std::nullopt, token).body["updated_at"].is_null());
}

TEST_P(WatchlistRoutes, UnknownFieldsIgnoredAndMetacharactersKeptVerbatim) {
    const auto token = sign_in("13800000001");
    Json e = entry("us", "BRK-B", false, 0);
    e["venue"] = "'; DROP TABLE watchlists; --";
    // One id holds a double quote, which JSON must escape, and the other a single quote and one
    // backslash, which matter in SQL text.
    e["providerIds"] = Json{{"eastmoney", "105.BRK\"B"}, {"sina", "gb_brk'b\\"}};
    e["note"] = "not an entry field";
    Json body = put_body(Json::array({e}), nullptr);
    // An unknown field is placed beside the list as well as inside an entry, and neither may cause
    // a refusal.
    body["extra"] = Json{{"x", 1}};
    auto saved = call("PUT", "/api/watchlist", body, token);
    ASSERT_EQ(saved.status, 200) << saved.raw;
    auto read = call("GET", "/api/watchlist", std::nullopt, token);
    ASSERT_EQ(read.body["codes"].size(), 1u);
    const Json& got = read.body["codes"][0];
    EXPECT_EQ(got["venue"], "'; DROP TABLE watchlists; --");
    EXPECT_EQ(got["providerIds"]["sina"], "gb_brk'b\\");
    EXPECT_FALSE(got.contains("note"));
    // Field order of an entry: market, symbol, instrumentType, venue, currency, providerIds, code, pinned, order.
    std::vector<std::string> keys;
    // venue was added after order, yet it is expected fourth, so the reply must follow the
    // server's own field order and not the order sent.
    for (const auto& [k, v] : got.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"market", "symbol", "instrumentType", "venue", "currency", "providerIds",
                                              "code", "pinned", "order"}));
}

TEST_P(WatchlistRoutes, TwoDevicesSavingAtOnceExactlyOneWins) {
    // One account has one live session (a sign-in elsewhere supersedes the others), so the two writers share it,
    // as two windows of one program do; each sends the same last-seen stamp.
    const auto a = sign_in("13800000001", "device-a");
    // Gives the account a stamp first, so that round 0 already competes with a string and not with
    // null.
    ASSERT_EQ(call("PUT", "/api/watchlist", put_body(Json::array(), nullptr), a).status, 200);
    for (int round = 0; round < 10; ++round) {
        // Read again each round, because the previous winner has replaced the stamp.
        const std::string stamp = call("GET", "/api/watchlist", std::nullopt, a).body["updated_at"];
        Json la = Json::array({entry("sh", "600000", false, round)});
        Json lb = Json::array({entry("sz", "000002", false, round)});
        // Each thread writes only its own reply, and both are read only after the joins.
        HttpReply ra, rb;
        std::thread ta([&] { ra = call("PUT", "/api/watchlist", put_body(la, stamp), a); });
        std::thread tb([&] { rb = call("PUT", "/api/watchlist", put_body(lb, stamp), a); });
        ta.join();
        tb.join();
        // The comparisons add up as integers: one 200 and one 409 give 1. A sum of 2 would mean a
        // lost update, and 0 that both were refused.
        ASSERT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.raw << " / " << rb.raw;
        const HttpReply& won = ra.status == 200 ? ra : rb;
        const HttpReply& lost = ra.status == 200 ? rb : ra;
        expect_error(lost, 409, "WATCHLIST_CONFLICT");
        // The loser must be shown the list that beat it. The order field holds the round number,
        // so a list left from an earlier round cannot pass.
        EXPECT_EQ(lost.body["codes"], won.body["codes"]);
        EXPECT_EQ(lost.body["updated_at"], won.body["updated_at"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, WatchlistRoutes, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         engine_label);

}  // namespace
}  // namespace tw::test
