#pragma once
// A bounded LRU cache whose entries remember when they were stored; readers pass the oldest age they accept.
// One blocking mutex guards each operation (never held across a suspension). C++ mutexes cannot be poisoned, so a
// flag stands in: it is set when an operation fails while holding the lock, and from then on reads miss and stores
// are dropped.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/clock.hpp"
#include "util/lru_map.hpp"

namespace tw::market {

template <class V>
class TimedCache {
public:
    TimedCache(std::size_t capacity, std::shared_ptr<Clock> clock) : map_(capacity), clock_(std::move(clock)) {}

    struct Hit {
        V value;
        SteadyInstant stored;
        std::chrono::nanoseconds age;
    };

    // A copy of the entry under key when it was stored at most max_age ago; an older entry is removed. A hit becomes
    // the most recently used entry.
    std::optional<Hit> get(const std::string& key, std::chrono::nanoseconds max_age) {
        std::lock_guard lock(mu_);
        if (poisoned_.load()) {
            return std::nullopt;
        }
        try {
            Entry* entry = map_.get(key);
            if (entry == nullptr) {
                return std::nullopt;
            }
            const SteadyInstant now = clock_->now();
            const auto age = now > entry->stored
                                 ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - entry->stored)
                                 : std::chrono::nanoseconds{0};
            if (age > max_age) {
                map_.erase(key);
                return std::nullopt;
            }
            return Hit{entry->value, entry->stored, age};
        } catch (...) {
            poisoned_.store(true);
            return std::nullopt;
        }
    }

    // Stores value under key, stamped with the clock's current instant.
    void put(std::string key, V value) {
        std::lock_guard lock(mu_);
        if (poisoned_.load()) {
            return;
        }
        try {
            map_.put(std::move(key), Entry{std::move(value), clock_->now()});
        } catch (...) {
            poisoned_.store(true);
        }
    }

    void poison() { poisoned_.store(true); }
    bool poisoned() const { return poisoned_.load(); }

private:
    struct Entry {
        V value;
        SteadyInstant stored;
    };

    std::mutex mu_;
    util::LruMap<std::string, Entry> map_;
    std::shared_ptr<Clock> clock_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace tw::market
