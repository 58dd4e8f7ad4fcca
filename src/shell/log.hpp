#pragma once
// The shell's diagnostic lines. Written to standard error when TIDEWELL_LOG allows their level, else dropped.
#include <string_view>

namespace tw::shell {

enum class LogLevel { debug, info, warn };

bool log_enabled(LogLevel level);
void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace tw::shell
