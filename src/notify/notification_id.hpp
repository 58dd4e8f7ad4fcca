#pragma once
// Ids of clicked alert toasts: "tidewell-alert-{pid}-{ms}-{seq}".
#include <atomic>
#include <cstdint>
#include <string>

namespace tw::notify {

// The process-wide sequence; each id takes the current value and increments it, so the first id carries 1.
extern std::atomic<std::uint64_t> ALERT_NOTIFICATION_SEQ;

// The id from its parts: process id, milliseconds since 1970-01-01 UTC, sequence number.
std::string format_notification_id(std::uint64_t pid, std::uint64_t unix_ms, std::uint64_t seq);

// A new id from this process, the system clock (0 before 1970) and the next sequence number.
std::string make_notification_id();

}  // namespace tw::notify
