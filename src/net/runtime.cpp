#include "net/runtime.hpp"

#include <algorithm>
#include <thread>

namespace tw::net {

namespace {
unsigned worker_count(unsigned requested) {
    if (requested != 0) return requested;
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(worker_count(workers)), blocking_(std::max(1u, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

}  // namespace tw::net
