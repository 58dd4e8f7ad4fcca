#include "backend/store/pg_reads.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include <libpq-fe.h>

namespace tw::backend::store {

namespace asio = boost::asio;

struct PgReads::Connection {
    PGconn* conn = nullptr;
    std::vector<std::string_view> prepared;  // names of the statements prepared on it
    // The socket, while it stays registered with the bound loop between reads.
    std::optional<asio::posix::stream_descriptor> socket;
    asio::io_context* socket_loop = nullptr;

    ~Connection() {
        unregister();
        if (conn != nullptr) PQfinish(conn);
    }
    void unregister() {
        if (socket) socket->release();  // the socket is libpq's: not closed here
        socket.reset();
        socket_loop = nullptr;
    }
    bool has(std::string_view name) const {
        for (auto p : prepared)
            if (p == name) return true;
        return false;
    }
};

struct PgReads::Waiter {
    virtual ~Waiter() = default;
    // Resumes the waiter on its own executor with a connection, or with none: the place of one that was closed,
    // for the waiter to open anew.
    virtual void resume(std::unique_ptr<Connection> connection) = 0;
};

namespace {

// A text of libpq's without its closing line break.
std::string without_line_break(const char* text) {
    std::string out = text != nullptr ? text : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// libpq's text of the connection's last failure.
std::string connection_text(PGconn* conn) {
    std::string text = without_line_break(conn != nullptr ? PQerrorMessage(conn) : nullptr);
    return text.empty() ? std::string("the connection failed") : text;
}

[[noreturn]] void fail(PGconn* conn) {
    throw StoreFailure(postgres_error("", conn == nullptr || PQstatus(conn) == CONNECTION_BAD, connection_text(conn)));
}

// The connection's socket in the caller's event loop: registered for the span of one exchange and handed back
// unclosed (the socket is libpq's) before the connection is given back or closed, or one that stays registered.
// A wait for reading re-arms the socket's event, so a reply that came before the wait began is not missed.
class Socket {
public:
    Socket(const asio::any_io_executor& executor, PGconn* conn)
        : own_(std::in_place, executor, PQsocket(conn)), descriptor_(*own_) {}
    explicit Socket(asio::posix::stream_descriptor& registered) : descriptor_(registered) {}
    ~Socket() {
        if (own_) own_->release();
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    asio::awaitable<void> wait(asio::posix::descriptor_base::wait_type what) {
        co_await descriptor_.async_wait(what, asio::use_awaitable);
    }

private:
    std::optional<asio::posix::stream_descriptor> own_;
    asio::posix::stream_descriptor& descriptor_;
};

// Sends what libpq holds, then reads every result of the statement sent; gives the last, or throws the first
// failure once the exchange is over (the connection stays usable after a refused statement).
asio::awaitable<PgRows> exchange(PGconn* conn, Socket& socket) {
    for (;;) {
        const int queued = PQflush(conn);
        if (queued == 0) break;
        if (queued < 0) fail(conn);
        co_await socket.wait(asio::posix::descriptor_base::wait_write);
    }
    PgRows rows(nullptr);
    std::optional<StoreError> refused;
    for (;;) {
        while (PQisBusy(conn) != 0) {
            co_await socket.wait(asio::posix::descriptor_base::wait_read);
            if (PQconsumeInput(conn) == 0) fail(conn);
        }
        PGresult* result = PQgetResult(conn);
        if (result == nullptr) break;
        PgRows next(result);
        const auto status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            rows = std::move(next);
        } else if (!refused) {
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            refused = postgres_error(state != nullptr ? state : "", PQstatus(conn) == CONNECTION_BAD,
                                     without_line_break(PQresultErrorMessage(result)));
        }
    }
    if (refused) throw StoreFailure(std::move(*refused));
    if (PQstatus(conn) == CONNECTION_BAD) fail(conn);
    co_return rows;
}

}  // namespace

PgRows::PgRows(pg_result* result) : result_(result) {}

PgRows::~PgRows() {
    if (result_ != nullptr) PQclear(result_);
}

PgRows::PgRows(PgRows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

PgRows& PgRows::operator=(PgRows&& other) noexcept {
    if (this != &other) {
        if (result_ != nullptr) PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

int PgRows::rows() const { return result_ != nullptr ? PQntuples(result_) : 0; }

std::string_view PgRows::text(int row, int column) const {
    return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

bool PgRows::is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

long long PgRows::integer(int row, int column) const {
    const auto t = text(row, column);
    long long value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty())
        throw StoreFailure({StoreErrorKind::Internal, "a column read as an integer is not one"});
    return value;
}

PgReads::PgReads(std::string connect, std::size_t connections)
    : connect_(std::move(connect)), limit_(connections == 0 ? 1 : connections) {}

PgReads::~PgReads() = default;

std::size_t PgReads::open_connections() const {
    std::lock_guard lock(mu_);
    return open_;
}

void PgReads::bind_loop(asio::io_context& loop) {
    std::lock_guard lock(mu_);
    loop_ = &loop;
}

void PgReads::unbind_loop() {
    std::lock_guard lock(mu_);
    loop_ = nullptr;
    for (auto& c : idle_) c->unregister();
}

void PgReads::give_back(std::unique_ptr<Connection> connection) {
    std::unique_ptr<Waiter> next;
    {
        std::lock_guard lock(mu_);
        // A socket registered with a loop no longer bound is unregistered while that loop still stands.
        if (connection && connection->socket_loop != loop_) connection->unregister();
        if (!waiters_.empty()) {
            next = std::move(waiters_.front());
            waiters_.pop_front();
        } else if (connection) {
            idle_.push_back(std::move(connection));
            return;
        } else {
            --open_;
            return;
        }
    }
    next->resume(std::move(connection));
}

asio::awaitable<std::unique_ptr<PgReads::Connection>> PgReads::connect() {
    auto c = std::make_unique<Connection>();
    c->conn = PQconnectStart(connect_.c_str());
    if (c->conn == nullptr) throw StoreFailure({StoreErrorKind::Full, "out of memory"});
    if (PQstatus(c->conn) == CONNECTION_BAD) fail(c->conn);
    const auto executor = co_await asio::this_coro::executor;
    // The socket can change while a connection is made (one address tried after another): watched afresh per step.
    for (auto step = PGRES_POLLING_WRITING; step != PGRES_POLLING_OK; step = PQconnectPoll(c->conn)) {
        if (step == PGRES_POLLING_FAILED) fail(c->conn);
        Socket socket(executor, c->conn);
        co_await socket.wait(step == PGRES_POLLING_READING ? asio::posix::descriptor_base::wait_read
                                                           : asio::posix::descriptor_base::wait_write);
    }
    if (PQsetnonblocking(c->conn, 1) != 0) fail(c->conn);
    // The settings of the database threads' sessions: kept statements are planned once.
    Socket socket(executor, c->conn);
    if (PQsendQuery(c->conn, "SET client_min_messages TO WARNING; SET plan_cache_mode TO force_generic_plan") == 0)
        fail(c->conn);
    co_await exchange(c->conn, socket);
    co_return c;
}

bool PgReads::claim(std::unique_ptr<Connection>& got) {
    if (!idle_.empty()) {
        got = std::move(idle_.back());
        idle_.pop_back();
        return false;
    }
    if (open_ >= limit_) return false;
    ++open_;
    return true;
}

asio::awaitable<std::unique_ptr<PgReads::Connection>> PgReads::take() {
    std::unique_ptr<Connection> got;
    bool open_one = false;
    {
        std::lock_guard lock(mu_);
        open_one = claim(got);
    }
    if (!got && !open_one) {
        got = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::unique_ptr<Connection>)>(
            [this](auto handler) {
                using H = decltype(handler);
                struct Item final : Waiter {
                    explicit Item(H h)
                        : handler(std::move(h)), guard(asio::make_work_guard(asio::get_associated_executor(handler))) {}
                    H handler;
                    asio::executor_work_guard<asio::associated_executor_t<H>> guard;
                    void resume(std::unique_ptr<Connection> connection) override {
                        auto executor = guard.get_executor();
                        asio::post(executor, [h = std::move(handler), c = std::move(connection)]() mutable {
                            std::move(h)(std::move(c));
                        });
                        guard.reset();
                    }
                };
                // What was given back since the caller looked is handed over at once (a posted resumption).
                std::unique_lock lock(mu_);
                std::unique_ptr<Connection> c;
                if (claim(c) || c) {
                    lock.unlock();
                    Item(std::move(handler)).resume(std::move(c));
                } else {
                    waiters_.push_back(std::make_unique<Item>(std::move(handler)));
                }
            },
            asio::use_awaitable);
        open_one = !got;
    }
    // An idle connection the server ended since its last read is replaced before anything is sent on it.
    if (got && !idle_connection_usable(got->conn)) {
        got.reset();
        open_one = true;
    }
    if (open_one) {
        std::optional<StoreError> waiting;
        {
            std::lock_guard lock(mu_);
            if (std::chrono::steady_clock::now() < reconnect_at_)
                waiting = StoreError{StoreErrorKind::Unavailable, "the database connection is lost: " + last_failure_};
        }
        if (waiting) {
            give_back(nullptr);
            throw StoreFailure(std::move(*waiting));
        }
        std::exception_ptr failed;
        try {
            got = co_await connect();
        } catch (...) {
            failed = std::current_exception();
        }
        {
            std::lock_guard lock(mu_);
            if (!failed) {
                reconnect_delay_ = {};
                reconnect_at_ = {};
            } else if (auto error = classify(failed, Engine::Postgres); error.kind == StoreErrorKind::Unavailable) {
                // Refused by the database (not a cancelled caller): the next attempts wait a little.
                reconnect_delay_ = next_reconnect_delay(reconnect_delay_);
                reconnect_at_ = std::chrono::steady_clock::now() + reconnect_delay_;
                last_failure_ = error.message;
            }
        }
        if (failed) {
            give_back(nullptr);
            std::rethrow_exception(failed);
        }
    }
    co_return got;
}

asio::awaitable<std::expected<PgRows, StoreError>> PgReads::query(const PgStatement& statement,
                                                                  std::span<const std::string_view> params) {
    // libpq takes text parameters ended by a NUL.
    std::string buffer;
    std::vector<std::size_t> starts;
    starts.reserve(params.size());
    for (auto p : params) {
        starts.push_back(buffer.size());
        buffer.append(p).push_back('\0');
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (auto at : starts) values.push_back(buffer.data() + at);

    // Given back on every way out: kept when nothing is left in flight on it, closed otherwise (a cancelled wait,
    // a lost server).
    struct Held {
        PgReads& reads;
        std::unique_ptr<Connection> connection;
        ~Held() {
            if (connection &&
                (PQstatus(connection->conn) != CONNECTION_OK || PQtransactionStatus(connection->conn) != PQTRANS_IDLE))
                connection.reset();
            reads.give_back(std::move(connection));
        }
    };
    std::optional<StoreError> failure;
    try {
        auto taken = co_await take();
        Held held{*this, std::move(taken)};
        PGconn* conn = held.connection->conn;
        const auto executor = co_await asio::this_coro::executor;
        asio::io_context* keep_on = nullptr;
        {
            std::lock_guard lock(mu_);
            if (loop_ != nullptr && &asio::query(executor, asio::execution::context) == loop_) keep_on = loop_;
        }
        Connection& c = *held.connection;
        if (c.socket_loop != keep_on) c.unregister();
        if (!c.socket && keep_on != nullptr) {
            c.socket.emplace(*keep_on, PQsocket(conn));
            c.socket_loop = keep_on;
        }
        auto& kept = c.socket;
        // A socket registered for this read alone is handed back before the connection.
        std::optional<Socket> socket;
        if (kept)
            socket.emplace(*kept);
        else
            socket.emplace(executor, conn);
        if (!held.connection->has(statement.name)) {
            if (PQsendPrepare(conn, statement.name, statement.sql, 0, nullptr) == 0) fail(conn);
            co_await exchange(conn, *socket);
            held.connection->prepared.emplace_back(statement.name);
        }
        if (PQsendQueryPrepared(conn, statement.name, static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                                0) == 0)
            fail(conn);
        co_return co_await exchange(conn, *socket);
    } catch (...) {
        failure = classify(std::current_exception(), Engine::Postgres);
    }
    co_return std::unexpected(std::move(*failure));
}

}  // namespace tw::backend::store
