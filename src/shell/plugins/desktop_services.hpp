#pragma once
// Small services of the desktop session: the notification service on the session bus, and opening addresses with
// the desktop's default handler.
#include <expected>
#include <string>
#include <string_view>

namespace tw::shell::plugins {

// True when the session bus has a notification service (org.freedesktop.Notifications running or activatable).
// A session without a bus has none.
bool notification_service_available();

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
bool url_in_opener_scope(std::string_view url);

// Opens a URL of the scope through the desktop's URL handler (never a command line); "Not allowed to open url {}"
// for any other.
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace tw::shell::plugins
