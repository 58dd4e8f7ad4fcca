#pragma once
// The alert-toast commands: send_alert_notification, ack_pending_notification_navigation and
// list_pending_notification_navigations.
#include "commands/command_table.hpp"
#include "notify/pending_navigation.hpp"

namespace tw::shell {
class AppHandle;
}

namespace tw::notify {

// `app` is absent outside the desktop shell: a toast then fails with "notification error: no desktop session".
void register_notify_commands(commands::CommandTable& table, NotificationNavigationState& navigations,
                              shell::AppHandle* app);

}  // namespace tw::notify
