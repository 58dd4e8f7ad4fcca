#pragma once
// Whole-file writes that readers see either before or after, never half done: a temporary file beside the target,
// flushed to disk, then renamed over it.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw::shell::plugins {

// Creates missing parent folders. Failures read "could not write {path}: {reason}".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                                       mode_t mode = 0644);

// Points `link` at `target` (a relative or absolute path) by renaming a fresh symbolic link over it.
std::expected<void, std::string> replace_symlink_atomically(const std::filesystem::path& link,
                                                            const std::filesystem::path& target);

}  // namespace tw::shell::plugins
