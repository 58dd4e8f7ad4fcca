#pragma once
// The setup hook: runs once on the main thread, after the configured windows exist and before their pages load.
#include <expected>
#include <string>

#include "shell/app_handle.hpp"

namespace tw::app {

std::expected<void, std::string> setup_app(shell::AppHandle& app);

}  // namespace tw::app
