#pragma once
// The native commands of the shell's plugins, as the builder registers them: opener, notification, launch at
// login, updater, process and secrets. Slow work (D-Bus, the network, the secret store) runs on the runtime's
// pools; the router answers each call once.
#include <string>
#include <string_view>
#include <vector>

#include "shell/builder.hpp"

namespace tw::net {
class Runtime;
}

namespace tw::shell::plugins {

// Download progress of `download_and_install`, sent to the calling window: {"event": "Started" | "Progress" |
// "Finished", "data": ...}.
inline constexpr std::string_view kUpdaterDownloadEvent = "updater://download";

Plugin opener_plugin();
Plugin notification_plugin(net::Runtime& runtime);
Plugin autostart_plugin(std::vector<std::string> launch_args);
Plugin updater_plugin(net::Runtime& runtime);
Plugin process_plugin();
Plugin secret_plugin(net::Runtime& runtime);

}  // namespace tw::shell::plugins
