#pragma once
// The queue of clicked alert toasts that the interface has not acknowledged yet: one mutex around a deque, oldest
// first, with a poisoned mark that stays once set.
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.hpp"

namespace tw::notify {

inline constexpr std::size_t PENDING_NAVIGATION_CAPACITY = 64;
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// The stock an alert toast leads to. The page sends it without an id; once checked, it is queued under the id of
// the toast it belongs to.
struct PendingNotificationNavigation {
    std::string notification_id;
    std::string owner_user_id;
    std::string code;
    std::string name;
    std::string market;
    double price = 0;
    std::optional<double> change_percent;
    std::string triggered_at;
};

// The `navigation` argument of send_alert_notification: every field but the id.
std::expected<PendingNotificationNavigation, std::string> read_alert_navigation(const Json& value);
inline auto read_value(std::type_identity<PendingNotificationNavigation>, const Json& value) {
    return read_alert_navigation(value);
}

// {"notificationId", "ownerUserId", "code", "name", "market", "price", "changePercent", "triggeredAt"}.
Json to_json(const PendingNotificationNavigation& record);

// Receives the queue's error-stream lines, without their line break.
using LineSink = std::function<void(std::string_view line)>;
// Writes the line and a line break to standard error.
void write_error_line(std::string_view line);

class NotificationNavigationState {
public:
    enum class Enqueued { added, duplicate };

    explicit NotificationNavigationState(LineSink lines = write_error_line) : lines_(std::move(lines)) {}

    // Appends the record at the newest end, evicting the oldest (one line each) while the queue is full. A record
    // whose id is already queued is dropped and the queued one keeps its place. Poisoned: one line, the record is
    // dropped, and the error says so.
    std::expected<Enqueued, std::string> enqueue(PendingNotificationNavigation record);
    // Every record, oldest first; the queue is not changed.
    std::expected<std::vector<PendingNotificationNavigation>, std::string> list() const;
    // Removes the oldest record with exactly this id; none matching is not an error.
    std::expected<void, std::string> acknowledge(std::string_view notification_id);

    // Marks the lock poisoned for the life of the process, as a holder failing inside it does.
    void poison();

private:
    // Runs f under the lock, or gives the poisoned error; an exception escaping f poisons the lock.
    template <class F>
    auto locked(F&& f) const -> std::expected<decltype(f()), std::string>;

    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;                    // guarded by mutex_
    std::deque<PendingNotificationNavigation> queue_;  // guarded by mutex_
    LineSink lines_;
};

// "pending navigation lock poisoned: poisoned lock: another task failed inside": the failure of list and acknowledge.
std::string poisoned_queue_error();

}  // namespace tw::notify
