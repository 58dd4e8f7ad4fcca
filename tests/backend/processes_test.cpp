// The backend as separate processes: killed during a burst of writes and restarted, two processes on one database,
// and storage failures (a full disk, a locked file) answered as 5xx with the error body.
#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <soci/sqlite3/soci-sqlite3.h>

#include "backend/core/sessions.hpp"
#include "backend_harness.hpp"
#include "backend_process.hpp"
#include "util/json_dump.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// The list depends on n and salt alone: entries(2, 1000) holds 601000 and 601001. Lists of
// different length or start can so be told apart when the server gives them back. An n of 0 gives
// an empty array.
Json entries(int n, int salt) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        char symbol[8];
        // The modulo keeps the number between 600000 and 999999 for the arguments used here, so
        // six digits and the terminator fit the eight bytes.
        std::snprintf(symbol, sizeof symbol, "%06d", 600000 + (i + salt) % 400000);
        list.push_back(Json{{"market", "sh"}, {"symbol", symbol}, {"code", symbol}, {"pinned", false}, {"order", i}});
    }
    return list;
}

// A user with a password straight in the database; a session token for the device when asked.
std::string add_user(const std::string& database, const std::string& phone, const std::string& device,
                     bool session = true) {
    // This opens the database from the test process itself, beside a backend that may already be
    // running on it.
    auto db = backend::store::Database::open(database);
    EXPECT_TRUE(db.has_value());
    if (!db) return "";
    char hash[crypto_pwhash_STRBYTES];
    // The lowest cost settings keep the test quick; the stored string carries its own salt and
    // settings, so a later check needs nothing else. The 7 is the length of the password and must
    // change with it.
    EXPECT_EQ(crypto_pwhash_str(hash, "secret1", 7, 1, crypto_pwhash_MEMLIMIT_MIN), 0);
    const std::string pw = hash;
    auto work = [&](backend::store::Sql& sql) {
        const std::string id = backend::new_user_id();
        const long long now = std::time(nullptr);
        sql.session << "INSERT INTO users (id, phone, password_hash, created_at) VALUES (:i, :p, :h, :c)",
            soci::use(id), soci::use(phone), soci::use(pw), soci::use(now);
        // Both returns must have the same type for the lambda's return type to be deduced, hence
        // std::string() and not a literal.
        if (!session) return std::string();
        sql.session << "BEGIN";
        auto token = backend::open_session(sql, id, device, now, now + 3600);
        sql.session << "COMMIT";
        return token;
    };
    auto token = (*db)->run_now(work);
    EXPECT_TRUE(token.has_value());
    // An empty string stands for a failure as well as for a user added without a session; the
    // failure is also recorded by the expectation above.
    return token ? *token : "";
}

// A failed ASSERT here leaves this helper, not the calling test. The object check comes first
// because the lookups below need an object; a missing trace_id reads as empty and fails.
void expect_failure_body(const HttpReply& r) {
    ASSERT_TRUE(r.body.is_object()) << r.raw;
    EXPECT_TRUE(r.body["error"].is_string()) << r.raw;
    EXPECT_TRUE(r.body["message"].is_string()) << r.raw;
    EXPECT_FALSE(r.body.value("trace_id", "").empty()) << r.raw;
}

class BackendProcesses : public testing::TestWithParam<EngineKind> {
protected:
    void SetUp() override {
        // sodium_init gives 0 the first time and 1 when it has run before, so both count as
        // success and a negative value is the failure.
        ASSERT_EQ(sodium_init() >= 0, true);
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/tidewell-backend-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        std::string skip;
        database_ = fresh_database(GetParam(), folder_, skip);
        // A skip in SetUp keeps the test body from running; TearDown still removes the folder.
        if (database_.empty()) GTEST_SKIP() << skip;
    }
    void TearDown() override {
        // With an error_code the removal does not throw. The servers are locals of the test
        // bodies, so they are destroyed before this runs.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::filesystem::path folder_;
    std::string database_;
};

// Each writer has its own user and sends the stamp of its last answer with the next save, so no
// conflict is expected and an answer other than 200 before the kill is a failure.
TEST_P(BackendProcesses, KilledDuringWritesLosesNoAnsweredWrite) {
    auto server = std::make_unique<BackendProcess>(database_);
    ASSERT_TRUE(server->running()) << server->output();
    constexpr int kWriters = 4;
    std::vector<std::string> tokens;
    for (int w = 0; w < kWriters; ++w) tokens.push_back(add_user(database_, "1380000000" + std::to_string(w), "d"));

    // A Track is written by one thread and read by the test after the join, so it needs no lock.
    struct Track {
        Json acked_codes = Json::array();
        Json acked_at = nullptr;
        Json pending_codes;  // the write in flight when the server died, if any
        int acked = 0;
    };
    std::vector<Track> tracks(kWriters);
    std::atomic<bool> go{true};
    std::vector<std::thread> writers;
    const auto port = server->port();
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            HttpConnection c(port);
            auto& t = tracks[w];
            for (int i = 0; go && i < 100000; ++i) {
                // Lengths run from 1 to 7 and the first symbol moves with i: writer 2 at i = 9
                // sends three entries from 602009. Neighbouring saves therefore differ, and the
                // check after the restart can tell them apart.
                Json codes = entries(1 + i % 7, w * 1000 + i);
                // Noted before the call, so that a save cut off by the kill stays on record; it is
                // cleared once its answer has been stored.
                t.pending_codes = codes;
                auto r = c.call("PUT", "/api/watchlist", util::dump_json(put_body(codes, t.acked_at)),
                                {{"Authorization", "Bearer " + tokens[w]}});
                if (r.status == 0) break;  // the server is gone
                // A failed ASSERT returns from the lambda and ends this writer; the others go on.
                ASSERT_EQ(r.status, 200) << r.raw;
                t.acked_codes = r.body["codes"];
                t.acked_at = r.body["updated_at"];
                t.pending_codes = nullptr;
                ++t.acked;
            }
        });
    }
    // The wait gives each writer time for at least one answered save, which is required further
    // down.
    std::this_thread::sleep_for(400ms);
    // SIGKILL cannot be caught, so the server gets no chance to finish or tidy up; WIFSIGNALED
    // below confirms that it did not exit by itself.
    const int status = server->stop(SIGKILL);
    go = false;
    for (auto& t : writers) t.join();
    EXPECT_TRUE(WIFSIGNALED(status));

    server = std::make_unique<BackendProcess>(database_);
    ASSERT_TRUE(server->running()) << server->output();
    for (int w = 0; w < kWriters; ++w) {
        SCOPED_TRACE(w);
        EXPECT_GT(tracks[w].acked, 0);
        auto r = http(server->port(), "GET", "/api/watchlist", std::nullopt, tokens[w]);
        ASSERT_EQ(r.status, 200) << r.raw;
        // The last answered write is there, or the one after it that was committed before its answer went out.
        const bool last_acked = r.body["updated_at"] == tracks[w].acked_at && r.body["codes"] == tracks[w].acked_codes;
        // The stamp of this save was not received, so its codes are all there is to compare.
        const bool in_flight = !tracks[w].pending_codes.is_null() && r.body["codes"] == tracks[w].pending_codes;
        EXPECT_TRUE(last_acked || in_flight) << r.raw;
    }
}

TEST_P(BackendProcesses, TwoProcessesOnOneDatabase) {
    BackendProcess first(database_);
    ASSERT_TRUE(first.running()) << first.output();
    BackendProcess second(database_);
    ASSERT_TRUE(second.running()) << second.output();
    add_user(database_, "13800000001", "", false);

    auto login = [](std::uint16_t port, const std::string& device) {
        return http(port, "POST", "/api/auth/login",
                    Json{{"phone", "13800000001"}, {"password", "secret1"}, {"device_id", device}});
    };
    auto a = login(first.port(), "device-a");
    ASSERT_EQ(a.status, 200) << a.raw;
    const std::string ta = a.body["session"]["access_token"];
    // A token issued by the first process is accepted by the second, so sessions must be found
    // through what the two share.
    ASSERT_EQ(http(second.port(), "GET", "/api/auth/me", std::nullopt, ta).status, 200);

    // Concurrent saves through the two processes: one wins, the other is told the winner's list.
    const auto base = http(first.port(), "PUT", "/api/watchlist", put_body(Json::array(), nullptr), ta);
    ASSERT_EQ(base.status, 200) << base.raw;
    for (int round = 0; round < 10; ++round) {
        // Both saves carry this same stamp, so whichever is stored first makes the other one
        // stale.
        const Json stamp = http(first.port(), "GET", "/api/watchlist", std::nullopt, ta).body["updated_at"];
        HttpReply r1, r2;
        std::thread t1(
            [&] { r1 = http(first.port(), "PUT", "/api/watchlist", put_body(entries(2, round), stamp), ta); });
        std::thread t2(
            [&] { r2 = http(second.port(), "PUT", "/api/watchlist", put_body(entries(3, round), stamp), ta); });
        t1.join();
        t2.join();
        // The two booleans add up to 1 when exactly one save won; 0 or 2 fails. The lists have two
        // and three entries, so the loser's answer cannot be mistaken for its own list.
        ASSERT_EQ((r1.status == 200) + (r2.status == 200), 1) << r1.raw << " / " << r2.raw;
        const auto& won = r1.status == 200 ? r1 : r2;
        const auto& lost = r1.status == 200 ? r2 : r1;
        EXPECT_EQ(lost.status, 409);
        EXPECT_EQ(lost.body["error"], "WATCHLIST_CONFLICT");
        EXPECT_EQ(lost.body["codes"], won.body["codes"]);
        EXPECT_EQ(lost.body["updated_at"], won.body["updated_at"]);
    }

    // Signing in on device B through the second process ends device A's session on the first.
    auto b = login(second.port(), "device-b");
    ASSERT_EQ(b.status, 200) << b.raw;
    auto superseded = http(first.port(), "GET", "/api/watchlist", std::nullopt, ta);
    EXPECT_EQ(superseded.status, 401);
    EXPECT_EQ(superseded.body["error"], "AUTH_SESSION_SUPERSEDED");
    EXPECT_EQ(http(first.port(), "GET", "/api/watchlist", std::nullopt, b.body["session"]["access_token"]).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, BackendProcesses, testing::Values(EngineKind::Sqlite, EngineKind::Postgres),
                         engine_label);

TEST(BackendFaults, FullDiskGives5xxAndKeepsWhatWasAnswered) {
    ASSERT_EQ(sodium_init() >= 0, true);
    char tmpl[] = "/tmp/tidewell-backend-full-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path folder = tmpl;
    const std::string database = "sqlite:" + (folder / "full.sqlite").string();
    std::string token;
    {
        // The schema and the user first, with room to spare.
        BackendProcess setup(database);
        ASSERT_TRUE(setup.running()) << setup.output();
        token = add_user(database, "13800000001", "d");
        // The first process ends before the limited one starts on the same file.
        setup.stop(SIGTERM);
    }
    ProcessOptions tight;
    // The limit is 524288 bytes, while one list of 1500 entries is roughly 110 KB of JSON, so
    // repeated saves run into it.
    tight.file_size_limit = 512 * 1024;
    BackendProcess server(database, tight);
    ASSERT_TRUE(server.running()) << server.output();
    HttpConnection c(server.port());
    Json acked_at = nullptr;
    Json acked_codes = Json::array();
    int failures = 0;
    // After a failure the stamp stays that of the last answered save. If a failed save had been
    // stored after all, the next one would meet a conflict, which is below 500 and fails the test.
    for (int i = 0; i < 60 && failures < 3; ++i) {
        Json codes = entries(1500, i);
        auto r = c.call("PUT", "/api/watchlist", util::dump_json(put_body(codes, acked_at)),
                        {{"Authorization", "Bearer " + token}});
        if (r.status == 200) {
            acked_at = r.body["updated_at"];
            acked_codes = r.body["codes"];
            continue;
        }
        ++failures;
        EXPECT_GE(r.status, 500) << r.raw;
        expect_failure_body(r);
    }
    EXPECT_GT(failures, 0) << "the file size limit was never reached";
    auto read = c.call("GET", "/api/watchlist", std::nullopt, {{"Authorization", "Bearer " + token}});
    // Under the limit the read may fail too, but when it succeeds it must show exactly the last
    // answered save.
    if (read.status == 200) {
        EXPECT_EQ(read.body["updated_at"], acked_at);
        EXPECT_EQ(read.body["codes"], acked_codes);
    } else {
        EXPECT_GE(read.status, 500);
        expect_failure_body(read);
    }
    server.stop(SIGKILL);
    // With room again, what was answered is there.
    BackendProcess again(database);
    ASSERT_TRUE(again.running()) << again.output();
    auto after = http(again.port(), "GET", "/api/watchlist", std::nullopt, token);
    ASSERT_EQ(after.status, 200) << after.raw;
    EXPECT_EQ(after.body["updated_at"], acked_at);
    again.stop(SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The empty subclass gives the test a suite name of its own, so it can be instantiated for SQLite
// alone.
class LockedFile : public BackendTest {};

TEST_P(LockedFile, LockedDatabaseGives503WithTheErrorBody) {
    stop();
    // Set between stop and start, so that the restarted backend runs with the short wait and the
    // test does not last long.
    storage_.busy_timeout = 200ms;
    start();
    const auto token = sign_in("13800000001");
    ASSERT_EQ(call("PUT", "/api/watchlist", put_body(Json::array(), nullptr), token).status, 200);
    // Another program holds the write lock of the file.
    soci::session other(soci::sqlite3, "db=" + database_.substr(7));
    other << "BEGIN EXCLUSIVE";
    auto r = call("PUT", "/api/watchlist", put_body(entries(2, 0), nullptr), token);
    EXPECT_EQ(r.status, 503) << r.raw;
    EXPECT_EQ(r.body["error"], "STORAGE_BUSY");
    expect_failure_body(r);
    // Once the lock is gone the same backend must answer again without a restart.
    other << "ROLLBACK";
    EXPECT_EQ(call("GET", "/api/watchlist", std::nullopt, token).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, LockedFile, testing::Values(EngineKind::Sqlite), engine_label);

}  // namespace
}  // namespace tw::test
