/*
 * Runs a private PostgreSQL 15 server on loopback for the tests and creates new databases on it.
 * The first call to shared() starts it: a temporary folder, a data folder copied from a kept one
 * or made by initdb, then pg_ctl on a free port. If that start fails, later calls return null as
 * well and failure() gives the reason. The folder, port, options and user settled at the start
 * serve every later stop, restart and new database. An exit handler deletes the cluster, which
 * stops the server and removes its folder.
 */
#include "postgres_cluster.hpp"

#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

namespace tw::test {

namespace {

std::string g_failure;

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket is closed before the server binds the port, so another process may take it in between;
// start() tries again with a new one.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Makes one shell word. A single quote cannot stand inside single quotes, so it closes them, adds
// an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Gives the command's exit status, or -1 if a signal ended it or it could not be started.
int sh(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

std::optional<std::string> postgres_bin_dir() {
    const std::string dir = "/usr/lib/postgresql/15/bin";
    if (std::filesystem::exists(dir + "/initdb") && std::filesystem::exists(dir + "/pg_ctl")) return dir;
    return std::nullopt;
}

std::string PostgresCluster::failure() { return g_failure; }

// Callers on other threads wait in call_once until the one attempt is over, then all get the same
// pointer. The cluster belongs to the exit handler, so callers must not delete it.
PostgresCluster* PostgresCluster::shared() {
    static std::once_flag once;
    static PostgresCluster* cluster = nullptr;
    std::call_once(once, [] {
        if (!postgres_bin_dir()) return;
        auto* c = new PostgresCluster();
        std::string why;
        if (c->start(why)) {
            cluster = c;
            std::atexit([] { delete cluster; });
        } else {
            g_failure = why;
            delete c;
        }
    });
    return cluster;
}

bool PostgresCluster::start(std::string& why) {
    const std::string bin = *postgres_bin_dir();
    char tmpl[] = "/tmp/tidewell-pg-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        why = "mkdtemp failed";
        return false;
    }
    dir_ = tmpl;
    if (::geteuid() == 0) {
        // PostgreSQL refuses to run as root.
        passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) {
            why = "no user nobody";
            return false;
        }
        run_as_ = "nobody";
        // mkdtemp makes the folder for its owner alone, so the user the server runs as has to own
        // it.
        if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            why = "chown failed";
            return false;
        }
    }
    const std::string as = run_as_.empty() ? "" : "runuser -u " + run_as_ + " -- ";
    const std::string data = dir_ + "/data";
    // initdb once for the machine's user: every later cluster starts from a copy of its data folder, which appears
    // whole or not at all (renamed into place).
    const auto kept = std::filesystem::temp_directory_path() / ("tidewell-pg15-data-" + std::to_string(::geteuid()));
    // cp -a keeps owner and mode, which PostgreSQL checks on its data folder. A copy that fails
    // falls through to initdb.
    if (!std::filesystem::exists(kept / "PG_VERSION") || sh("cp -a " + quote(kept.string()) + " " + quote(data)) != 0) {
        std::error_code ec;
        // Clears what a broken copy left, as initdb refuses a folder that is not empty.
        std::filesystem::remove_all(data, ec);
        if (sh(as + bin + "/initdb -D " + quote(data) + " -U tidewell --auth=trust -N -E UTF8 --locale=C >" +
               quote(dir_ + "/initdb.log") + " 2>&1") != 0) {
            why = "initdb failed (see " + dir_ + "/initdb.log)";
            return false;
        }
        const std::string staged = kept.string() + ".tmp" + std::to_string(::getpid());
        // Copied before the server has ever run on the data. If another process put its folder in
        // place first, the rename fails on the non-empty target and only this staged copy is
        // removed.
        if (sh("cp -a " + quote(data) + " " + quote(staged)) != 0 || ::rename(staged.c_str(), kept.c_str()) != 0)
            std::filesystem::remove_all(staged, ec);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        // Kept in options_, so a later start or restart uses the same port and the addresses
        // already handed out stay valid.
        options_ = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port_) +
                   " -c unix_socket_directories=" + dir_ + " -c fsync=off -c max_connections=200";
        if (pg_ctl("start") == 0) return true;
    }
    why = "pg_ctl start failed (see " + dir_ + "/server.log)";
    return false;
}

// With -w it waits up to 30 s for the action to finish. The action is not quoted, since it may be
// several words such as "-m fast stop".
int PostgresCluster::pg_ctl(const std::string& action) {
    const std::string as = run_as_.empty() ? "" : "runuser -u " + run_as_ + " -- ";
    return sh(as + *postgres_bin_dir() + "/pg_ctl -D " + quote(dir_ + "/data") + " -l " + quote(dir_ + "/server.log") +
              " -w -t 30 -o " + quote(options_) + " " + action + " >/dev/null 2>&1");
}

bool PostgresCluster::stop(const std::string& mode) { return pg_ctl("-m " + mode + " stop") == 0; }
bool PostgresCluster::start_again() { return pg_ctl("start") == 0; }
bool PostgresCluster::restart(const std::string& mode) { return pg_ctl("-m " + mode + " restart") == 0; }

PostgresCluster::~PostgresCluster() {
    const std::string as = run_as_.empty() ? "" : "runuser -u " + run_as_ + " -- ";
    sh(as + *postgres_bin_dir() + "/pg_ctl -D " + quote(dir_ + "/data") + " -m immediate -w stop >/dev/null 2>&1");
    std::error_code ec;
    // Only after the server has stopped; the error_code form keeps a failed removal from throwing
    // out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

// Process id and counter keep names apart: process 4321 with the counter at 2 gives t4321_2.
std::string PostgresCluster::fresh_database() {
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
    const std::string base = "postgresql://tidewell@127.0.0.1:" + std::to_string(port_);
    soci::session admin(soci::postgresql,
                        "host=127.0.0.1 port=" + std::to_string(port_) + " user=tidewell dbname=postgres");
    admin << "CREATE DATABASE " + name;
    return base + "/" + name;
}

}  // namespace tw::test
