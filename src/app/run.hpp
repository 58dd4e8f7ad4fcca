#pragma once
// Start-up of the desktop program.

#include <string_view>

namespace tw::app {

// Assembles the shell, builds the application context on its own thread and runs the event loop on the calling
// thread until the program exits; returns the exit code. `main_page` replaces the configured page of the main window
// when it is not empty (the bridge check build of the tests uses it).
int run(std::string_view main_page = {});

}  // namespace tw::app
