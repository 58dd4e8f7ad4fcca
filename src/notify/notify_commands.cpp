/*
 * Registers the commands that show an alert toast and that list or acknowledge the navigations
 * queued by clicks. Sending checks the input, then shows a toast whose click handler queues the
 * checked record; the other two commands work on the same NotificationNavigationState. Success is
 * JSON, and each failure is a JSON string made by fail.
 */
#include "notify/notify_commands.hpp"

#include "notify/alert_toast.hpp"
#include "notify/notification_id.hpp"
#include "shell/app_handle.hpp"

namespace tw::notify {

namespace {

using commands::reading;
using commands::Result;

Result fail(std::string text) { return std::unexpected(Json(std::move(text))); }

Result send_alert_notification(NotificationNavigationState& navigations, shell::AppHandle* app, std::string title,
                               std::string body, bool focus_on_click,
                               std::optional<PendingNotificationNavigation> navigation) {
    // A navigation is queued only by the click handler, which is installed only with focusOnClick.
    if (navigation && !focus_on_click) return fail("notification navigation requires focusOnClick");
    std::optional<std::string> id;
    if (focus_on_click) id = make_notification_id();  // taken before the checks, used or not
    std::optional<PendingNotificationNavigation> record;
    if (navigation) {
        // The id is present here, since a navigation without focusOnClick was turned away above.
        auto checked = check_alert_navigation(*navigation, std::move(*id));
        if (!checked) return fail(std::move(checked.error()));
        record = std::move(*checked);
    }
    // Tested after the navigation, so bad input gets its own message even without a desktop
    // session.
    if (!app) return fail("notification error: no desktop session");

    shell::DesktopNotification toast;
    toast.summary = std::move(title);
    toast.body = std::move(body);
    toast.desktop_entry = app->context().config.identity.identifier;
    if (focus_on_click) {
        // The handler runs after this command has returned. It owns the record but only points at
        // the app and the queue, so both must outlive the toast.
        toast.on_click = [app, state = &navigations, record = std::move(record)] {
            on_alert_toast_activated(*app, *state, record, true);
        };
    }
    // A failed show is reported to the caller, and nothing has been queued by then.
    if (auto shown = app->show_notification(std::move(toast)); !shown)
        return fail("notification error: " + shown.error());
    return Json(nullptr);
}

Result acknowledge(NotificationNavigationState& navigations, std::string id) {
    // An empty id is refused before the queue is asked.
    if (id.empty()) return fail("notificationId is required");
    if (auto done = navigations.acknowledge(id); !done) return fail(std::move(done.error()));
    return Json(nullptr);
}

Result list_navigations(NotificationNavigationState& navigations) {
    auto records = navigations.list();
    if (!records) return fail(std::move(records.error()));
    // Starts as an array, so an empty queue gives [] and not null.
    Json out = Json::array();
    for (const auto& r : *records) out.push_back(to_json(r));
    return out;
}

}  // namespace

// app may be null: sending then fails with an error, while listing and acknowledging do not need
// it.
void register_notify_commands(commands::CommandTable& table, NotificationNavigationState& navigations,
                              shell::AppHandle* app) {
    table.add(
        "send_alert_notification",
        reading("title", "body", "focusOnClick", "navigation").run_inline(send_alert_notification, navigations, app));
    table.add("ack_pending_notification_navigation", reading("notificationId").run_inline(acknowledge, navigations));
    table.add("list_pending_notification_navigations", reading().run_inline(list_navigations, navigations));
}

}  // namespace tw::notify
