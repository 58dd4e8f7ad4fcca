#pragma once
// The asynchronous runtime: a worker pool that runs every command coroutine, and a separate pool for blocking work
// (TDX sockets). Both live for the life of the process.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>
#include <vector>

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

    // Stops both pools and joins their threads; outstanding tasks are abandoned. Shutdown hooks run after the
    // pools are told to stop and before their threads are joined, to end blocking work early.
    void shutdown();
    // Adds a shutdown hook; adding the same function again has no effect.
    void on_shutdown(void (*hook)());

private:
    std::mutex hooks_mu_;
    std::vector<void (*)()> hooks_;
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace tw::net
