#pragma once
// A private D-Bus session bus for one test, started by the test (no service files, so nothing is activated), and
// optionally a gnome-keyring-daemon on it unlocked with a test password. The process environment points at the
// private session while the object lives.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "plugin_support.hpp"

extern char** environ;

namespace tw::test {

class PrivateSession {
public:
    PrivateSession() {
        const auto root = dir_.path();
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "run");
        ::chmod((root / "run").c_str(), 0700);
        write_file(root / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                       root.string() +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n");
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const std::string conf = "--config-file=" + (root / "bus.conf").string();
        bus_pid_ = spawn({"dbus-daemon", conf, "--nofork", "--print-address=3"}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        address_ = line;
        set_env("DBUS_SESSION_BUS_ADDRESS", address_);
        set_env("HOME", (root / "home").string());
        set_env("XDG_DATA_HOME", (root / "home" / "data").string());
        set_env("XDG_RUNTIME_DIR", (root / "run").string());
    }

    ~PrivateSession() {
        // The shared session connection ends the process when its bus goes away; let it simply close.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        }
        secret_service_disconnect();
        stop(keyring_pid_);
        stop(bus_pid_);
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    bool running() const { return bus_pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }

    // Starts gnome-keyring-daemon's secret service on the bus, its login keyring unlocked with `password`, and
    // waits until it owns org.freedesktop.secrets.
    bool start_keyring(const std::string& password) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        (void)!::write(in[1], password.data(), password.size());
        ::close(in[1]);
        return keyring_pid_ > 0 && wait_for_name("org.freedesktop.secrets");
    }

    // A connection of the test's own to the private bus.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    bool wait_for_name(const char* name) const {
        GDBusConnection* bus = connect();
        if (!bus) return false;
        bool found = false;
        for (int i = 0; i < 200 && !found; ++i) {
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (r) {
                gboolean has = FALSE;
                g_variant_get(r, "(b)", &has);
                g_variant_unref(r);
                found = has;
            }
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return found;
    }

private:
    static pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* fa) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        return posix_spawnp(&pid, argv[0].c_str(), fa, nullptr, args.data(), environ) == 0 ? pid : -1;
    }

    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    void set_env(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    TempDir dir_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    std::string address_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// GLib makes its shared session-bus connection once per process and keeps it after its bus is gone. A test that
// reaches the session bus through it (libsecret does) therefore runs its body in a fresh process of the test binary.
inline void in_fresh_process(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace tw::test
