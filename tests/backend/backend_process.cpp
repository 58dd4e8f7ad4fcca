/*
 * Runs the backend program as a child process and reads both its output streams through one pipe
 * until it names its port. The constructor forks, applies limits and user in the child before
 * exec, then polls in the parent for about twenty seconds at most. A failure leaves port_ at zero,
 * so running() is false and output_ holds what was read. stop() ends and reaps the child, and the
 * destructor does so with SIGKILL.
 */
#include "backend_process.hpp"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace tw::test {

BackendProcess::BackendProcess(const std::string& database, ProcessOptions options) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        if (options.file_size_limit) {
            rlimit limit{*options.file_size_limit, *options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        if (!options.user.empty()) {
            const passwd* pw = ::getpwnam(options.user.c_str());
            // The user id is dropped last: after setuid the child may no longer change its groups.
            if (pw == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
                ::_exit(126);
        }
        std::vector<const char*> argv{TIDEWELL_BACKEND_BIN, "--listen", "127.0.0.1:0", "--database", database.c_str(),
                                      "--threads",          "4"};
        if (options.create) argv.push_back("--create");
        argv.push_back(nullptr);
        ::execv(TIDEWELL_BACKEND_BIN, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        const auto n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        output_.append(buf, static_cast<std::size_t>(n));
        const std::string marker = "listening on http://127.0.0.1:";
        // Waiting for /api behind the address means the port's digits have all arrived, even when
        // a read cuts the line in the middle of them.
        if (auto at = output_.find(marker); at != std::string::npos && output_.find("/api", at) != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::atoi(output_.c_str() + at + marker.size()));
            return;
        }
    }
}

int BackendProcess::stop(int signal) {
    int status = 0;
    if (pid_ > 0) {
        ::kill(pid_, signal);
        ::waitpid(pid_, &status, 0);
        // A second stop(), as from the destructor, then signals nothing.
        pid_ = -1;
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    return status;
}

BackendProcess::~BackendProcess() { stop(SIGKILL); }

}  // namespace tw::test
