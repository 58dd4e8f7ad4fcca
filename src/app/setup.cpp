#include "app/setup.hpp"

namespace tw::app {

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
    // The main window always exists here; the tray, the start-up visibility and the close handler come next.
    if (!app.window("main")) return std::unexpected("no window `main`");
    return {};
}

}  // namespace tw::app
