/*
 * Builds alert ids that differ within a process by an atomic counter and between processes by pid
 * and clock time.
 */
#include "notify/notification_id.hpp"

#include <unistd.h>

#include <chrono>

namespace tw::notify {

std::atomic<std::uint64_t> ALERT_NOTIFICATION_SEQ{1};

std::string format_notification_id(std::uint64_t pid, std::uint64_t unix_ms, std::uint64_t seq) {
    return "tidewell-alert-" + std::to_string(pid) + "-" + std::to_string(unix_ms) + "-" + std::to_string(seq);
}

std::string make_notification_id() {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A negative count would wrap to a huge number when cast to unsigned.
    const auto ms = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
    // The atomic step gives two threads different numbers even within the same millisecond.
    const auto seq = ALERT_NOTIFICATION_SEQ.fetch_add(1);
    return format_notification_id(static_cast<std::uint64_t>(getpid()), ms, seq);
}

}  // namespace tw::notify
