#pragma once
// Desktop notifications through libnotify (org.freedesktop.Notifications); the "default" action is the click.
#include <libnotify/notify.h>

#include <expected>
#include <set>
#include <string>

#include "shell/desktop_notification.hpp"

namespace tw::shell::gtk {

class DesktopNotifier {
public:
    // `icon_name`: the application's icon in the icon theme; where the theme has none, the windows' default icon
    // goes with each notification as its image.
    DesktopNotifier(std::string app_name, std::string icon_name)
        : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)) {}
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Main thread. The notification object is kept until the server reports it closed.
    std::expected<void, std::string> show(DesktopNotification notification);

private:
    static void on_closed(NotifyNotification* notification, gpointer self);
    bool server_reads_markup() const;

    std::string app_name_;
    std::string icon_name_;
    bool initialised_ = false;
    std::set<NotifyNotification*> live_;
};

}  // namespace tw::shell::gtk
