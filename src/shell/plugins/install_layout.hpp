#pragma once
// The per-user installation that can update itself:
//   <root>/versions/<version>/tidewell   one folder per installed version
//   <root>/current -> versions/<version> the stable entry, switched atomically by an install
// The launcher <root>/current/tidewell always starts the current version; the running program's own file is
// never replaced.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell::plugins {

inline constexpr std::string_view kProgramFileName = "tidewell";

struct InstallLayout {
    std::filesystem::path root;

    // $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
    static InstallLayout for_user(std::string_view identifier);

    std::filesystem::path versions_dir() const { return root / "versions"; }
    std::filesystem::path current_link() const { return root / "current"; }
    std::filesystem::path launcher() const { return current_link() / kProgramFileName; }
    std::filesystem::path program_of(std::string_view version) const {
        return versions_dir() / std::string(version) / kProgramFileName;
    }

    // The version whose program `executable` is, when it lies in this layout.
    std::optional<std::string> version_of(const std::filesystem::path& executable) const;
};

// What a restart or a login entry starts: the launcher for a program of the layout, else the program itself.
std::filesystem::path stable_program_path(const InstallLayout& layout, const std::filesystem::path& executable);

// Fails with a clear text when `executable` was not started from the layout (a system package, a build tree).
std::expected<void, std::string> check_self_update(const InstallLayout& layout,
                                                   const std::filesystem::path& executable);

// Writes the package as the program of `version` and switches the current entry to it.
std::expected<void, std::string> install_version(const InstallLayout& layout, std::string_view version,
                                                 std::string_view package);

}  // namespace tw::shell::plugins
