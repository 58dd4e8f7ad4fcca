/*
 * Couples a permit count with a queue of suspended coroutines, and builds a value-guarding mutex
 * on top. The semaphore and its permits share one State, so a Permit can outlive the semaphore
 * that issued it. AsyncMutex is a one-permit semaphore beside a value: lock waits for the permit
 * and wraps it with a pointer to the value in a Guard, whose destruction passes the turn on.
 */
#pragma once
// FIFO asynchronous semaphore and mutex for coroutines on any executor. Waiters are served in arrival order; a
// cancelled waiter leaves the queue and never receives a permit; close() fails every waiter and every later
// acquisition at once.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "net/pending_handler.hpp"

namespace tw::net {

namespace asio = boost::asio;

struct SemaphoreClosed {};

class AsyncSemaphore {
    struct State;

public:
    // One permit; goes back to the semaphore when released or destroyed.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& o) noexcept : st_(std::move(o.st_)) {}
        // Gives back the permit held so far before taking the other one; without the self-check,
        // assigning a permit to itself would lose it.
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                release();
                st_ = std::move(o.st_);
            }
            return *this;
        }
        ~Permit() { release(); }
        void release();
        explicit operator bool() const { return static_cast<bool>(st_); }

    private:
        friend class AsyncSemaphore;
        explicit Permit(std::shared_ptr<State> st) : st_(std::move(st)) {}
        std::shared_ptr<State> st_;
    };

    explicit AsyncSemaphore(std::size_t permits);

    asio::awaitable<std::expected<Permit, SemaphoreClosed>> acquire();
    // Does not wait: gives nothing when closed, when no permit is free or when others are queued.
    std::optional<Permit> try_acquire();
    void close();
    bool closed() const;
    // A snapshot, like waiting(): other threads may change it before the caller acts on it.
    std::size_t available() const;
    std::size_t waiting() const;

private:
    struct Waiter {
        // Lets a cancellation find its own waiter; ids come from next_id under the lock and are
        // not reused.
        std::uint64_t id;
        detail::PendingHandler handler;
    };
    struct State {
        mutable std::mutex mu;
        // Free permits only; those held or handed to a waiter are not counted.
        std::size_t permits;
        bool closed = false;
        std::uint64_t next_id = 0;
        std::list<Waiter> queue;
        void release();
        void cancel(std::uint64_t id);
        int try_take();
    };
    static asio::awaitable<std::tuple<detail::ErrorCode>> wait_turn(std::shared_ptr<State> st);
    // Copies of the semaphore share this state, and so the same permits.
    std::shared_ptr<State> st_;
};

// A FIFO asynchronous mutex guarding a value.
template <class T>
class AsyncMutex {
public:
    // Move-only through its Permit. It points into the mutex, so the AsyncMutex must stay in place
    // and outlive it.
    class Guard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        // Ends the turn early. The pointer is not cleared, so the guard must not be dereferenced
        // afterwards.
        void unlock() { permit_.release(); }

    private:
        friend class AsyncMutex;
        Guard(AsyncSemaphore::Permit p, T* v) : permit_(std::move(p)), value_(v) {}
        AsyncSemaphore::Permit permit_;
        T* value_;
    };

    explicit AsyncMutex(T value = T{}) : value_(std::move(value)) {}

    asio::awaitable<std::expected<Guard, SemaphoreClosed>> lock() {
        auto p = co_await sem_.acquire();
        // Closing is the only failure returned as a value; cancellation leaves acquire as an
        // exception.
        if (!p) co_return std::unexpected(p.error());
        co_return Guard(std::move(*p), &value_);
    }
    void close() { sem_.close(); }
    bool closed() const { return sem_.closed(); }
    // Reads the permit count: 0 while a guard exists or the permit is on its way to a waiter.
    bool locked() const { return sem_.available() == 0; }

private:
    AsyncSemaphore sem_{1};
    T value_;
};

}  // namespace tw::net
