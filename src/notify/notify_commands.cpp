// The three alert-toast commands of the command table.
#include "commands/command_bodies.hpp"
#include "notify/alert_toast.hpp"
#include "notify/notification_id.hpp"
#include "shell/app_handle.hpp"

namespace tw::commands {

namespace {
Result fail(std::string text) { return std::unexpected(Json(std::move(text))); }
}  // namespace

Result send_alert_notification(const Context& ctx, std::string title, std::string body, bool focus_on_click,
                               std::optional<AlertNotificationNavigation> navigation) {
    if (navigation && !focus_on_click) return fail("notification navigation requires focusOnClick");
    std::optional<std::string> id;
    if (focus_on_click) id = notify::make_notification_id();  // taken before the checks, used or not
    std::optional<notify::PendingNotificationNavigation> record;
    if (navigation) {
        auto checked = notify::check_alert_navigation(*navigation, std::move(*id));
        if (!checked) return fail(std::move(checked.error()));
        record = std::move(*checked);
    }
    if (!ctx.app) return fail("notification error: no desktop session");

    shell::DesktopNotification toast;
    toast.summary = std::move(title);
    toast.body = std::move(body);
    toast.desktop_entry = ctx.app->context().config.identity.identifier;
    if (focus_on_click) {
        toast.on_click = [app = ctx.app, state = &ctx.navigations, record = std::move(record)] {
            notify::on_alert_toast_activated(*app, *state, record, true);
        };
    }
    if (auto shown = ctx.app->show_notification(std::move(toast)); !shown)
        return fail("notification error: " + shown.error());
    return Json(nullptr);
}

Result list_pending_notification_navigations(const Context& ctx) {
    auto records = ctx.navigations.list();
    if (!records) return fail(std::move(records.error()));
    Json out = Json::array();
    for (const auto& r : *records) out.push_back(notify::to_json(r));
    return out;
}

Result ack_pending_notification_navigation(const Context& ctx, std::string notification_id) {
    if (notification_id.empty()) return fail("notificationId is required");
    if (auto done = ctx.navigations.acknowledge(notification_id); !done) return fail(std::move(done.error()));
    return Json(nullptr);
}

}  // namespace tw::commands
