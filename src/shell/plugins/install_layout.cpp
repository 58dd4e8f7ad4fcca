/*
 * Decides whether a program belongs to the tree of versioned folders and installs new versions
 * into it. version_of is the test the rest leans on: stable_program_path and check_self_update ask
 * only whether it returns a value.
 */
#include "shell/plugins/install_layout.hpp"

#include <cstdlib>
#include <system_error>

#include "shell/plugins/atomic_file.hpp"

namespace tw::shell::plugins {

namespace fs = std::filesystem;

namespace {

// Resolves symbolic links, so a start through current/tidewell is seen as, say,
// versions/1.2.0/tidewell.
fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

InstallLayout InstallLayout::for_user(std::string_view identifier) {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        base = fs::temp_directory_path();
    }
    return {base / std::string(identifier)};
}

std::optional<std::string> InstallLayout::version_of(const fs::path& executable) const {
    const fs::path exe = canonical_or_self(executable);
    if (exe.filename() != kProgramFileName) return std::nullopt;
    const fs::path version_dir = exe.parent_path();
    // Both sides are resolved, since the data folder may itself lie behind a link. With root /d,
    // /d/versions/1.2.0/tidewell gives 1.2.0, while /d/versions/tidewell gives nothing.
    if (version_dir.parent_path() != canonical_or_self(versions_dir())) return std::nullopt;
    return version_dir.filename().string();
}

fs::path stable_program_path(const InstallLayout& layout, const fs::path& executable) {
    return layout.version_of(executable) ? layout.launcher() : executable;
}

std::expected<void, std::string> check_self_update(const InstallLayout& layout, const fs::path& executable) {
    if (!layout.version_of(executable)) {
        return std::unexpected(
            "this installation cannot update itself: the program was not started from its per-user installation");
    }
    return {};
}

std::expected<void, std::string> install_version(const InstallLayout& layout, std::string_view version,
                                                 std::string_view package) {
    // The program is completely written before the link moves, so a failure here leaves the old
    // version current. Mode 0755 makes it executable.
    if (auto w = write_file_atomically(layout.program_of(version), package, 0755); !w) {
        return std::unexpected("update install failed: " + w.error());
    }
    // The link text is relative, such as versions/1.2.0, so it stays valid when the whole root is
    // moved.
    if (auto l = replace_symlink_atomically(layout.current_link(), fs::path("versions") / std::string(version)); !l) {
        return std::unexpected("update install failed: " + l.error());
    }
    return {};
}

}  // namespace tw::shell::plugins
