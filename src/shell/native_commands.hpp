#pragma once
// Native handlers of the shell commands the interface calls: window control, application information, events.
#include "shell/bridge.hpp"

namespace tw::shell {

// Window events reach the page under these names, to the window itself, when it listens.
inline constexpr std::string_view kMovedEvent = "window:moved";      // {x, y} physical pixels
inline constexpr std::string_view kResizedEvent = "window:resized";  // {width, height} physical pixels

void register_window_commands(CommandRouter& router);
void register_app_commands(CommandRouter& router, std::string shell_version);
void register_event_commands(CommandRouter& router, EventListeners& listeners);

}  // namespace tw::shell
