#pragma once
// A real PostgreSQL 15 for the tests: initdb into a temporary folder and pg_ctl on a free loopback port, run as an
// unprivileged user (as root: "nobody"), stopped when the test process ends. Each test takes a fresh database.
#include <optional>
#include <string>

namespace tw::test {

class PostgresCluster {
public:
    // The process-wide cluster, started on first use; nothing when PostgreSQL is not installed (the caller skips).
    static PostgresCluster* shared();
    ~PostgresCluster();

    // "postgresql://tidewell@127.0.0.1:PORT/NAME" of a new, empty database.
    std::string fresh_database();
    int port() const { return port_; }

    // pg_ctl on the running cluster, each waiting until done: a stop in the given mode ("fast", "immediate"), a
    // start again on the same port, a restart. False when pg_ctl fails.
    bool stop(const std::string& mode);
    bool start_again();
    bool restart(const std::string& mode);

    // Why the cluster could not start, when shared() gave nothing although PostgreSQL is installed.
    static std::string failure();

private:
    PostgresCluster() = default;
    bool start(std::string& why);
    int pg_ctl(const std::string& action);
    std::string dir_;
    std::string options_;  // the server's settings (-o)
    std::string run_as_;   // empty: the current user
    int port_ = 0;
    int serial_ = 0;
};

// The folder of PostgreSQL 15's programs, when installed.
std::optional<std::string> postgres_bin_dir();

}  // namespace tw::test
