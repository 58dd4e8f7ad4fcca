#pragma once
// Start-up of the desktop program.

namespace tw::app {

// Assembles the shell, builds the application context on its own thread and runs the event loop on the calling
// thread until the program exits; returns the exit code.
int run();

}  // namespace tw::app
