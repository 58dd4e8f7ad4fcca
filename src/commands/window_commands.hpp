#pragma once
// The window commands' arithmetic: the transparency byte and the ticker window's placement.
#include <cstdint>
#include <optional>

#include "config/app_config.hpp"
#include "shell/geometry.hpp"

namespace tw::commands {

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

}  // namespace tw::commands
