#pragma once
// Start-up of the desktop program.

#include <functional>
#include <string_view>

namespace tw::shell {
class AppHandle;
}

namespace tw::app {

// Assembles the shell, builds the application context on its own thread and runs the event loop on the calling
// thread until the program exits; returns the exit code. `main_page` replaces the configured page of the main window
// when it is not empty (the bridge check build of the tests uses it); `after_setup` runs at the end of the setup hook
// (the footprint benchmark's build opens the ticker window with it).
int run(std::string_view main_page = {}, std::function<void(shell::AppHandle&)> after_setup = {});

}  // namespace tw::app
