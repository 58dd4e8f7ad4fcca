/*
 * Looks up the running program's path and starts a program in a session of its own. The path is
 * cached by the first call, even when the lookup failed; spawn_detached refuses such an empty path
 * as argv[0]. The child gets this environment without the names in software_rendering_variables().
 */
#include "shell/plugins/process_control.hpp"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "shell/render_env.hpp"

extern char** environ;

namespace tw::shell::plugins {

const std::filesystem::path& running_executable() {
    static const std::filesystem::path exe = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : p;
    }();
    return exe;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::unexpected("restart failed: no program to start");
    std::vector<char*> args;
    // The pointers borrow argv's strings, so argv must stay unchanged until posix_spawn returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // its own session: it survives this one ending
    pid_t pid = 0;
    // The new instance decides on its own rendering switches, as this one did.
    const auto& own = software_rendering_variables();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Only the name is compared: "A=1" is looked up as "A".
        if (std::ranges::find(own, entry.substr(0, entry.find('='))) == own.end()) env.push_back(*e);
    }
    env.push_back(nullptr);
    int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself; errno is not consulted.
    if (rc != 0) return std::unexpected("restart failed: cannot start " + argv[0] + ": " + std::strerror(rc));
    return {};
}

}  // namespace tw::shell::plugins
