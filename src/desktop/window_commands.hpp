#pragma once
// The window commands of the command table, and their arithmetic: the transparency byte and the ticker window's
// placement.
#include <cstdint>
#include <optional>

#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "desktop/main_window.hpp"
#include "shell/geometry.hpp"

namespace tw::net {
class Runtime;
}
namespace tw::shell {
class AppHandle;
}

namespace tw::desktop {

// set_tray_title, set_window_alpha, set_background_drag, set_close_to_tray and set_ticker_window. `app` is absent
// outside the desktop shell (tidewell-invoke, tests).
void register_window_commands(commands::CommandTable& table, net::Runtime& runtime, CloseBehaviorState& close,
                              shell::AppHandle* app);

inline constexpr double kMinWindowAlpha = 0.2;
inline constexpr double kMaxWindowAlpha = 1.0;

// alpha clamped into 0.2..1.0 (never refused).
double clamp_window_alpha(double alpha);
// round(alpha x 255) with halves away from zero, within 0..255.
std::uint8_t window_alpha_byte(double clamped_alpha);

inline constexpr double TICKER_WINDOW_WIDTH = 120;
inline constexpr double TICKER_WINDOW_HEIGHT = 24;
inline constexpr double TICKER_BOTTOM_MARGIN = 48;

// The settings of the window "ticker".
config::WindowSettings ticker_window_settings();

// Where a new ticker window goes, in logical pixels; nothing: where the shell put it. With a monitor (physical
// size, scale factor) the asked position must fit, else the default one near the bottom; without one the asked
// position is taken as it is.
std::optional<shell::LogicalPosition> ticker_position(const std::optional<shell::Monitor>& monitor,
                                                      std::optional<double> x, std::optional<double> y);

}  // namespace tw::desktop
