#pragma once
// The tidewell-backend program run by a test as its own process: started on a free loopback port, read until it
// says it listens, stopped with the signal the test chooses.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::test {

struct ProcessOptions {
    std::optional<unsigned long> file_size_limit;  // RLIMIT_FSIZE in bytes (a full disk), SIGXFSZ ignored
    bool create = true;                            // --create: a missing SQLite file is made
    std::string user;                              // run as this user (the test runs as root); empty: as itself
};

class BackendProcess {
public:
    BackendProcess(const std::string& database, ProcessOptions options = {});
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    bool running() const { return pid_ > 0 && port_ != 0; }
    std::uint16_t port() const { return port_; }
    // What it wrote (standard output and error) until it listened, or until it ended.
    const std::string& output() const { return output_; }
    // Sends the signal and waits for the process; gives its exit status as waitpid reports it.
    int stop(int signal);

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string output_;
};

}  // namespace tw::test
