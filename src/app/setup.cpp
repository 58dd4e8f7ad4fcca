#include "app/setup.hpp"

#include "commands/main_window.hpp"

namespace tw::app {

std::expected<void, std::string> setup_app(shell::AppHandle& app) { return commands::setup_desktop(app); }

}  // namespace tw::app
