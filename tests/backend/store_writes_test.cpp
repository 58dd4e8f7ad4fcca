// Concurrent transactions on one database: each caller gets its own outcome whether the writes queued beside it
// commit, roll back, break a key or throw, and what it was answered is what the database holds; reads beside them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "backend_harness.hpp"

namespace tw::test {
namespace {

namespace asio = boost::asio;
using backend::store::Sql;
using backend::store::StoreErrorKind;

class StoreWrites : public BackendTest {};

// The test picks a fate as i % 4, so the values must stay numbered 0 to 3 without gaps.
enum class Fate { Commit, Rollback, Throw, DuplicateKey };

// Two rows of its own; then it commits, rolls back, breaks the key of row 0 between them or throws.
asio::awaitable<std::expected<int, backend::store::StoreError>> write(backend::store::Database& db, int i, Fate f) {
    co_return co_await db.write([i, f](Sql& sql) {
        // The twin ids start at 100001, clear of the ids 1 to 240, so the only key that can clash
        // is row 0.
        const long long id = i, twin = 100000 + i;
        sql.session << "INSERT INTO store_probe (id, note) VALUES (:i, 'first')", soci::use(id);
        // Row 0 is there from the setup, so this insert fails after the first row went in; that
        // first row must vanish with the transaction.
        if (f == Fate::DuplicateKey) sql.session << "INSERT INTO store_probe (id, note) VALUES (0, 'again')";
        sql.session << "INSERT INTO store_probe (id, note) VALUES (:i, 'second')", soci::use(twin);
        // A rollback asked for this way is not an error: the caller still gets i back, but neither
        // row is kept.
        if (f == Fate::Rollback) sql.rollback = true;
        if (f == Fate::Throw) throw std::runtime_error("refused");
        return i;
    });
}

asio::awaitable<std::expected<int, backend::store::StoreError>> counted_write(std::atomic<int>& asked,
                                                                              backend::store::Database& db, int i,
                                                                              Fate f) {
    // Counted before the write is awaited, since the holder waits for this count while it keeps
    // the writer busy; counting afterwards could leave both waiting for each other.
    ++asked;
    co_return co_await write(db, i, f);
}

TEST_P(StoreWrites, ConcurrentTransactionsKeepTheirOwnOutcomes) {
    auto& db = backend().database();
    auto setup = [](Sql& sql) {
        sql.session << "CREATE TABLE store_probe (id BIGINT PRIMARY KEY, note TEXT NOT NULL)";
        sql.session << "INSERT INTO store_probe (id, note) VALUES (0, 'taken')";
    };
    ASSERT_TRUE(db.run_now(setup).has_value());
    constexpr int kWrites = 240;
    // 240 writes give each fate 60 times, interleaved, so neighbours in the queue end differently.
    auto fate = [](int i) { return static_cast<Fate>(i % 4); };
    asio::thread_pool callers(4);
    // A first write holds the writer until every other caller has asked, so that on SQLite the rest are queued
    // together and share transactions (each of its savepoints failing or rolling back beside the others).
    std::atomic<int> asked{0};
    // The coroutine reaches its captures through this closure, so hold must stay a named local
    // that outlives it; a temporary lambda would be gone while the coroutine still ran.
    auto hold = [&]() -> asio::awaitable<std::expected<void, backend::store::StoreError>> {
        co_return co_await db.write([&](Sql&) {
            while (asked.load() < kWrites) std::this_thread::yield();
            // The count shows that the callers have started, not that their writes are queued; the
            // pause gives the last ones time to get there.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    };
    auto held = asio::co_spawn(callers, hold(), asio::use_future);
    std::vector<std::future<std::expected<int, backend::store::StoreError>>> answers;
    for (int i = 1; i <= kWrites; ++i) {
        answers.push_back(asio::co_spawn(callers, counted_write(asked, db, i, fate(i)), asio::use_future));
    }
    ASSERT_TRUE(held.get().has_value());
    // Starts with the setup's row 0. The 60 commits add two ids each, so 121 rows are expected in
    // the end.
    std::set<long long> expected{0};
    for (int i = 1; i <= kWrites; ++i) {
        auto answer = answers[static_cast<std::size_t>(i - 1)].get();
        switch (fate(i)) {
            case Fate::Commit:
                // Commit and Rollback answer alike and differ only in what is stored: i = 4 adds 4
                // and 100004, while i = 1 answers 1 and adds nothing.
                expected.insert({i, 100000 + i});
                [[fallthrough]];
            case Fate::Rollback:
                ASSERT_TRUE(answer.has_value()) << i << ": " << answer.error().message;
                EXPECT_EQ(*answer, i);
                break;
            case Fate::Throw:
                ASSERT_FALSE(answer.has_value()) << i;
                // An exception thrown by the work itself is reported as Internal, apart from the
                // Constraint kind of a broken key, so callers can tell the two.
                EXPECT_EQ(answer.error().kind, StoreErrorKind::Internal);
                break;
            case Fate::DuplicateKey:
                ASSERT_FALSE(answer.has_value()) << i;
                EXPECT_EQ(answer.error().kind, StoreErrorKind::Constraint) << answer.error().message;
                break;
        }
    }
    callers.join();
    auto read = [](Sql& sql) {
        std::set<long long> ids;
        soci::rowset<long long> rows = (sql.session.prepare << "SELECT id FROM store_probe");
        for (long long id : rows) ids.insert(id);
        return ids;
    };
    auto stored = db.run_now(read);
    ASSERT_TRUE(stored.has_value());
    // Comparing whole sets catches both a lost commit and a first row left behind by a transaction
    // that failed or rolled back.
    EXPECT_EQ(*stored, expected);
}

// Reads beside the writer: each read after an answered write sees it, reads from several threads at once all
// succeed and never go back, and a read cannot write, on either engine (its connection refuses writes).
TEST_P(StoreWrites, ReadsSeeEveryAnsweredWriteAndCannotWrite) {
    auto& db = backend().database();
    // The table starts empty here, without a row 0, so that after write i the count is exactly i.
    auto setup = [](Sql& sql) {
        sql.session << "CREATE TABLE store_probe (id BIGINT PRIMARY KEY, note TEXT NOT NULL)";
    };
    ASSERT_TRUE(db.run_now(setup).has_value());
    auto count = [](Sql& sql) {
        long long n = 0;
        sql.session << "SELECT COUNT(*) FROM store_probe", soci::into(n);
        return n;
    };
    constexpr int kWrites = 60;
    std::atomic<bool> done{false};
    std::atomic<int> failed{0}, went_back{0};
    asio::thread_pool callers(4);
    auto writer = [&]() -> asio::awaitable<int> {
        int mismatched = 0;
        for (long long i = 1; i <= kWrites; ++i) {
            auto wrote = co_await db.write(
                [i](Sql& sql) { sql.session << "INSERT INTO store_probe (id, note) VALUES (:i, 'x')", soci::use(i); });
            // Failures are counted rather than ending the loop, so done is still set and the
            // readers can stop.
            if (!wrote) ++mismatched;
            auto seen = co_await db.read(count);
            // There is only one writer, so a count other than i means the read missed an answered
            // write.
            if (!seen || *seen != i) ++mismatched;
        }
        done = true;
        co_return mismatched;
    };
    auto reader = [&]() -> asio::awaitable<void> {
        // Each reader keeps its own last count; rows are only added while it runs, so a smaller
        // count means it was shown an older state.
        long long last = 0;
        while (!done) {
            auto seen = co_await db.read(count);
            if (!seen)
                ++failed;
            else if (*seen < last)
                ++went_back;
            else
                last = *seen;
        }
    };
    std::vector<std::future<void>> readers;
    // Three readers and the writer match the pool's four threads.
    for (int r = 0; r < 3; ++r) readers.push_back(asio::co_spawn(callers, reader(), asio::use_future));
    EXPECT_EQ(asio::co_spawn(callers, writer(), asio::use_future).get(), 0);
    for (auto& r : readers) r.get();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(went_back.load(), 0);
    const std::vector<std::string> sneaks{"INSERT INTO store_probe (id, note) VALUES (0, 'read')",
                                          "UPDATE store_probe SET note = 'read'", "DELETE FROM store_probe"};
    for (const auto& statement : sneaks) {
        auto sneak = [&statement](Sql& sql) { sql.session << statement; };
        // Waiting for the answer inside the loop keeps statement and sneak alive for as long as
        // the read uses them.
        auto wrote = asio::co_spawn(callers, db.read(sneak), asio::use_future).get();
        EXPECT_FALSE(wrote.has_value()) << statement;
    }
    auto notes = [](Sql& sql) {
        long long n = 0;
        sql.session << "SELECT COUNT(*) FROM store_probe WHERE note = 'x'", soci::into(n);
        return n;
    };
    // An UPDATE or DELETE that took effect would lower this count of 'x' rows; a failed count
    // becomes -1 and cannot match.
    EXPECT_EQ(db.run_now(notes).value_or(-1), kWrites);
    callers.join();
}

// A read runs on its caller's thread; with every read session of the pool taken, a further read waits for one and
// is answered once they are given back.
TEST_P(StoreWrites, ReadsRunOnTheirCallerAndWaitWhenEverySessionIsTaken) {
    auto& db = backend().database();
    // The test relies on the harness opening the database with this default number of read
    // sessions; with more, the extra read would not have to wait.
    const std::size_t sessions = backend::store::DatabaseOptions{}.read_connections;
    // Each held read spins on its thread, so two threads are left over and the further read lacks
    // a session, not a thread.
    asio::thread_pool callers(sessions + 2);
    std::atomic<std::size_t> holding{0};
    std::atomic<bool> release{false};
    auto one = [](Sql& sql) {
        long long v = 0;
        sql.session << "SELECT 1", soci::into(v);
        return v;
    };
    auto read = [&](bool hold) -> asio::awaitable<std::pair<bool, long long>> {
        // Taken before the co_await, because the coroutine may resume on another thread
        // afterwards.
        const auto caller = std::this_thread::get_id();
        auto r = co_await db.read([&, hold](Sql& sql) {
            if (hold) {
                // Raised from inside the work, when the session is already taken, so holding ==
                // sessions means none is idle.
                ++holding;
                while (!release) std::this_thread::yield();
            }
            return std::pair{std::this_thread::get_id() == caller, one(sql)};
        });
        // A failed read turns into {false, 0}, which the checks on the value below catch.
        co_return r.value_or(std::pair{false, 0LL});
    };
    const auto alone = asio::co_spawn(callers, read(false), asio::use_future).get();
    EXPECT_TRUE(alone.first) << "a read with a session idle ran on another thread";
    EXPECT_EQ(alone.second, 1);
    std::vector<std::future<std::pair<bool, long long>>> held;
    for (std::size_t i = 0; i < sessions; ++i) held.push_back(asio::co_spawn(callers, read(true), asio::use_future));
    while (holding < sessions) std::this_thread::yield();
    auto waiting = asio::co_spawn(callers, read(false), asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
    // The time limit makes a read that is never woken fail here instead of blocking in get().
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Only the value is checked: the rule about the caller's thread is tested above, with a
    // session idle.
    EXPECT_EQ(waiting.get().second, 1);
    for (auto& h : held) EXPECT_EQ(h.get().second, 1);
    callers.join();
}

// Each test runs once per engine, so the SQL in this file has to be valid on both.
INSTANTIATE_TEST_SUITE_P(Engines, StoreWrites, testing::Values(EngineKind::Sqlite, EngineKind::Postgres), engine_label);

}  // namespace
}  // namespace tw::test
