#pragma once
// The tidewell-backend program as the tests run it: a server process on a loopback port the system picks, or one
// of its subcommands to completion.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tw::test {

class BackendProcess {
public:
    // Starts `tidewell-backend --listen 127.0.0.1:0 --database URL` and waits for its "listening on" line.
    explicit BackendProcess(const std::string& database);
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

struct CommandResult {
    int status = -1;  // the exit status
    std::string out;  // standard output
};

// Runs tidewell-backend with these arguments and waits for it.
CommandResult run_backend_command(const std::vector<std::string>& args);

}  // namespace tw::test
