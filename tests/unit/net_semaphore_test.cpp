/*
 * Runs coroutines on an io_context to check that the semaphore and mutex serve waiters in arrival
 * order, forget cancelled ones and fail waiters once closed, and that a timeout cancels the work
 * it guards. Spawned coroutines do nothing until io.run(), which returns when no work is left.
 * State they capture by reference is therefore declared before the run, and the checks after it
 * see the final values.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/deadline.hpp"
#include "net/semaphore.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::net::AsyncMutex;
using tw::net::AsyncSemaphore;

// Suspends the calling coroutine without blocking the thread, so the other coroutines on the same
// io_context go on meanwhile.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Each waiter takes a permit, notes its id, holds the permit a little and gives it back.
asio::awaitable<void> worker(AsyncSemaphore& sem, int id, std::vector<int>& order, std::chrono::milliseconds hold) {
    // The permit lives in this local and goes back when the coroutine ends, which is what lets the
    // next waiter in.
    auto p = co_await sem.acquire();
    if (!p) co_return;
    order.push_back(id);
    co_await sleep_for(hold);
}

// With two permits and eight workers, six have to queue, so the ids come out sorted only if the
// queue is first in, first out.
TEST(AsyncSemaphore, ServesWaitersInArrivalOrder) {
    asio::io_context io;
    AsyncSemaphore sem(2);
    std::vector<int> order;
    for (int i = 0; i < 8; ++i) asio::co_spawn(io, worker(sem, i, order, 5ms), asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sem.available(), 2u);
}

TEST(AsyncSemaphore, CancelledWaiterLeavesTheQueue) {
    asio::io_context io;
    AsyncSemaphore sem(1);
    // Taken before the io_context runs, so both later acquisitions find no permit and have to
    // wait.
    auto held = sem.try_acquire();
    ASSERT_TRUE(held);
    std::vector<int> order;
    bool gave_up = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto r = co_await tw::net::run_with_timeout(sem.acquire(), 20ms);
            gave_up = !r.has_value();
        },
        asio::detached);
    asio::co_spawn(io, worker(sem, 2, order, 1ms), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Well past the 20ms timeout, so the first waiter has given up by the time the queue
            // is counted.
            co_await sleep_for(60ms);
            EXPECT_EQ(sem.waiting(), 1u);  // the cancelled waiter is gone, the second one still waits
            held->release();
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(gave_up);
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, CloseFailsWaitersAndLaterAcquisitions) {
    asio::io_context io;
    AsyncSemaphore sem(1);
    auto held = sem.try_acquire();
    int failed = 0;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto r = co_await sem.acquire();
                if (!r) ++failed;
            },
            asio::detached);
    }
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Gives the three waiters time to queue, so that close() has someone to fail. With the
            // late acquisition that makes four failures.
            co_await sleep_for(10ms);
            sem.close();
            auto late = co_await sem.acquire();
            if (!late) ++failed;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(failed, 4);
    EXPECT_TRUE(sem.closed());
    EXPECT_FALSE(sem.try_acquire());
    held->release();  // a permit given back after close changes nothing
    EXPECT_FALSE(sem.try_acquire());
}

TEST(AsyncMutex, GuardsTheValueInArrivalOrder) {
    asio::io_context io;
    AsyncMutex<std::vector<int>> mu;
    // The index is captured by value because the coroutines first run after this loop has ended.
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(
            io,
            [&mu, i]() -> asio::awaitable<void> {
                auto g = co_await mu.lock();
                EXPECT_TRUE(g.has_value());
                co_await sleep_for(2ms);  // held across a suspension
                (*g)->push_back(i);
            },
            asio::detached);
    }
    io.run();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto g = co_await mu.lock();
            EXPECT_EQ(**g, (std::vector<int>{0, 1, 2, 3, 4}));
            // The guard g is still held here. Without the close, the next lock() would wait for a
            // guard its own coroutine holds.
            mu.close();
            auto again = co_await mu.lock();
            EXPECT_FALSE(again.has_value());
        },
        asio::detached);
    // A run that ends for lack of work leaves the io_context stopped; without restart() the second
    // run() would return at once and check nothing.
    io.restart();
    io.run();
}

TEST(Deadline, ReportsWhichSideWon) {
    asio::io_context io;
    std::optional<int> fast, slow;
    // Starts true and is cleared when the slow body begins, so a final false proves that it
    // started and never finished.
    bool slow_done = true;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            fast = co_await tw::net::run_with_timeout(
                []() -> asio::awaitable<int> {
                    co_await sleep_for(5ms);
                    co_return 7;
                }(),
                500ms);
            slow = co_await tw::net::run_with_timeout(
                [&]() -> asio::awaitable<int> {
                    slow_done = false;
                    co_await sleep_for(10s);
                    slow_done = true;
                    co_return 8;
                }(),
                20ms);
        },
        asio::detached);
    auto start = std::chrono::steady_clock::now();
    io.run();
    // An uncancelled 10s timer would keep run() busy, so this bound also shows that the timer is
    // gone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(fast, 7);
    EXPECT_FALSE(slow);
    EXPECT_FALSE(slow_done);  // the loser was cancelled, not run to its end
}

}  // namespace
