#pragma once
// Runs one coroutine to completion on a private io_context and returns its value (or rethrows).
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tw::test {

template <class T>
T run(boost::asio::awaitable<T> op) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.run();
    return fut.get();
}

}  // namespace tw::test
