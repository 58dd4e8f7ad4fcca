#pragma once
// A desktop notification as the shell shows it. GTK-free: backends show it.
#include <functional>
#include <string>

namespace tw::shell {

struct DesktopNotification {
    std::string summary;  // plain text
    std::string body;     // plain text; the backend escapes it where the server reads markup
    std::string desktop_entry;
    // The click ("default" action); empty: the notification has no action. Runs on the main thread.
    std::function<void()> on_click;
};

}  // namespace tw::shell
