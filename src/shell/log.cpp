/*
 * Filters the shell's lines by a threshold read from the environment and writes those that pass to
 * standard error, with target and message escaped first.
 */
#include "shell/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/diag.hpp"

namespace tw::shell {

namespace {
// Read once, on the first call; later changes to the variable go unseen. 99 lies above every
// level, so an unset or unknown value silences all lines.
int threshold() {
    static const int value = [] {
        const char* env = std::getenv("TIDEWELL_LOG");
        if (!env) return 99;
        const std::string_view v(env);
        if (v == "debug") return 0;
        if (v == "info") return 1;
        if (v == "warn") return 2;
        return 99;
    }();
    return value;
}
// Indexed by the value of `LogLevel`, so both must keep the same order.
constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN"};
}  // namespace

bool log_enabled(LogLevel level) { return static_cast<int>(level) >= threshold(); }

void log(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) return;
    std::string line;
    line.reserve(target.size() + message.size() + 16);
    line += kNames[static_cast<int>(level)];
    line += ' ';
    line += diag::escape_log_text(target);
    line += ": ";
    line += diag::escape_log_text(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tw::shell
