// The program's embedded backend: with quotes given once it runs, on a fixed clock inside a trading morning's session
// and the am slot, with a loopback model, a signed-in user holding a code gets the am briefing, written from the
// quotes that came only after the start, and an anomaly notice for the code's move. The model's key from the
// environment or from the program's secrets in a gnome-keyring on a private bus.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "app/embedded_backend.hpp"
#include "config/app_config.hpp"
#include "fakes/fake_model.hpp"
#include "private_session.hpp"
#include "shell/plugins/secret_store.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Monday 2026-12-14 09:40 Beijing time.
constexpr std::int64_t kMondayMorning = 1'797'177'600'000 + (9 * 60 + 40) * 60'000LL;

// Holds one SQLite connection for the life of the object. Failures to open or execute are recorded
// as test failures and not thrown, so a test runs on after them.
class Sqlite {
public:
    explicit Sqlite(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
        // The backend uses the same database file while the test polls it. A statement that meets
        // a lock retries for up to 5 s before it gives SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5'000);
    }
    // SQLite normally hands back a handle even when the open failed, so it is closed in that case
    // too; closing a null handle does nothing.
    ~Sqlite() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << error;
        // The error text is allocated by SQLite and set on failure only; freeing null is a no-op,
        // so one call serves both outcomes.
        sqlite3_free(error);
    }
    long long count(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        // -1 marks a query that could not be prepared or gave no row, which keeps it apart from a
        // true count of 0.
        long long n = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // The statement must be finalized before the connection closes, or sqlite3_close refuses
        // with SQLITE_BUSY. Finalizing null after a failed prepare is harmless.
        sqlite3_finalize(st);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
};

// Points the process environment at a scratch data directory and the loopback model before a test
// starts the backend. The model is a member, so its URL exists by SetUp and it outlives the test
// body.
class EmbeddedBackendQuotes : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tw-embedded-" + std::to_string(::getpid()));
        // Process ids are reused, so a directory left by an earlier run may carry this name; an
        // old database in it would already hold user u1.
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        ::unsetenv("TIDEWELL_ENDPOINT_BACKEND");
        ::setenv("TIDEWELL_MODEL_URL", model.base_url().c_str(), 1);
        ::setenv("TIDEWELL_MODEL", "fake-model", 1);
        // The adjacent raw literals join into one JSON object, the briefing that the model is to
        // answer with.
        model.answer(model_reply(ModelScript{{R"({"title":"早盘速览","points":["沪指小幅高开"],)"
                                              R"("content":"早盘三大指数小幅高开。",)"
                                              R"("sources":[{"name":"上交所","url":"https://www.sse.com.cn/"}]})"}}));
    }
    void TearDown() override {
        ::unsetenv("TIDEWELL_MODEL_URL");
        ::unsetenv("TIDEWELL_MODEL");
        fs::remove_all(dir);
    }

    fs::path dir;
    FakeModel model;
};

TEST_F(EmbeddedBackendQuotes, BriefingAndNoticeComeFromTheQuotesGivenAfterTheStart) {
    // A first start makes the database; the user and a live session go in while it is stopped.
    auto first = app::EmbeddedBackend::start_unless_configured([] { return kMondayMorning; });
    ASSERT_NE(first, nullptr);
    // The backend is stopped and destroyed before the rows go in, so the inserts meet no running
    // writer.
    first->stop();
    first.reset();
    {
        // The inner scope closes this connection before the second start opens the database.
        Sqlite db(app::embedded_database_path());
        // The users and sessions rows take seconds, the snapshot row milliseconds: the clock's
        // 1797212400000 becomes 1797212400 here.
        const std::string now_s = std::to_string(kMondayMorning / 1000);
        db.exec("INSERT INTO users (id, phone, created_at) VALUES ('u1', '13800000001', " + now_s + ")");
        // The session ends 86400 s after the fixed clock, so it is live throughout the test. No
        // request presents its token; the row alone makes the user signed in.
        db.exec(
            "INSERT INTO sessions (token_hash, user_id, device_id, created_at, expires_at) VALUES ('t', 'u1', 'd', " +
            now_s + ", " + std::to_string(kMondayMorning / 1000 + 86'400) + ")");
        db.exec("INSERT INTO ai_watchlist_snapshots (user_id, updated_ms, user_added_stock) VALUES ('u1', " +
                std::to_string(kMondayMorning) + ", 1)");
        db.exec("INSERT INTO ai_watchlist_codes (user_id, code, position) VALUES ('u1', 'sz300750', 0)");
    }

    // The data directory is unchanged, so this start finds the seeded rows, and its clock stands
    // at the same instant as the first.
    auto embedded = app::EmbeddedBackend::start_unless_configured([] { return kMondayMorning; });
    ASSERT_NE(embedded, nullptr);
    // The market core comes up a moment after the backend (the first briefing tick is then already waiting).
    std::this_thread::sleep_for(500ms);
    // Guards the set of asked codes, which the quote callback fills away from the test's own
    // thread.
    std::mutex mu;
    std::set<std::string> asked;
    boost::asio::thread_pool pool(1);
    embedded->use_quotes(
        [&](std::vector<std::string> codes)
            -> boost::asio::awaitable<std::expected<std::vector<backend::anomaly::MoveQuote>, std::string>> {
            std::vector<backend::anomaly::MoveQuote> out;
            {
                // The lock covers the loop alone and is released before co_return.
                std::lock_guard lock(mu);
                for (const auto& c : codes) {
                    asked.insert(c);
                    // sz300750 up 12% (past ChiNext's move threshold, short of its limit); the rest flat
                    out.push_back({c, c == "sz300750" ? "宁德时代" : c, c == "sz300750" ? 224.0 : 100.0, 200.0});
                }
            }
            co_return out;
        },
        pool.get_executor());

    Sqlite db(app::embedded_database_path());
    long long briefings = 0, notices = 0;
    // Polls for at most 100 rounds of 100 ms, about 10 s, and leaves early once neither count is
    // 0. A failed query's -1 also ends the wait and then fails the checks below.
    for (int i = 0; i < 100 && (briefings == 0 || notices == 0); ++i) {
        std::this_thread::sleep_for(100ms);
        briefings =
            db.count("SELECT COUNT(*) FROM ai_briefings WHERE user_id = 'u1' AND day = '2026-12-14' AND slot = 'am'");
        notices = db.count("SELECT COUNT(*) FROM anomaly_notices WHERE user_id = 'u1' AND code = 'sz300750'");
    }
    // The callback refers to locals of this test. Stopping the backend and then joining the pool
    // ends its use of them before they are read and destroyed.
    embedded->stop();
    pool.join();
    EXPECT_EQ(briefings, 1);
    EXPECT_EQ(notices, 1);
    std::lock_guard lock(mu);
    EXPECT_TRUE(asked.contains("sz300750"));
    // The set keeps distinct codes and the watchlist holds one, so a size above 1 means that codes
    // from elsewhere were asked for.
    EXPECT_GT(asked.size(), 1u) << "the indices are quoted too";
}

// One keyring and one store serve the whole table. Each row sets or clears the variables and the
// stored secret explicitly, so nothing carries over from the row before.
TEST(EmbeddedModelKey, FromTheEnvironmentElseFromTheSecretStoreWhenAModelIsConfigured) {
    struct Case {
        const char* what;
        bool model;
        const char* env_key;    // nullptr: not set
        const char* store_key;  // nullptr: nothing stored
        std::string expected;
    };
    const Case cases[] = {
        {"the environment wins", true, "env-key", "store-key", "env-key"},
        {"an empty variable is a choice too", true, "", "store-key", ""},
        {"the store when the variable is not set", true, nullptr, "store-key", "store-key"},
        {"nothing anywhere", true, nullptr, nullptr, ""},
        {"no model: the store is left alone", false, nullptr, "store-key", ""},
    };
    // The environment changes and the private session are made inside this call. A failed ASSERT
    // in the lambda leaves the lambda, not the outer test body.
    tw::test::in_fresh_process([&] {
        tw::test::PrivateSession session;
        ASSERT_TRUE(session.running());
        ASSERT_TRUE(session.start_keyring("tidewell-test-password"));
        const fs::path data = fs::temp_directory_path() / ("tw-model-key-" + std::to_string(::getpid()));
        fs::create_directories(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        const shell::plugins::SecretStore store{std::string(config::app_identifier())};
        for (const auto& c : cases) {
            if (c.model) {
                ::setenv("TIDEWELL_MODEL_URL", "http://127.0.0.1:9/v1", 1);
                ::setenv("TIDEWELL_MODEL", "fake-model", 1);
            } else {
                ::unsetenv("TIDEWELL_MODEL_URL");
                ::unsetenv("TIDEWELL_MODEL");
            }
            // The test is on the pointer, not the text: an empty string is still exported as a set
            // but empty variable, while nullptr removes it.
            if (c.env_key)
                ::setenv("TIDEWELL_MODEL_KEY", c.env_key, 1);
            else
                ::unsetenv("TIDEWELL_MODEL_KEY");
            // The one row that removes the secret follows three that stored it, so there is
            // something to remove.
            ASSERT_TRUE(c.store_key ? store.set(app::kModelKeySecret, c.store_key)
                                    : store.remove(app::kModelKeySecret));
            EXPECT_EQ(app::embedded_model_settings().key, c.expected) << c.what;
        }
        fs::remove_all(data);
    });
}

}  // namespace
}  // namespace tw::test
