#pragma once
// Starting the program again: the path it was started from, resolved once at start-up (later an update may have
// moved the current version on), and a detached start of another process.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::shell::plugins {

// The running program's file as resolved by the first call; call it early at start-up.
const std::filesystem::path& running_executable();

// Starts argv[0] with the arguments, not waiting for it; the new process outlives this one.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace tw::shell::plugins
