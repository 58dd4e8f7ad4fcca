#pragma once
// Injectable steady clock: caches and request spacing read time through it so tests can move time by hand.
#include <atomic>
#include <chrono>
#include <memory>

namespace tw {

using SteadyInstant = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyInstant now() const = 0;
};

class SystemClock final : public Clock {
public:
    SteadyInstant now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(SteadyInstant start = SteadyInstant{} + std::chrono::hours(1))
        : ns_(start.time_since_epoch().count()) {}
    SteadyInstant now() const override { return SteadyInstant{SteadyInstant::duration{ns_.load()}}; }
    void advance(std::chrono::nanoseconds d) { ns_ += std::chrono::duration_cast<SteadyInstant::duration>(d).count(); }

private:
    std::atomic<SteadyInstant::duration::rep> ns_;
};

// The process-wide clock (a SystemClock unless a test installs another).
std::shared_ptr<Clock> default_clock();

}  // namespace tw
