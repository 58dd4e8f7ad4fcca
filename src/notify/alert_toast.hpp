#pragma once
// Alert toasts: the checks of a toast's navigation, and what a click on the toast does.
#include <expected>
#include <optional>
#include <string>

#include "notify/pending_navigation.hpp"

namespace tw::shell {
class AppHandle;
}

namespace tw::notify {

inline constexpr std::string_view kWakeupEvent = "notification-navigation-wakeup";

// Checks the navigation field by field, in order, and gives the record to queue under the id; the error is the
// message of the first check that fails.
std::expected<PendingNotificationNavigation, std::string> check_alert_navigation(
    const PendingNotificationNavigation& navigation, std::string notification_id);

// Queues the record and wakes every window with "notification-navigation-wakeup" (null), also for a duplicate;
// a poisoned queue drops the record and emits nothing.
void enqueue_pending_navigation(shell::AppHandle& app, NotificationNavigationState& state,
                                PendingNotificationNavigation record);

// The click on an alert toast: queue the record (if any), then show, unminimise and focus "main" (if focusOnClick).
void on_alert_toast_activated(shell::AppHandle& app, NotificationNavigationState& state,
                              const std::optional<PendingNotificationNavigation>& record, bool focus_on_click);

}  // namespace tw::notify
