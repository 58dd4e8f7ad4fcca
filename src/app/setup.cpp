/*
 * Hands the setup hook on to the desktop module, result unchanged.
 */
#include "app/setup.hpp"

#include "desktop/main_window.hpp"

namespace tw::app {

std::expected<void, std::string> setup_app(shell::AppHandle& app) { return desktop::setup_desktop(app); }

}  // namespace tw::app
