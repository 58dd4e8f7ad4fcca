#include "backend_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>
#include <cstdlib>

namespace tw::test {

namespace {

pid_t spawn(const std::vector<std::string>& args, int& out_fd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        static std::string bin = TIDEWELL_BACKEND_BIN;
        argv.push_back(bin.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_fd = fds[0];
    return pid;
}

}  // namespace

BackendProcess::BackendProcess(const std::string& database) {
    int fd = -1;
    pid_ = spawn({"--listen", "127.0.0.1:0", "--database", database, "--threads", "2"}, fd);
    if (pid_ < 0) return;
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // "listening on http://127.0.0.1:PORT/api"
    const auto colon = line.rfind(':');
    const auto slash = line.find("/api", colon == std::string::npos ? 0 : colon);
    if (line.rfind("listening on http://", 0) == 0 && colon != std::string::npos && slash != std::string::npos)
        port_ = static_cast<std::uint16_t>(std::atoi(line.substr(colon + 1, slash - colon - 1).c_str()));
}

BackendProcess::~BackendProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace tw::test
