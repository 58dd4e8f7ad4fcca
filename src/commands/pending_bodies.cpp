// Bodies of commands whose modules have not landed yet: each fails with a clear text. A module that implements a
// command removes its entry here.
#include <string>

#include "commands/command_bodies.hpp"

namespace tw::commands {

namespace {
Result not_built(std::string_view command) {
    return std::unexpected(Json("命令 " + std::string(command) + " 尚未实现"));
}
}  // namespace

Result set_tray_title(const Context&, std::string) { return not_built("set_tray_title"); }
Result set_window_alpha(const Context&, const std::string&, double) { return not_built("set_window_alpha"); }
Result set_background_drag(const Context&, const std::string&, bool) { return not_built("set_background_drag"); }
Result set_close_to_tray(const Context&, bool) { return not_built("set_close_to_tray"); }
Result send_alert_notification(const Context&, std::string, std::string, bool,
                               std::optional<AlertNotificationNavigation>) {
    return not_built("send_alert_notification");
}
Result ack_pending_notification_navigation(const Context&, std::string) {
    return not_built("ack_pending_notification_navigation");
}
Result list_pending_notification_navigations(const Context&) {
    return not_built("list_pending_notification_navigations");
}

}
Task<Result> set_ticker_window(const Context&, bool, std::optional<double>, std::optional<double>) {
    co_return not_built("set_ticker_window");
}

}  // namespace tw::commands
