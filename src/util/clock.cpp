/*
 * Hands out one shared SystemClock, created on the first call.
 */
#include "util/clock.hpp"

namespace tw {

std::shared_ptr<Clock> default_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace tw
