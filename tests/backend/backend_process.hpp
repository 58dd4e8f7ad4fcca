#pragma once
// The tidewell-backend program as the tests run it: a server process on a loopback port the system picks.
#include <sys/types.h>

#include <cstdint>
#include <string>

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

}  // namespace tw::test
