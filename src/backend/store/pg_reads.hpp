#pragma once
// Short reads on PostgreSQL without a database thread: libpq's asynchronous calls on the calling coroutine's own
// thread, the connection's socket waited on in the caller's event loop, so that a read costs the server one round
// trip and no hand-off to another thread and back. Connections are pooled apart from the database threads' and
// opened on first need (asynchronously too); a caller finding every one busy waits for the next given back. An idle
// connection the server ended is replaced before it is used; after a failed attempt to connect, the next waits a
// moment (doubling, to at most a second) and reads fail at once meanwhile. A
// read cancelled while it waits for its answer (a request's deadline) closes its connection: the server then
// abandons the statement, and nothing half-read is handed to the next caller.
//
// A connection's socket is registered with the event loop of each read for that read only, except with the loop
// bound by bind_loop (the server's), where it stays registered between reads: that saves two system calls a read.
// Its owner unbinds it before the loop is destroyed; connections still in use then are unregistered as they are
// given back.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/database.hpp"

struct pg_result;

namespace tw::backend::store {

// A statement of these reads: prepared under its name on each connection the first time it runs there. The text
// takes its parameters as $1, $2, ...; they are sent as text.
struct PgStatement {
    const char* name;
    const char* sql;
};

// The rows of a read, as the server sent them (text): rows and columns count from 0, a value lives as long as this.
class PgRows {
public:
    explicit PgRows(pg_result* result = nullptr);
    ~PgRows();
    PgRows(PgRows&& other) noexcept;
    PgRows& operator=(PgRows&& other) noexcept;
    PgRows(const PgRows&) = delete;
    PgRows& operator=(const PgRows&) = delete;

    int rows() const;
    std::string_view text(int row, int column) const;
    bool is_null(int row, int column) const;
    // A column of an integer type; anything else throws StoreFailure.
    long long integer(int row, int column) const;

private:
    pg_result* result_;
};

class PgReads {
public:
    // connect: libpq's keyword form; at most `connections` open at once.
    PgReads(std::string connect, std::size_t connections);
    ~PgReads();
    PgReads(const PgReads&) = delete;
    PgReads& operator=(const PgReads&) = delete;

    // Runs a read-only statement with the given parameters, on the caller's executor.
    boost::asio::awaitable<std::expected<PgRows, StoreError>> query(const PgStatement& statement,
                                                                    std::span<const std::string_view> params);

    // Connections open now (idle or in use).
    std::size_t open_connections() const;

    // The event loop whose reads keep their connection's socket registered; unbind_loop, before that loop is
    // destroyed, unregisters them.
    void bind_loop(boost::asio::io_context& loop);
    void unbind_loop();

    struct Connection;
    struct Waiter;

private:
    boost::asio::awaitable<std::unique_ptr<Connection>> take();
    // Under mu_: an idle connection into `got`, or else true when a place for a new one was taken.
    bool claim(std::unique_ptr<Connection>& got);
    boost::asio::awaitable<std::unique_ptr<Connection>> connect();
    // Hands a connection (or, for one that was closed, its place) to the next waiter, or keeps it idle.
    void give_back(std::unique_ptr<Connection> connection);

    std::string connect_;
    std::size_t limit_;
    mutable std::mutex mu_;
    std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mu_
    std::deque<std::unique_ptr<Waiter>> waiters_;    // oldest first; guarded by mu_
    std::size_t open_ = 0;                           // open or being opened; guarded by mu_
    boost::asio::io_context* loop_ = nullptr;        // guarded by mu_
    // After a failed attempt to connect, none is made before reconnect_at_; guarded by mu_.
    std::chrono::steady_clock::time_point reconnect_at_{};
    std::chrono::milliseconds reconnect_delay_{0};
    std::string last_failure_;
};

}  // namespace tw::backend::store
