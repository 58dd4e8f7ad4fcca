#pragma once
// The backend's storage over SOCI, on SQLite (one file, WAL, foreign keys on) or PostgreSQL. Callers have two verbs:
// `read`, on connections that refuse writes, and `write`, always one transaction (on SQLite through one queued
// writer). Every statement is parameterised; races between requests or server processes are settled by the
// database (unique keys, conditional updates). What differs between the engines is settled here and in migrations.
// Statements are named queries (`Query`, each family's in its queries.hpp), run through Sql's rows, one, value and
// exec (store/sql.hpp), and kept prepared on each connection after their first run.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <soci/soci.h>

#include "backend/store/sql.hpp"

namespace tw::backend::store {

// The storage error of an exception thrown by a SOCI call (or any other).
StoreError classify(std::exception_ptr e, Engine engine);
// The storage error of a PostgreSQL failure: its SQLSTATE (may be empty), whether the connection is lost, its text.
StoreError postgres_error(std::string_view sqlstate, bool connection_lost, std::string message);

struct DatabaseOptions {
    std::size_t sessions = 4;                       // pooled writing connections, a database thread each
    std::size_t read_connections = 4;               // PostgreSQL: pooled read-only connections, a thread each
    std::chrono::milliseconds busy_timeout{5'000};  // SQLite: how long a locked file is waited for
    bool create = false;                            // SQLite: a missing file is made (else open fails)
};

// PostgreSQL: how long a lost connection waits before it is opened again after a failed attempt (doubling from the
// first to the last), so that a database that is down is not asked once per request.
inline constexpr std::chrono::milliseconds kReconnectFirstDelay{50};
inline constexpr std::chrono::milliseconds kReconnectLastDelay{1'000};

// The next wait after a failed attempt to connect.
inline std::chrono::milliseconds next_reconnect_delay(std::chrono::milliseconds delay) {
    return delay < kReconnectFirstDelay ? kReconnectFirstDelay : std::min(delay * 2, kReconnectLastDelay);
}

// PostgreSQL: whether an idle connection (libpq's PGconn) can take a statement. One the server ended shows as
// readable (its last message, then the end of the stream) before anything is sent on it.
bool idle_connection_usable(void* conn);

// One versioned schema step: its id (unique, "family/step") and its statements in order, the same for both engines
// unless `postgres` gives PostgreSQL its own.
struct Migration {
    std::string id;
    std::vector<std::string> statements;
    std::vector<std::string> postgres;  // empty: `statements` on both engines
};

class Database {
public:
    // "sqlite:PATH" or "postgresql://..." (a libpq URI). A missing SQLite file is created only when options.create
    // says so; a file that cannot be written is refused. Once open, the SQLite file is watched at its path: when
    // it is deleted or replaced there, work that may write fails as unavailable instead of going into a file that
    // is no longer the database.
    static std::expected<std::unique_ptr<Database>, std::string> open(const std::string& url,
                                                                      DatabaseOptions options = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Engine engine() const { return engine_; }

    // Applies every migration not applied yet, in order, in one transaction (serialised across processes); ids
    // already recorded are skipped.
    std::expected<void, StoreError> migrate(const std::vector<Migration>& migrations);

    // Read-only work(Sql&) on a connection that refuses writes, its value or the storage error of what it threw.
    // It runs at once on the calling thread: on SQLite with a read-only connection of its own (in WAL mode a reader
    // never waits for the writer) and one snapshot for all of its statements; on PostgreSQL with an idle pooled
    // session whose transactions are read-only, and on a database thread, waiting for one, when none is idle.
    template <class F, class R = std::invoke_result_t<F&, Sql&>>
    boost::asio::awaitable<std::expected<R, StoreError>> read(F work) {
        if (engine_ == Engine::Sqlite) co_return leased<ReaderLease, R>(work);
        std::size_t position = 0;
        if (pg_readers_->sessions->try_lease(position, 0)) co_return leased<PgReadLease, R>(work, position);
        co_return co_await on_pool<R>(&Database::read_session_work<R, F>, std::move(work));
    }

    // Work(Sql&) that may write, always in one transaction: committed when work returns (rolled back when it set
    // sql.rollback), rolled back when it throws. On SQLite the work of concurrent callers is queued for one writer,
    // which runs what is waiting in one transaction (BEGIN IMMEDIATE, so that two writers never deadlock), each
    // caller's work in a savepoint of its own, and answers every caller once that transaction is committed: the file
    // takes one writer at a time, and a commit per batch instead of per caller is what lets concurrent writes keep
    // up. On PostgreSQL it runs on a database thread between BEGIN and COMMIT.
    template <class F, class R = std::invoke_result_t<F&, Sql&>>
    boost::asio::awaitable<std::expected<R, StoreError>> write(F work) {
        if (engine_ == Engine::Sqlite) return queued_write<R>(std::move(work));
        return on_pool<R>(&Database::write_session_work<R, F>, std::move(work));
    }

    // One statement that may write, a transaction of its own: the rows it changed. On PostgreSQL it is one round
    // trip (a statement outside BEGIN commits by itself); on SQLite it joins the writer's queue as any work does.
    template <class... Args>
    boost::asio::awaitable<std::expected<long long, StoreError>> write(const Query& query, Args... args) {
        auto work = [&query, args = std::make_tuple(std::move(args)...)](Sql& sql) {
            return std::apply([&](const auto&... a) { return sql.exec(query, a...); }, args);
        };
        if (engine_ == Engine::Sqlite) return queued_write<long long>(std::move(work));
        return on_pool<long long>(&Database::statement_work<long long, decltype(work)>, std::move(work));
    }

    // Work on a pooled writing session on the calling thread, as it is (no transaction of its own): start-up,
    // commands and test fixtures.
    template <class F, class R = std::invoke_result_t<F&, Sql&>>
    std::expected<R, StoreError> run_now(F& work) {
        return leased<Lease, R>(work);
    }
    // The same in one transaction, as write has it (commands run outside a server).
    template <class F, class R = std::invoke_result_t<F&, Sql&>>
    std::expected<R, StoreError> write_now(F& work) {
        return write_session_work<R, F>(work);
    }

    // Stops the database threads once queued work is done.
    void close();

private:
    // PostgreSQL sessions of one use (writing, or read-only), each with its kept statements and its state of
    // reconnection; SQLite has only the writing pool.
    struct Revival {
        std::chrono::steady_clock::time_point not_before{};
        std::chrono::milliseconds delay{0};
        std::string failure;  // the last attempt's
    };
    struct SessionPool {
        SessionPool(std::size_t size, bool read_only);
        std::unique_ptr<soci::connection_pool> sessions;
        std::vector<std::unique_ptr<Prepared>> prepared;  // one per session, gone before the sessions
        std::vector<Revival> revivals;                    // one per session, kept by the thread that leases it
        bool read_only;
    };

    // A pooled session for one unit of work, given back when the work ends. On PostgreSQL a session whose connection
    // is lost is connected anew before the work runs (see revive).
    struct Lease {
        explicit Lease(Database& db) : Lease(db, db.writers_) {}
        Lease(Database& db, SessionPool& from) : Lease(db, from, from.sessions->lease()) {}
        // A session of the pool already leased at `position`.
        Lease(Database& db, SessionPool& from, std::size_t position);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        soci::connection_pool& pool;
        std::size_t position;
        Sql sql;
    };
    // A session of the PostgreSQL read pool.
    struct PgReadLease : Lease {
        explicit PgReadLease(Database& db) : Lease(db, *db.pg_readers_) {}
        PgReadLease(Database& db, std::size_t position) : Lease(db, *db.pg_readers_, position) {}
    };

    // A read-only SQLite connection of read, with its kept statements.
    struct Reader {
        soci::session session;
        Prepared kept;  // declared after the session: gone before it
    };
    // An idle reader (one opened when none is idle), given back when the work ends; its work runs in one read
    // transaction.
    struct ReaderLease {
        explicit ReaderLease(Database& db);
        ~ReaderLease();
        ReaderLease(const ReaderLease&) = delete;
        ReaderLease& operator=(const ReaderLease&) = delete;
        void give_back();
        Database& db;
        std::unique_ptr<Reader> reader;
        Sql sql;
    };

    // work(Sql&) on a session of lease type L (made of the database and `at`), with the storage error of what it
    // throws.
    template <class L, class R, class F, class... At>
    std::expected<R, StoreError> leased(F& work, const At&... at) {
        try {
            L lease(*this, at...);
            if constexpr (std::is_void_v<R>) {
                work(lease.sql);
                return {};
            } else {
                return work(lease.sql);
            }
        } catch (...) {
            return std::unexpected(classify(std::current_exception(), engine_));
        }
    }

    // PostgreSQL: the work of read and of write, on a database thread.
    template <class R, class F>
    std::expected<R, StoreError> read_session_work(F& work) {
        return leased<PgReadLease, R>(work);
    }
    template <class R, class F>
    std::expected<R, StoreError> write_session_work(F& work) {
        auto in_transaction = [this, &work](Sql& sql) -> R {
            begin(sql);
            try {
                if constexpr (std::is_void_v<R>) {
                    work(sql);
                    finish(sql);
                } else {
                    R value = work(sql);
                    finish(sql);
                    return value;
                }
            } catch (...) {
                rollback(sql);
                throw;
            }
        };
        return leased<Lease, R>(in_transaction);
    }

    // PostgreSQL: one statement's work outside a transaction, on a database thread.
    template <class R, class F>
    std::expected<R, StoreError> statement_work(F& work) {
        return leased<Lease, R>(work);
    }

    // Runs (this->*body)(work) on a database thread and resumes the caller with its value.
    template <class R, class F>
    boost::asio::awaitable<std::expected<R, StoreError>> on_pool(std::expected<R, StoreError> (Database::*body)(F&),
                                                                 F work) {
        using Result = std::expected<R, StoreError>;
        // A plain hand-off each way (no coroutine of its own on the database thread).
        return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
            [this, body](auto handler, F w) {
                auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
                boost::asio::post(
                    pool_, [this, body, h = std::move(handler), w = std::move(w), g = std::move(guard)]() mutable {
                        Result result = (this->*body)(w);
                        auto executor = g.get_executor();
                        boost::asio::post(executor, [h = std::move(h), r = std::move(result)]() mutable {
                            std::move(h)(std::move(r));
                        });
                        g.reset();
                    });
            },
            boost::asio::use_awaitable, std::move(work));
    }

    Database(Engine engine, DatabaseOptions options);
    // SQLite: throws StoreFailure (Unavailable) when the file opened is no longer the one at its path.
    void check_file() const;
    // Opens a pooled session on the database with the engine's settings; `first` for the first session of the file.
    void open_session(soci::session& session, bool first, bool read_only);
    // PostgreSQL: a pooled session whose connection is lost (the server ended it, or it failed in earlier work) is
    // opened again, its kept statements dropped; within the wait after a failed attempt it fails at once. Nothing is
    // run again: the work that met the loss has failed with it. Throws StoreFailure (Unavailable).
    void revive(SessionPool& from, std::size_t position);
    void begin(Sql& sql);
    void commit(Sql& sql);
    void rollback(Sql& sql) noexcept;
    void finish(Sql& sql) {
        if (sql.rollback)
            rollback(sql);
        else
            commit(sql);
    }

    // One caller's work waiting for the writer, with the caller to resume.
    struct QueuedWrite {
        virtual ~QueuedWrite() = default;
        virtual void run(Sql& sql) = 0;  // the work, keeping its value; throws what the work throws
        virtual void fail(StoreError error) = 0;
        virtual void resume() = 0;  // hands the value or the failure to the caller, on the caller's executor
    };

    template <class R, class F>
    boost::asio::awaitable<std::expected<R, StoreError>> queued_write(F work) {
        using Result = std::expected<R, StoreError>;
        return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
            [this](auto handler, F w) {
                using H = decltype(handler);
                struct Item final : QueuedWrite {
                    Item(H h, F w)
                        : handler(std::move(h)),
                          work(std::move(w)),
                          guard(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))) {}
                    H handler;
                    F work;
                    boost::asio::executor_work_guard<boost::asio::associated_executor_t<H>> guard;
                    Result result = std::unexpected(StoreError{StoreErrorKind::Internal, "not run"});
                    void run(Sql& sql) override {
                        if constexpr (std::is_void_v<R>) {
                            work(sql);
                            result = Result();
                        } else {
                            result = Result(work(sql));
                        }
                    }
                    void fail(StoreError error) override { result = std::unexpected(std::move(error)); }
                    void resume() override {
                        auto executor = guard.get_executor();
                        boost::asio::post(executor, [h = std::move(handler), r = std::move(result)]() mutable {
                            std::move(h)(std::move(r));
                        });
                        guard.reset();
                    }
                };
                enqueue(std::make_unique<Item>(std::move(handler), std::move(w)));
            },
            boost::asio::use_awaitable, std::move(work));
    }

    void enqueue(std::unique_ptr<QueuedWrite> write);
    // The writer, on a database thread: batches of what is queued until the queue is empty.
    void write_queued();
    void write_batch(Sql& sql, std::vector<std::unique_ptr<QueuedWrite>>& batch);

    Engine engine_;
    DatabaseOptions options_;
    std::string connect_;  // the driver's connection string
    std::string path_;     // SQLite: the file, and the device and inode it had when opened
    unsigned long long file_device_ = 0, file_inode_ = 0;
    std::mutex readers_mu_;
    std::vector<std::unique_ptr<Reader>> readers_;  // idle readers; guarded by readers_mu_
    std::mutex queue_mu_;
    std::vector<std::unique_ptr<QueuedWrite>> queue_;  // guarded by queue_mu_
    bool writing_ = false;                             // a writer is draining the queue; guarded by queue_mu_
    SessionPool writers_;
    std::unique_ptr<SessionPool> pg_readers_;  // PostgreSQL only
    boost::asio::thread_pool pool_;
};

}  // namespace tw::backend::store
