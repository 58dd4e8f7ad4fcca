// Reads on PostgreSQL on the caller's own event loop: answers and refusals, more callers than connections, a read
// cancelled while the server works on it, a connection the server ended, and sockets kept registered with a bound
// loop that is then unbound and destroyed.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/pg_reads.hpp"
#include "postgres_cluster.hpp"

namespace tw::test {
namespace {

namespace asio = boost::asio;
using backend::store::Database;
using backend::store::PgRows;
using backend::store::PgStatement;
using backend::store::StoreError;
using backend::store::StoreErrorKind;

constexpr PgStatement kEcho{"echo", "SELECT CAST($1 AS BIGINT) * 2, $2::text, NULL::text"};
constexpr PgStatement kDivide{"divide", "SELECT 1 / CAST($1 AS INT)"};
constexpr PgStatement kSleep{"sleep", "SELECT pg_sleep(CAST($1 AS FLOAT8))"};
constexpr PgStatement kBackend{"backend", "SELECT pg_backend_pid()"};

class PgReadsTest : public testing::Test {
protected:
    void SetUp() override {
        auto* cluster = PostgresCluster::shared();
        if (cluster == nullptr) GTEST_SKIP() << "PostgreSQL is not available: " << PostgresCluster::failure();
        backend::store::DatabaseOptions options;
        options.read_connections = 2;
        auto db = Database::open(cluster->fresh_database(), options);
        ASSERT_TRUE(db.has_value()) << db.error();
        db_ = std::move(*db);
    }

    backend::store::PgReads& reads() { return db_->postgres_reads(); }

    // One read on a loop of its own.
    std::expected<PgRows, StoreError> read(const PgStatement& st, std::vector<std::string> params) {
        asio::io_context io;
        auto done = asio::co_spawn(io, query(st, std::move(params)), asio::use_future);
        io.run();
        return done.get();
    }

    asio::awaitable<std::expected<PgRows, StoreError>> query(const PgStatement& st, std::vector<std::string> params) {
        std::vector<std::string_view> views(params.begin(), params.end());
        co_return co_await reads().query(st, views);
    }

    std::unique_ptr<Database> db_;
};

TEST_F(PgReadsTest, AnswersAndRefusalsKeepTheConnection) {
    auto rows = read(kEcho, {"21", "文字 'quoted'"});
    ASSERT_TRUE(rows.has_value()) << rows.error().message;
    ASSERT_EQ(rows->rows(), 1);
    EXPECT_EQ(rows->integer(0, 0), 42);
    EXPECT_EQ(rows->text(0, 1), "文字 'quoted'");
    EXPECT_FALSE(rows->is_null(0, 1));
    EXPECT_TRUE(rows->is_null(0, 2));
    EXPECT_THROW(rows->integer(0, 1), backend::store::StoreFailure);

    const auto pid = read(kBackend, {});
    ASSERT_TRUE(pid.has_value());
    // Refused by the server: its error, and the connection stays for the next read.
    auto refused = read(kDivide, {"0"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, StoreErrorKind::Internal);
    EXPECT_NE(refused.error().message.find("division by zero"), std::string::npos) << refused.error().message;
    auto bad_value = read(kEcho, {"not a number", "x"});
    ASSERT_FALSE(bad_value.has_value());
    auto again = read(kDivide, {"4"});
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->integer(0, 0), 0);
    const auto same = read(kBackend, {});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->integer(0, 0), pid->integer(0, 0));
    EXPECT_EQ(reads().open_connections(), 1u);
}

// Sixteen reads at once on four threads share the two connections, each with its own answer.
TEST_F(PgReadsTest, MoreReadersThanConnectionsWaitTheirTurn) {
    asio::io_context io;
    std::vector<std::future<std::expected<PgRows, StoreError>>> answers;
    for (int i = 0; i < 16; ++i)
        answers.push_back(
            asio::co_spawn(io, query(kEcho, {std::to_string(i), "r" + std::to_string(i)}), asio::use_future));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 16; ++i) {
        auto rows = answers[static_cast<std::size_t>(i)].get();
        ASSERT_TRUE(rows.has_value()) << i << ": " << rows.error().message;
        EXPECT_EQ(rows->integer(0, 0), 2 * i);
        EXPECT_EQ(rows->text(0, 1), "r" + std::to_string(i));
    }
    EXPECT_EQ(reads().open_connections(), 2u);
}

// A read cancelled while the server still works on it ends at once; its connection is closed, not handed to the
// next caller with the old statement's answer still to come.
TEST_F(PgReadsTest, ACancelledReadClosesItsConnection) {
    const auto before = read(kBackend, {});
    ASSERT_TRUE(before.has_value());
    asio::io_context io;
    asio::cancellation_signal cancel;
    auto slow = asio::co_spawn(io, query(kSleep, {"5"}), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    asio::steady_timer timer(io, std::chrono::milliseconds(150));
    timer.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
    const auto start = std::chrono::steady_clock::now();
    io.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(slow.get().has_value());
    EXPECT_EQ(reads().open_connections(), 0u);
    const auto after = read(kBackend, {});
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_NE(after->integer(0, 0), before->integer(0, 0));
    auto echo = read(kEcho, {"5", "after"});
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->text(0, 1), "after");
}

// The server ends the connection between reads: the next read finds it gone before sending anything and runs on
// a new one. Ended while a read runs: that read says the database is unavailable (it is not sent again), and the
// next opens a new connection.
TEST_F(PgReadsTest, AConnectionTheServerEndedIsReplaced) {
    auto end = [this](long long pid) {
        auto work = [pid](backend::store::Sql& sql) {
            sql.session << "SELECT pg_terminate_backend(" + std::to_string(pid) + ")";
        };
        ASSERT_TRUE(db_->run_now(work).has_value());
        auto gone = [pid](backend::store::Sql& sql) {
            long long n = 0;
            sql.session << "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid), soci::into(n);
            return n == 0;
        };
        for (int i = 0; i < 500 && !db_->run_now(gone).value_or(false); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const auto pid = read(kBackend, {});
    ASSERT_TRUE(pid.has_value());
    end(pid->integer(0, 0));
    auto next = read(kBackend, {});
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_NE(next->integer(0, 0), pid->integer(0, 0));
    EXPECT_EQ(reads().open_connections(), 1u);

    asio::io_context io;
    auto slow = asio::co_spawn(io, query(kSleep, {"5"}), asio::use_future);
    std::thread runner([&io] { io.run(); });
    // Ended once the server runs the statement on the connection.
    auto running = [p = next->integer(0, 0)](backend::store::Sql& sql) {
        long long n = 0;
        sql.session << "SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " + std::to_string(p),
            soci::into(n);
        return n == 1;
    };
    for (int i = 0; i < 500 && !db_->run_now(running).value_or(false); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    end(next->integer(0, 0));
    runner.join();
    auto lost = slow.get();
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().kind, StoreErrorKind::Unavailable) << lost.error().message;
    EXPECT_EQ(reads().open_connections(), 0u);
    auto after = read(kBackend, {});
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_NE(after->integer(0, 0), next->integer(0, 0));
}

// Reads on a bound loop keep their socket registered with it; once unbound and gone, reads on another loop go on
// with the same connections (under the sanitizers, a socket left registered with the destroyed loop shows).
TEST_F(PgReadsTest, SocketsLeaveABoundLoopBeforeItGoes) {
    {
        asio::io_context server;
        reads().bind_loop(server);
        std::vector<std::future<std::expected<PgRows, StoreError>>> answers;
        for (int i = 0; i < 6; ++i)
            answers.push_back(asio::co_spawn(server, query(kEcho, {std::to_string(i), "bound"}), asio::use_future));
        std::thread t([&] { server.run(); });
        server.run();
        t.join();
        for (auto& a : answers) ASSERT_TRUE(a.get().has_value());
        // One more read left in flight when the loop stops: given back as the loop is destroyed.
        server.restart();
        auto late = asio::co_spawn(server, query(kSleep, {"0.2"}), asio::use_future);
        server.run_one();
        reads().unbind_loop();
    }
    EXPECT_LE(reads().open_connections(), 2u);
    for (int i = 0; i < 3; ++i) {
        auto rows = read(kEcho, {"1", "elsewhere"});
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        EXPECT_EQ(rows->text(0, 1), "elsewhere");
    }
}

}  // namespace
}  // namespace tw::test
