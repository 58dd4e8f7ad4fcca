#pragma once
// Small services of the desktop session: the notification service on the session bus, and opening addresses with
// the desktop's default handler.
#include <expected>
#include <string>
#include <string_view>

#include "config/access_table.hpp"

namespace tw::shell::plugins {

// True when the session bus has a notification service (org.freedesktop.Notifications running or activatable).
// A session without a bus has none.
bool notification_service_available();

// Opens a URL of the opener's scope through the desktop's URL handler (never a command line);
// "Not allowed to open url {}" for any other.
std::expected<void, std::string> open_url(const config::UrlScope& scope, std::string_view url);

}  // namespace tw::shell::plugins
