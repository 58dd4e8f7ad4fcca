#pragma once
// Runs an awaitable against a steady timer. Whichever finishes first wins and the other is cancelled; a cancelled
// HTTP transfer leaves its engine at once, so the race ends promptly.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace tw::net {

namespace asio = boost::asio;

namespace detail {

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> op, std::optional<T>& out) {
    out.emplace(co_await std::move(op));
}

// Runs on a strand, so the cancellation the group emits and the completions of both branches never overlap.
template <class T>
asio::awaitable<std::optional<T>> race_deadline(asio::awaitable<T> op, std::chrono::steady_clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, deadline);
    std::optional<T> out;
    auto [order, op_error, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, store_result(std::move(op), out), asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_error;
    if (order[0] == 0) {
        if (op_error) std::rethrow_exception(op_error);
        co_return std::move(out);
    }
    co_return std::nullopt;
}

}  // namespace detail

// The value of `op`, or nothing when `deadline` passed first (then `op` has been cancelled and has finished).
template <class T>
asio::awaitable<std::optional<T>> run_until(asio::awaitable<T> op, std::chrono::steady_clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(ex), detail::race_deadline(std::move(op), deadline),
                                      asio::use_awaitable);
}

template <class T>
asio::awaitable<std::optional<T>> run_with_timeout(asio::awaitable<T> op, std::chrono::steady_clock::duration timeout) {
    return run_until(std::move(op), std::chrono::steady_clock::now() + timeout);
}

}  // namespace tw::net
