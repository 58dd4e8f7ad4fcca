// The message routes on both engines: the welcome notice, paging newest first across equal times, read marks of
// the caller's own messages only, and the operator's `message` command.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "backend/core/sessions.hpp"
#include "backend/messages/message_routes.hpp"
#include "backend_harness.hpp"
#include "backend_command.hpp"

namespace tw::test {
namespace {

// Drives the message routes through a running backend over HTTP, once on each of two database
// engines. Tests sign users in, write messages straight to storage at the test clock's time, then
// read them back through the routes and compare order, fields and ownership. Message times come
// from the shared clock, so a test must advance it before posting whenever it wants a later time.
// The fixture turns a token into a user id, posts a message, and walks the cursor chain until the
// server says there is no more. Link checking is tested apart, with no backend.
class MessageRoutes : public BackendTest {
protected:
    // Finds the user through the session row. The sessions table is searched by the token's hash,
    // so the token is hashed with the backend's own function first.
    std::string user_of(const std::string& token) {
        std::string id;
        const std::string hash = backend::token_hash(token);
        auto work = [&](backend::store::Sql& sql) {
            sql.session << "SELECT user_id FROM sessions WHERE token_hash = :h", soci::use(hash), soci::into(id);
        };
        EXPECT_TRUE(backend().database().run_now(work).has_value());
        return id;
    }
    // Calls the storage function directly, not a route. created_at is whatever the test clock
    // shows, so two posts with no advance between them get equal times. ASSERT in a void helper
    // leaves only the helper; the calling test goes on.
    void post(const backend::messages::NewMessage& m) {
        auto work = [&](backend::store::Sql& sql) {
            return backend::messages::post_message(sql, m, clock_->ms.load());
        };
        ASSERT_TRUE(backend().database().run_now(work).has_value());
    }
    // Collects every message by feeding each next_cursor into the next request, keeping the order
    // in which the server sent them. The first request carries no cursor parameter.
    std::vector<Json> all_pages(const std::string& token, int limit) {
        std::vector<Json> out;
        std::string cursor;
        // Bounds the walk so that a server which always reports has_more cannot hang the test. The
        // longest walk here, 24 messages at limit 1, needs 24 pages.
        for (int guard = 0; guard < 100; ++guard) {
            auto r = call("GET",
                          "/api/messages?limit=" + std::to_string(limit) + (cursor.empty() ? "" : "&cursor=" + cursor),
                          std::nullopt, token);
            EXPECT_EQ(r.status, 200) << r.raw;
            for (const auto& m : r.body["messages"]) out.push_back(m);
            // The last page must agree with itself: has_more false goes with a null next_cursor.
            if (!r.body["has_more"].get<bool>()) {
                EXPECT_TRUE(r.body["next_cursor"].is_null());
                break;
            }
            cursor = r.body["next_cursor"];
        }
        return out;
    }
};

TEST_P(MessageRoutes, NewAccountHasOneWelcomeNotice) {
    const auto token = sign_in("13800000001");
    auto r = call("GET", "/api/messages", std::nullopt, token);
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_EQ(r.body["messages"].size(), 1u);
    const Json& m = r.body["messages"][0];
    // Keys are gathered in the order they arrive and compared as a vector, so this fixes the order
    // of the fields as well as their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "kind", "title", "body", "link_url", "created_at", "read_at", "unread"}));
    EXPECT_EQ(m["kind"], "notice");
    EXPECT_EQ(m["title"], "欢迎使用 Tidemark");
    EXPECT_TRUE(m["unread"].get<bool>());
    EXPECT_EQ(call("GET", "/api/messages/unread-count", std::nullopt, token).body["unread_count"], 1);
    // Signing in again is no new account.
    sign_in("13800000001", "device-b");
}

TEST_P(MessageRoutes, PagesLoseAndRepeatNothingAcrossEqualTimes) {
    const auto token = sign_in("13800000001");
    // 23 messages, in runs that share one created time, so that page boundaries fall inside a run.
    for (int i = 0; i < 23; ++i) {
        // Advances at i = 0, 5, 10, 15 and 20, giving four runs of five equal times and a last run
        // of three (t20 to t22). The advance at 0 also sets the first run after the welcome
        // notice.
        if (i % 5 == 0) clock_->advance_s(1);
        post({"group", "t" + std::to_string(i), "b", std::nullopt, user_of(token)});
    }
    // With 24 messages, limit 4 makes six full pages, 5 and 7 leave a short last page, and 30 fits
    // all in one. At limit 4 the first page is t22, t21, t20, t19, so it ends inside the run t15
    // to t19.
    for (int limit : {1, 4, 5, 7, 30}) {
        SCOPED_TRACE(limit);
        auto list = all_pages(token, limit);
        ASSERT_EQ(list.size(), 24u);  // with the welcome notice
        // The set drops repeated ids. A list of 24 with 24 distinct ids means nothing came twice
        // and, as 24 messages exist, nothing was lost.
        std::set<long long> ids;
        for (std::size_t i = 0; i < list.size(); ++i) {
            ids.insert(list[i]["id"].get<long long>());
            if (i > 0) {
                // Newest first; equal times by id, highest first.
                const auto& a = list[i - 1];
                const auto& b = list[i];
                EXPECT_TRUE(a["created_at"] > b["created_at"] || (a["created_at"] == b["created_at"] &&
                                                                  a["id"].get<long long>() > b["id"].get<long long>()));
            }
        }
        EXPECT_EQ(ids.size(), 24u);
        // t20, t21 and t22 share one time, so t22 comes first only through its higher id.
        EXPECT_EQ(list.front()["title"], "t22");
    }
    // Half pairs, a negative part, a zero id part and trailing text must each give 400, not
    // quietly fall back to the first page.
    for (const char* bad : {"x", "1_", "_5", "-1_2", "12_0", "1_2'--"}) {
        auto r = call("GET", std::string("/api/messages?cursor=") + bad, std::nullopt, token);
        EXPECT_EQ(r.status, 400) << bad << " " << r.raw;
    }
    EXPECT_EQ(call("GET", "/api/messages?limit=0", std::nullopt, token).status, 400);
    EXPECT_EQ(call("GET", "/api/messages?limit=101", std::nullopt, token).status, 400);
}

// The page reads the session and the messages in one statement: a session that is no longer good gets its own
// refusal on the first page, a deep page and a bad query alike, and a page holds only the caller's messages.
TEST_P(MessageRoutes, APageIsTheCallersOwnAndASessionNoLongerGoodIsRefused) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    // Alice and Bob get a message at the same time in each round, so a page chosen by time without
    // regard to the user would mix their titles.
    for (int i = 0; i < 6; ++i) {
        clock_->advance_s(1);
        post({"group", "alice " + std::to_string(i), "b", std::nullopt, user_of(alice)});
        post({"group", "bob " + std::to_string(i), "b", std::nullopt, user_of(bob)});
    }
    auto first = call("GET", "/api/messages?limit=3", std::nullopt, alice);
    ASSERT_EQ(first.status, 200) << first.raw;
    // The first page holds alice 5, 4 and 3, so this cursor points to a page that starts at alice
    // 2.
    const std::string cursor = first.body["next_cursor"];
    // limit=0 gives 400 under a good session, so here the session's refusal has to win over the
    // query's. The watchlist is included to hold another route to the same status and code.
    const std::vector<std::string> targets{"/api/messages", "/api/messages?limit=3&cursor=" + cursor,
                                           "/api/messages?limit=0", "/api/watchlist"};
    auto refused = [&](const std::string& token, int status, const char* code) {
        for (const auto& target : targets) {
            auto r = call("GET", target, std::nullopt, token);
            EXPECT_EQ(r.status, status) << target << " " << r.raw;
            // The default "" turns a missing error field into a plain mismatch instead of an
            // exception.
            EXPECT_EQ(r.body.value("error", ""), code) << target << " " << r.raw;
            EXPECT_FALSE(r.body.contains("messages")) << target;
        }
    };
    for_each_spoiled_session("13800000001",
                             [&](const char*, int status, const char* code) { refused(alice, status, code); });
    refused("not-a-token", 401, "AUTH_TOKEN_INVALID");
    refused("", 401, "AUTH_MISSING_TOKEN");
    // Good again: the pages are whole, and only Alice's (her 6 and her welcome notice).
    std::vector<std::string> titles;
    for (const auto& m : all_pages(alice, 3)) titles.push_back(m["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"alice 5", "alice 4", "alice 3", "alice 2", "alice 1", "alice 0",
                                                "欢迎使用 Tidemark"}));
    // The cursor was taken before the session was spoiled and must still lead to the same place
    // afterwards.
    auto deep = call("GET", "/api/messages?limit=3&cursor=" + cursor, std::nullopt, alice);
    ASSERT_EQ(deep.status, 200) << deep.raw;
    EXPECT_EQ(deep.body["messages"][0]["title"], "alice 2");
}

TEST_P(MessageRoutes, TextsComeBackAsStoredInAPageOfTheFixedShape) {
    const auto token = sign_in("13800000001");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"quote \" backslash \\ slash /", "https://example.com/a?b=%22c%22&d=1"},
        {"line\nbreak\ttab\r\b\f", std::nullopt},
        {"control \x01\x1f\x7f end", "http://example.com/"},
        {"标题 😀 \xEF\xBF\xBE", std::nullopt},
    };
    for (const auto& [text, link] : cases) {
        // Gives each case its own time, so the order of the list does not rest on ids.
        clock_->advance_s(1);
        post({"notice", text, text + " body", link, user_of(token)});
    }
    auto r = call("GET", "/api/messages?limit=3", std::nullopt, token);
    ASSERT_EQ(r.status, 200) << r.raw;
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"messages", "next_cursor", "has_more", "trace_id"}));
    EXPECT_EQ(r.body["trace_id"], r.headers["x-trace-id"]);
    std::vector<Json> all = all_pages(token, 2);
    ASSERT_EQ(all.size(), cases.size() + 1);  // and the welcome notice, oldest
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Pages run newest first, so the cases are read backwards: with four cases, all[0] is
        // cases[3] and all[3] is cases[0].
        const auto& [text, link] = cases[cases.size() - 1 - i];
        EXPECT_EQ(all[i]["title"], text) << i;
        EXPECT_EQ(all[i]["body"], text + " body") << i;
        // A message without a link must carry JSON null, not an empty string.
        if (link)
            EXPECT_EQ(all[i]["link_url"], *link) << i;
        else
            EXPECT_TRUE(all[i]["link_url"].is_null()) << i;
        EXPECT_TRUE(all[i]["read_at"].is_null()) << i;
    }
}

TEST_P(MessageRoutes, MarkReadTouchesOnlyTheCallersUnreadMessages) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    // No user in the last field means everyone, so each of the two now has this message and a
    // welcome notice.
    post({"notice", "to all", "b", std::nullopt, std::nullopt});
    auto alice_list = call("GET", "/api/messages", std::nullopt, alice).body["messages"];
    auto bob_list = call("GET", "/api/messages", std::nullopt, bob).body["messages"];
    ASSERT_EQ(alice_list.size(), 2u);
    ASSERT_EQ(bob_list.size(), 2u);
    // Mixes an id as a number, an id as a decimal string, both of Bob's ids and one that matches
    // no message. Foreign and unknown ids are skipped without failing the request, so 2 of the 5
    // are marked.
    Json ids = Json::array({alice_list[0]["id"], std::to_string(alice_list[1]["id"].get<long long>()),
                            bob_list[0]["id"], bob_list[1]["id"], 999999});
    clock_->advance_s(10);
    auto marked = call("POST", "/api/messages/mark-read", Json{{"ids", ids}}, alice);
    ASSERT_EQ(marked.status, 200) << marked.raw;
    EXPECT_EQ(marked.body["marked"], 2);
    ASSERT_TRUE(marked.body["read_at"].is_string());
    // Repeating the same request is harmless: messages already read are not counted again.
    EXPECT_EQ(call("POST", "/api/messages/mark-read", Json{{"ids", ids}}, alice).body["marked"], 0);
    EXPECT_EQ(call("GET", "/api/messages/unread-count", std::nullopt, alice).body["unread_count"], 0);
    EXPECT_EQ(call("GET", "/api/messages/unread-count", std::nullopt, bob).body["unread_count"], 2);
    const Json first = call("GET", "/api/messages", std::nullopt, alice).body["messages"][0];
    EXPECT_FALSE(first["unread"].get<bool>());
    EXPECT_EQ(first["read_at"], marked.body["read_at"]);
    for (const char* body :
         {R"({})", R"({"ids":5})", R"({"ids":[0]})", R"({"ids":[-1]})", R"({"ids":[1.5]})", R"({"ids":["x"]})"}) {
        // The body goes out as raw text on a separate connection, so the Authorization header has
        // to be written by hand.
        HttpConnection c(port());
        EXPECT_EQ(
            c.call("POST", "/api/messages/mark-read", std::string(body), {{"Authorization", "Bearer " + alice}}).status,
            400)
            << body;
    }
}

TEST_P(MessageRoutes, OperatorCommandPostsToOneUserOrEveryone) {
    const auto alice = sign_in("13800000001");
    const auto bob = sign_in("13800000002");
    stop();  // the command opens the database itself
    auto to_all = run_backend_command({"message", "--database", database_, "--kind", "group", "--title", "群公告",
                                       "--body", "加入用户群", "--link", "https://example.com/group?id=1"});
    EXPECT_EQ(to_all.status, 0);
    EXPECT_EQ(to_all.out, "sent to 2 users\n");
    // user_of and the later requests go through the backend, so it must be up again from here. The
    // remaining commands run beside it.
    start();
    auto one = run_backend_command({"message", "--database", database_, "--kind", "notice", "--title", "维护", "--body",
                                    "今晚维护", "--user", user_of(bob)});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "sent to 1 user\n");
    // Refused: an unknown kind, a link that is not a web address, an unknown user.
    EXPECT_EQ(
        run_backend_command({"message", "--database", database_, "--kind", "ad", "--title", "t", "--body", "b"}).status,
        2);
    EXPECT_EQ(run_backend_command({"message", "--database", database_, "--kind", "notice", "--title", "t", "--body",
                                   "b", "--link", "javascript:alert(1)"})
                  .status,
              2);
    // The arguments are well formed and only the user lookup fails, hence exit status 1 where bad
    // arguments give 2.
    EXPECT_EQ(run_backend_command({"message", "--database", database_, "--kind", "notice", "--title", "t", "--body",
                                   "b", "--user", "u_nobody"})
                  .status,
              1);

    auto a = call("GET", "/api/messages", std::nullopt, alice).body["messages"];
    auto b = call("GET", "/api/messages", std::nullopt, bob).body["messages"];
    // Alice has the welcome and the group message, Bob also the one sent to him alone. These
    // counts show too that the three refused commands stored nothing.
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(a[0]["kind"], "group");
    EXPECT_EQ(a[0]["link_url"], "https://example.com/group?id=1");
    EXPECT_EQ(b[0]["title"], "维护");
}

TEST(MessageLinks, OnlyWebAddressesAreKept) {
    // The scheme is matched without regard to case.
    for (const char* yes : {"https://example.com", "http://example.com/a?b=c#d", "HTTPS://EXAMPLE.COM/x"})
        EXPECT_TRUE(backend::messages::is_web_url(yes)) << yes;
    for (const char* no : {"", "example.com", "file:///etc/passwd", "mailto:a@b.c", "javascript:alert(1)", "https://",
                           "ftp://example.com", "/relative"})
        EXPECT_FALSE(backend::messages::is_web_url(no)) << no;
}

// Runs every MessageRoutes test once per engine. MessageLinks is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Engines, MessageRoutes, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         engine_label);

}  // namespace
}  // namespace tw::test
