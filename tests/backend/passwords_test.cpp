// Password hashing on the compute threads: a waiter cancelled at its request's deadline, the bound on waiting
// hashes, and a flood of sign-ins whose deadlines end them while their hashes still wait.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <sodium.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "backend/accounts/passwords.hpp"
#include "backend/http/server.hpp"
#include "backend_harness.hpp"

namespace tw::test {
namespace {

namespace asio = boost::asio;
using backend::accounts::Hashed;
using backend::accounts::HashFailure;
using backend::accounts::PasswordHasher;
using namespace std::chrono_literals;

// A compute pool of one thread that runs nothing until the test opens it.
struct HeldPool {
    asio::thread_pool pool{1};
    std::promise<void> open;
    HeldPool() {
        auto gate = open.get_future().share();
        asio::post(pool, [gate] { gate.wait(); });
    }
    ~HeldPool() {
        release();
        pool.join();
    }
    void release() {
        if (!released) open.set_value();
        released = true;
    }
    bool released = false;
};

template <class T>
void run_until(asio::io_context& io, const std::optional<T>& got) {
    for (int i = 0; i < 2000 && !got; ++i) io.run_one_for(10ms);
}

TEST(PasswordHashing, ACancelledWaiterResumesAtOnceWhileItsHashStillWaits) {
    ASSERT_GE(sodium_init(), 0);
    asio::io_context io;  // outlives the pool, whose jobs hold work on it
    auto keep = asio::make_work_guard(io);
    HeldPool compute;
    PasswordHasher hasher(compute.pool.get_executor(), 8);
    asio::cancellation_signal cancel;
    std::optional<Hashed<bool>> got;
    asio::co_spawn(io, hasher.verify("secret1", ""),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Hashed<bool> r) { got = r; }));
    io.poll();
    EXPECT_FALSE(got.has_value());
    cancel.emit(asio::cancellation_type::terminal);
    run_until(io, got);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->error(), HashFailure::Cancelled);
    // The abandoned hash runs (or is skipped) after its waiter is gone; the pool is joined with nothing to hand back.
    compute.release();
}

TEST(PasswordHashing, PastTheBoundAHashIsRefusedAtOnce) {
    ASSERT_GE(sodium_init(), 0);
    asio::io_context io;
    auto keep = asio::make_work_guard(io);  // runs on between the waits
    HeldPool compute;
    PasswordHasher hasher(compute.pool.get_executor(), 2);
    std::vector<std::optional<Hashed<bool>>> got(3);
    for (auto& g : got)
        asio::co_spawn(io, hasher.verify("secret1", ""), [&g](std::exception_ptr, Hashed<bool> r) { g = r; });
    io.poll();
    EXPECT_FALSE(got[0].has_value());
    EXPECT_FALSE(got[1].has_value());
    ASSERT_TRUE(got[2].has_value());
    EXPECT_EQ(got[2]->error(), HashFailure::Busy);
    compute.release();
    run_until(io, got[0]);
    run_until(io, got[1]);
    ASSERT_TRUE(got[0].has_value() && got[1].has_value());
    EXPECT_EQ(*got[0], false);
    EXPECT_EQ(*got[1], false);
    // Room again once they are done.
    std::optional<Hashed<bool>> later;
    asio::co_spawn(io, hasher.verify("secret1", ""), [&](std::exception_ptr, Hashed<bool> r) { later = r; });
    run_until(io, later);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(*later, false);
}

TEST(PasswordHashing, SignInsEndedByTheirDeadlineLeaveTheServerServing) {
    ASSERT_GE(sodium_init(), 0);
    asio::thread_pool compute(2);
    PasswordHasher hasher(compute.get_executor(), 0);
    backend::RouteTable routes;
    backend::RouteOptions brief;
    brief.deadline = 1ms;  // shorter than any hash
    routes.add(
        "POST", "/check",
        [&hasher](backend::Request&) -> asio::awaitable<backend::Outcome> {
            auto ok = co_await hasher.verify("secret1", "");
            co_return backend::Reply::json(Json{{"ok", ok.has_value() && *ok}});
        },
        brief);
    routes.add("GET", "/ping", [](backend::Request&) -> asio::awaitable<backend::Outcome> {
        co_return backend::Reply::json(Json{{"pong", true}});
    });
    backend::ServerOptions options;
    options.threads = 2;
    auto server = std::make_unique<backend::HttpServer>(routes, options);
    ASSERT_TRUE(server->start().has_value());
    const auto port = server->port();

    // Each client's requests go on fresh connections, so each ended request's connection is gone at once.
    std::vector<std::thread> clients;
    std::atomic<int> timed_out{0};
    for (int c = 0; c < 12; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (http(port, "POST", "/api/check", Json::object()).status == 504) ++timed_out;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_GT(timed_out.load(), 0);
    auto pong = http(port, "GET", "/api/ping");
    EXPECT_EQ(pong.status, 200) << pong.raw;
    server->stop();
    compute.join();
    server.reset();
}

}  // namespace
}  // namespace tw::test
