/*
 * Runs the backend program as a child process, collects its standard output through a pipe until
 * the writing end closes, then reaps the child and returns its exit code.
 */
#include "backend_command.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace tw::test {

CommandResult run_backend_command(const std::vector<std::string>& args) {
    CommandResult r;
    // Built before the fork: the child of a threaded process must not allocate.
    std::string bin = TIDEWELL_BACKEND_BIN;
    std::vector<char*> argv{bin.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, as do a failed pipe or fork; a failed exec gives 127.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace tw::test
