#include "backend/store/database.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include <poll.h>
#include <sys/stat.h>

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

namespace tw::backend::store {

namespace {

// Serialises migrations of several server processes on one PostgreSQL database (an arbitrary fixed key).
constexpr long long kMigrationLockKey = 0x7469646577656c6c;  // "tidewell"

// Writes of one transaction at most on SQLite.
constexpr std::size_t kMaxBatch = 64;

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadonly = 8;
constexpr int kSqliteIoerr = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantopen = 14;
constexpr int kSqliteConstraint = 19;

// The queued writer's own statements, kept prepared on each session it writes on.
struct WriterStatements {
    soci::statement begin, savepoint, release, undo, commit;
    explicit WriterStatements(soci::session& session)
        : begin((session.prepare << "BEGIN IMMEDIATE")),
          savepoint((session.prepare << "SAVEPOINT queued_write")),
          release((session.prepare << "RELEASE queued_write")),
          undo((session.prepare << "ROLLBACK TO queued_write")),
          commit((session.prepare << "COMMIT")) {}
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

StoreError from_sqlite(int code, std::string message) {
    switch (code & 0xff) {
        case kSqliteBusy:
        case kSqliteLocked:
            return {StoreErrorKind::Busy, std::move(message)};
        case kSqliteFull:
            return {StoreErrorKind::Full, std::move(message)};
        case kSqliteIoerr:
        case kSqliteReadonly:
        case kSqliteCantopen:
            return {StoreErrorKind::Unavailable, std::move(message)};
        case kSqliteConstraint:
            return {StoreErrorKind::Constraint, std::move(message)};
        default:
            break;
    }
    if (contains(message, "database is locked")) return {StoreErrorKind::Busy, std::move(message)};
    if (contains(message, "disk is full") || contains(message, "disk I/O error"))
        return {StoreErrorKind::Full, std::move(message)};
    return {StoreErrorKind::Internal, std::move(message)};
}

StoreError from_postgres(const std::string& state, soci::soci_error::error_category category, std::string message) {
    if (state.starts_with("53")) return {StoreErrorKind::Full, std::move(message)};  // insufficient resources
    if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014")
        return {StoreErrorKind::Busy, std::move(message)};
    if (state.starts_with("08") || state.starts_with("57P") || category == soci::soci_error::connection_error)
        return {StoreErrorKind::Unavailable, std::move(message)};
    if (state.starts_with("23") || category == soci::soci_error::constraint_violation)
        return {StoreErrorKind::Constraint, std::move(message)};
    return {StoreErrorKind::Internal, std::move(message)};
}

std::string sqlite_connect_string(const std::string& path, const DatabaseOptions& options) {
    // SOCI reads a value with blanks when it is quoted.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"')
            quoted += "\\\"";
        else
            quoted += c;
    }
    quoted += '"';
    const auto seconds = std::max<long long>(1, (options.busy_timeout.count() + 999) / 1000);
    return "db=" + quoted + " timeout=" + std::to_string(seconds);
}

// libpq's keyword form of a "postgresql://user:password@host:port/dbname?key=value" address (SOCI takes only
// that form).
std::expected<std::string, std::string> postgres_connect_string(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::unexpected(std::string("postgresql: the database address cannot be read"));
    auto quote = [](std::string_view v) {
        std::string out = "'";
        for (char c : v) {
            if (c == '\\' || c == '\'') out += '\\';
            out += c;
        }
        return out + "'";
    };
    std::string out;
    auto add = [&](std::string_view key, std::string_view value) {
        if (value.empty()) return;
        if (!out.empty()) out += ' ';
        out += std::string(key) + "=" + quote(value);
    };
    add("host", parsed->host());
    add("port", parsed->port());
    add("user", parsed->user());
    add("password", parsed->password());
    std::string path = parsed->path();
    if (path.starts_with("/")) path.erase(0, 1);
    add("dbname", path);
    for (auto param : parsed->params()) add(param.key, param.value);
    return out;
}

}  // namespace

StoreError postgres_error(std::string_view sqlstate, bool connection_lost, std::string message) {
    return from_postgres(std::string(sqlstate),
                         connection_lost ? soci::soci_error::connection_error : soci::soci_error::unknown,
                         std::move(message));
}

std::string_view engine_name(Engine engine) { return engine == Engine::Sqlite ? "sqlite" : "postgresql"; }

StoreError classify(std::exception_ptr e, Engine engine) {
    try {
        std::rethrow_exception(e);
    } catch (const StoreFailure& f) {
        return f.error;
    } catch (const soci::sqlite3_soci_error& err) {
        return from_sqlite(err.result(), err.get_error_message());
    } catch (const soci::postgresql_soci_error& err) {
        return from_postgres(err.sqlstate(), err.get_error_category(), err.get_error_message());
    } catch (const soci::soci_error& err) {
        std::string message = err.get_error_message();
        if (engine == Engine::Sqlite) return from_sqlite(0, std::move(message));
        return from_postgres("", err.get_error_category(), std::move(message));
    } catch (const std::bad_alloc&) {
        return {StoreErrorKind::Full, "out of memory"};
    } catch (const std::exception& err) {
        return {StoreErrorKind::Internal, err.what()};
    } catch (...) {
        return {StoreErrorKind::Internal, "unknown failure"};
    }
}

bool idle_connection_usable(void* c) {
    auto* conn = static_cast<PGconn*>(c);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) return false;
    // Nothing is due on an idle connection: bytes waiting (or the stream's end) are the server's farewell.
    pollfd ready{PQsocket(conn), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
}

Database::SessionPool::SessionPool(std::size_t size, bool read_only)
    : sessions(std::make_unique<soci::connection_pool>(size)), revivals(size), read_only(read_only) {
    for (std::size_t i = 0; i < size; ++i) prepared.push_back(std::make_unique<Prepared>());
}

Database::Database(Engine engine, DatabaseOptions options)
    : engine_(engine),
      options_(options),
      writers_(options.sessions, false),
      pg_readers_(engine == Engine::Postgres ? std::make_unique<SessionPool>(options.read_connections, true) : nullptr),
      pool_(options.sessions + (engine == Engine::Postgres ? options.read_connections : 0)) {}

Database::Lease::Lease(Database& db, SessionPool& from, std::size_t leased)
    : pool(*from.sessions), position(leased), sql{pool.at(position), db.engine_, *from.prepared[position]} {
    try {
        if (db.engine_ == Engine::Postgres)
            db.revive(from, position);
        else
            db.check_file();
    } catch (...) {
        pool.give_back(position);
        throw;
    }
}

void Database::check_file() const {
    struct stat now {};
    if (::stat(path_.c_str(), &now) == 0 && now.st_dev == file_device_ && now.st_ino == file_inode_) return;
    throw StoreFailure({StoreErrorKind::Unavailable, "the database file " + path_ + " was deleted or replaced"});
}

void Database::revive(SessionPool& from, std::size_t position) {
    soci::session& session = from.sessions->at(position);
    auto* backend = static_cast<soci::postgresql_session_backend*>(session.get_backend());
    if (backend != nullptr && idle_connection_usable(backend->conn_)) return;
    Revival& revival = from.revivals[position];
    const auto now = std::chrono::steady_clock::now();
    if (now < revival.not_before)
        throw StoreFailure({StoreErrorKind::Unavailable, "the database connection is lost: " + revival.failure});
    // The kept statements belong to the old connection (and name statements the new one lacks): gone first.
    from.prepared[position]->clear();
    try {
        if (backend != nullptr) session.close();
        open_session(session, false, from.read_only);
        revival = Revival{};
    } catch (...) {
        // Any failure to connect is the database being away, whatever the driver calls it.
        revival.failure = classify(std::current_exception(), engine_).message;
        revival.delay = next_reconnect_delay(revival.delay);
        revival.not_before = now + revival.delay;
        throw StoreFailure({StoreErrorKind::Unavailable, "cannot connect to the database: " + revival.failure});
    }
}

Database::Lease::~Lease() { pool.give_back(position); }

namespace {

// BEGIN and COMMIT of a SQLite read, kept prepared like any statement: one snapshot for all of the read's
// statements, and the file's read lock taken once instead of per statement.
struct ReadTransaction {
    soci::statement begin, commit;
    explicit ReadTransaction(soci::session& session)
        : begin((session.prepare << "BEGIN")), commit((session.prepare << "COMMIT")) {}
};

}  // namespace

Database::ReaderLease::ReaderLease(Database& db)
    : db(db),
      reader([&db] {
          {
              std::lock_guard lock(db.readers_mu_);
              if (!db.readers_.empty()) {
                  auto r = std::move(db.readers_.back());
                  db.readers_.pop_back();
                  return r;
              }
          }
          auto r = std::make_unique<Reader>();
          r->session.open(soci::sqlite3, db.connect_);
          r->session << "PRAGMA query_only=ON";
          r->session << "PRAGMA busy_timeout=" + std::to_string(db.options_.busy_timeout.count());
          return r;
      }()),
      sql{reader->session, db.engine_, reader->kept} {
    try {
        sql.kept.get<ReadTransaction>(sql.session).begin.execute(true);
    } catch (...) {
        give_back();
        throw;
    }
}

Database::ReaderLease::~ReaderLease() {
    // Nothing was written: ending the transaction cannot fail for a reason of the work's own; a reader whose
    // transaction does not end is dropped.
    try {
        sql.kept.get<ReadTransaction>(sql.session).commit.execute(true);
    } catch (...) {
        return;
    }
    give_back();
}

void Database::ReaderLease::give_back() {
    std::lock_guard lock(db.readers_mu_);
    db.readers_.push_back(std::move(reader));
}

void Sql::finish_statement(soci::statement& st) noexcept {
    // SQLite keeps a stepped statement's read transaction until it is reset; PostgreSQL has the whole result on
    // the client already.
    if (engine == Engine::Sqlite)
        sqlite_api::sqlite3_reset(static_cast<soci::sqlite3_statement_backend*>(st.get_backend())->stmt_);
}

Database::~Database() { close(); }

void Database::close() { pool_.join(); }

namespace {

// The library's process-wide settings, which take effect only before its first use. Each connection is used by one
// thread at a time (a pooled session or a reader is leased whole), so connections need no mutex of their own, and
// no figure of the library's memory statistics is read, so its allocations need not take their global lock; with
// both, each column read of a row and each allocation took a lock, a tenth of a server thread's time on a page of
// rows. Once the library is in use (the desktop program's storage upkeep may open it first) the defaults stay,
// which are also safe.
void configure_sqlite_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD) == SQLITE_OK)
            sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
}

}  // namespace

std::expected<std::unique_ptr<Database>, std::string> Database::open(const std::string& url, DatabaseOptions options) {
    if (options.sessions == 0) options.sessions = 1;
    if (options.read_connections == 0) options.read_connections = 1;
    if (url.starts_with("sqlite:")) configure_sqlite_once();
    Engine engine;
    std::string connect;
    if (url.starts_with("sqlite:")) {
        engine = Engine::Sqlite;
        const std::string path = url.substr(7);
        if (path.empty()) return std::unexpected("sqlite: the database path is empty");
        std::error_code ec;
        if (!options.create) {
            if (!std::filesystem::exists(path, ec)) return std::unexpected("sqlite: there is no database file " + path);
        } else {
            const auto parent = std::filesystem::path(path).parent_path();
            if (!parent.empty()) std::filesystem::create_directories(parent, ec);
            if (ec) return std::unexpected("sqlite: cannot create " + parent.string() + ": " + ec.message());
        }
        connect = sqlite_connect_string(path, options);
    } else if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        engine = Engine::Postgres;
        auto keywords = postgres_connect_string(url);
        if (!keywords) return std::unexpected(keywords.error());
        connect = *keywords;
    } else {
        return std::unexpected("unsupported database address (expected sqlite:PATH or postgresql://...)");
    }

    std::unique_ptr<Database> db(new Database(engine, options));
    db->connect_ = connect;
    if (engine == Engine::Sqlite) db->path_ = url.substr(7);
    try {
        for (std::size_t i = 0; i < options.sessions; ++i)
            db->open_session(db->writers_.sessions->at(i), i == 0, false);
        if (db->pg_readers_)
            for (std::size_t i = 0; i < options.read_connections; ++i)
                db->open_session(db->pg_readers_->sessions->at(i), false, true);
    } catch (...) {
        auto error = classify(std::current_exception(), engine);
        // The driver's text may quote the connection string; give the engine's words only for PostgreSQL.
        return std::unexpected(std::string(engine_name(engine)) + ": cannot open the database: " + error.message);
    }
    if (engine == Engine::Sqlite) {
        // SQLite opens a file it may not write for reading only, and every write would then fail.
        auto* first = static_cast<soci::sqlite3_session_backend*>(db->writers_.sessions->at(0).get_backend())->conn_;
        if (sqlite_api::sqlite3_db_readonly(first, "main") == 1)
            return std::unexpected("sqlite: the database file " + db->path_ + " cannot be written (read-only)");
        struct stat opened {};
        if (::stat(db->path_.c_str(), &opened) != 0)
            return std::unexpected("sqlite: the database file " + db->path_ + " is gone");
        db->file_device_ = opened.st_dev;
        db->file_inode_ = opened.st_ino;
    }
    return db;
}

void Database::open_session(soci::session& s, bool first, bool read_only) {
    if (engine_ == Engine::Sqlite) {
        s.open(soci::sqlite3, connect_);
        // WAL lets readers run beside the one writer; NORMAL syncing in WAL mode loses nothing when the
        // process dies (only a power cut can take the last commits).
        if (first) s << "PRAGMA journal_mode=WAL";
        s << "PRAGMA foreign_keys=ON";
        s << "PRAGMA synchronous=NORMAL";
        s << "PRAGMA busy_timeout=" + std::to_string(options_.busy_timeout.count());
    } else {
        s.open(soci::postgresql, connect_);
        s << "SET client_min_messages TO WARNING";
        // Kept statements are planned once: they are lookups by key whose best plan holds for every value,
        // and planning a statement again per run (the server's choice for a statement with a LIMIT
        // parameter) costs more than running it.
        s << "SET plan_cache_mode TO force_generic_plan";
        // A read session refuses to write: work handed to read that writes fails instead of writing.
        if (read_only) s << "SET default_transaction_read_only TO on";
    }
}

void Database::enqueue(std::unique_ptr<QueuedWrite> write) {
    {
        std::lock_guard lock(queue_mu_);
        queue_.push_back(std::move(write));
        if (writing_) return;
        writing_ = true;
    }
    boost::asio::post(pool_, [this] { write_queued(); });
}

void Database::write_queued() {
    for (;;) {
        std::vector<std::unique_ptr<QueuedWrite>> batch;
        {
            std::lock_guard lock(queue_mu_);
            if (queue_.empty()) {
                writing_ = false;
                return;
            }
            const std::size_t n = std::min(queue_.size(), kMaxBatch);
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        try {
            Lease lease(*this);
            write_batch(lease.sql, batch);
        } catch (...) {
            const StoreError error = classify(std::current_exception(), engine_);
            for (auto& w : batch) w->fail(error);
        }
        for (auto& w : batch) w->resume();
    }
}

void Database::write_batch(Sql& sql, std::vector<std::unique_ptr<QueuedWrite>>& batch) {
    auto* connection = static_cast<soci::sqlite3_session_backend*>(sql.session.get_backend())->conn_;
    auto& kept = sql.kept.get<WriterStatements>(sql.session);
    std::size_t next = 0;
    while (next < batch.size()) {
        // One transaction for the writes from `first` on; a write that ends the transaction itself (a full disk,
        // an I/O error) takes the writes before it in the same transaction with it, and the rest go on in a new one.
        const std::size_t first = next;
        try {
            kept.begin.execute(true);
        } catch (...) {
            const StoreError error = classify(std::current_exception(), engine_);
            for (std::size_t i = first; i < batch.size(); ++i) batch[i]->fail(error);
            return;
        }
        bool ended = false;
        for (; next < batch.size() && !ended; ++next) {
            sql.rollback = false;
            try {
                kept.savepoint.execute(true);
                batch[next]->run(sql);
                if (sql.rollback) kept.undo.execute(true);
                kept.release.execute(true);
            } catch (...) {
                const StoreError error = classify(std::current_exception(), engine_);
                batch[next]->fail(error);
                bool undone = false;
                if (sqlite_api::sqlite3_get_autocommit(connection) == 0) {
                    try {
                        kept.undo.execute(true);
                        kept.release.execute(true);
                        undone = true;
                    } catch (...) {
                    }
                }
                if (!undone) {
                    rollback(sql);
                    for (std::size_t i = first; i < next; ++i) batch[i]->fail(error);
                    ended = true;
                }
            }
        }
        if (ended) continue;
        try {
            // Nothing is acknowledged into a file that is no longer the database.
            check_file();
            kept.commit.execute(true);
        } catch (...) {
            const StoreError error = classify(std::current_exception(), engine_);
            rollback(sql);
            for (std::size_t i = first; i < next; ++i) batch[i]->fail(error);
        }
    }
}

void Database::begin(Sql& sql) {
    if (engine_ == Engine::Sqlite)
        sql.session << "BEGIN IMMEDIATE";
    else
        sql.session << "BEGIN";
}

void Database::commit(Sql& sql) { sql.session << "COMMIT"; }

void Database::rollback(Sql& sql) noexcept {
    try {
        sql.session << "ROLLBACK";
    } catch (...) {
        // A failed rollback leaves nothing to undo: the connection ended the transaction itself.
    }
}

std::expected<void, StoreError> Database::migrate(const std::vector<Migration>& migrations) {
    auto work = [&](Sql& sql) {
        begin(sql);
        try {
            if (engine_ == Engine::Postgres) sql.session << "SELECT pg_advisory_xact_lock(" << kMigrationLockKey << ")";
            sql.session << "CREATE TABLE IF NOT EXISTS schema_migrations ("
                           "id TEXT PRIMARY KEY, position BIGINT NOT NULL, applied_at BIGINT NOT NULL)";
            long long position = 0;
            sql.session << "SELECT COUNT(*) FROM schema_migrations", soci::into(position);
            for (const auto& m : migrations) {
                long long seen = 0;
                sql.session << "SELECT COUNT(*) FROM schema_migrations WHERE id = :id", soci::use(m.id),
                    soci::into(seen);
                if (seen > 0) continue;
                const auto& statements = engine_ == Engine::Postgres && !m.postgres.empty() ? m.postgres : m.statements;
                for (const auto& statement : statements) sql.session << statement;
                const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                ++position;
                sql.session << "INSERT INTO schema_migrations (id, position, applied_at) VALUES (:id, :pos, :at)",
                    soci::use(m.id), soci::use(position), soci::use(now);
            }
            commit(sql);
        } catch (...) {
            rollback(sql);
            throw;
        }
    };
    return run_now(work);
}

}  // namespace tw::backend::store
