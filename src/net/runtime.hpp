#pragma once
// The asynchronous runtime: a worker pool that runs every command coroutine, and a separate pool for blocking work
// (TDX sockets). Both live for the life of the process.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tw::net {

namespace asio = boost::asio;

class Runtime {
public:
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return workers_.get_executor(); }
    asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

    // Stops both pools and joins their threads; outstanding tasks are abandoned.
    void shutdown();

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace tw::net
