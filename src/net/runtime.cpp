/*
 * Sizes, stops and joins the two thread pools, running the registered hooks in between.
 */
#include "net/runtime.hpp"

#include <algorithm>
#include <thread>

namespace tw::net {

namespace {
unsigned worker_count(unsigned requested) {
    if (requested != 0) return requested;
    // hardware_concurrency() may return 0 when unknown, which gives 2 workers; 16 cores give 8.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(worker_count(workers)), blocking_(std::max(1u, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::on_shutdown(void (*hook)()) {
    std::lock_guard lk(hooks_mu_);
    if (std::find(hooks_.begin(), hooks_.end(), hook) == hooks_.end()) hooks_.push_back(hook);
}

void Runtime::shutdown() {
    workers_.stop();
    blocking_.stop();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard lk(hooks_mu_);
        // Copied so that hooks run without the mutex held. The destructor calls shutdown again, so
        // hooks must tolerate a second run.
        hooks = hooks_;
    }
    for (auto hook : hooks) hook();
    workers_.join();
    blocking_.join();
}

}  // namespace tw::net
