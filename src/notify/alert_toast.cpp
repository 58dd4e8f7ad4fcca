/*
 * Validates the navigation attached to an alert toast and carries out a click on that toast.
 * check_alert_navigation runs before the toast is shown and returns a cleaned copy under the new
 * id. On a click, on_alert_toast_activated queues that copy, emits the wakeup event and may bring
 * the main window forward.
 */
#include "notify/alert_toast.hpp"

#include <cmath>

#include "desktop/main_window.hpp"
#include "shell/app_handle.hpp"
#include "util/text.hpp"

namespace tw::notify {

namespace {

// Limits are in bytes, both ends included: a 160-byte name holds at most 53 Chinese characters of
// three UTF-8 bytes.
bool bytes_between(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max;
}

}  // namespace

std::expected<PendingNotificationNavigation, std::string> check_alert_navigation(const PendingNotificationNavigation& n,
                                                                                 std::string notification_id) {
    const auto owner = util::trim(n.owner_user_id);
    if (!bytes_between(owner, 1, 128)) return std::unexpected("invalid notification navigation ownerUserId");
    if (!util::is_digits_of_length(n.code, 6)) return std::unexpected("invalid notification navigation code");
    const auto name = util::trim(n.name);
    if (!bytes_between(name, 1, 160)) return std::unexpected("invalid notification navigation name");
    if (n.market != "sh" && n.market != "sz" && n.market != "bj")
        return std::unexpected("invalid notification navigation market");
    // NaN and infinities are refused along with zero and negative prices; the optional change
    // percent below may be negative but must be finite.
    if (!std::isfinite(n.price) || !(n.price > 0)) return std::unexpected("invalid notification navigation price");
    if (n.change_percent && !std::isfinite(*n.change_percent))
        return std::unexpected("invalid notification navigation changePercent");
    // A check of shape only: the text is not parsed as a date.
    if (!bytes_between(n.triggered_at, 10, 64) || n.triggered_at.find('T') == std::string::npos)
        return std::unexpected("invalid notification navigation triggeredAt");
    // Owner and name are stored trimmed, the other fields as they came.
    return PendingNotificationNavigation{std::move(notification_id), std::string(owner), n.code,
                                         std::string(name),          n.market,           n.price,
                                         n.change_percent,           n.triggered_at};
}

void enqueue_pending_navigation(shell::AppHandle& app, NotificationNavigationState& state,
                                PendingNotificationNavigation record) {
    if (!state.enqueue(std::move(record))) return;
    app.emit(std::string(kWakeupEvent), nullptr);
}

void on_alert_toast_activated(shell::AppHandle& app, NotificationNavigationState& state,
                              const std::optional<PendingNotificationNavigation>& record, bool focus_on_click) {
    // Queued before the window is focused, so the record is already waiting when the window comes
    // forward.
    if (record) enqueue_pending_navigation(app, state, *record);
    if (focus_on_click) desktop::focus_main_window(app);
}

}  // namespace tw::notify
