// Desktop services: the notification service on the session bus, and the opener's scope.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "private_session.hpp"
#include "shell/plugins/desktop_services.hpp"

namespace {

namespace sp = tw::shell::plugins;

// Passes through three states of one bus: no owner of the name, an owner, and the owner gone. The
// answer follows each time, so it is looked up per call and not remembered.
TEST(NotificationPermission, GrantedWhenTheSessionBusHasANotificationService) {
    tw::test::PrivateSession session;
    ASSERT_TRUE(session.running());
    EXPECT_FALSE(sp::notification_service_available());

    // This connection only takes the name and exports no object, so owning the name is enough to
    // count as a service.
    GDBusConnection* daemon = session.connect();
    ASSERT_NE(daemon, nullptr);
    GVariant* r =
        g_dbus_connection_call_sync(daemon, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_TRUE(sp::notification_service_available());

    // A bus frees the names of a connection that goes away, so closing it withdraws the service
    // without a ReleaseName call.
    g_dbus_connection_close_sync(daemon, nullptr, nullptr);
    g_object_unref(daemon);
    EXPECT_FALSE(sp::notification_service_available());
}

TEST(NotificationPermission, NoBusMeansNoService) {
    tw::test::PrivateSession session;
    // No socket exists at this path, so connecting fails, and that counts as "no service" rather
    // than an error.
    tw::test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tidewell-bus");
    EXPECT_FALSE(sp::notification_service_available());
}

TEST(Opener, OutsideTheScopeNothingIsOpened) {
    const auto table = tw::config::build_command_access_table();
    // The near misses show how exact the match is: upper-case HTTPS, a leading space and "http:/x"
    // with one slash are all refused. The app's own address is not opened either.
    for (const char* no : {"file:///etc/passwd", "HTTPS://example.com", "javascript:alert(1)", "ftp://h/x", "data:,x",
                           "tidewell://localhost/index.html", " https://x", "", "http:/x", "sms:10086"}) {
        auto r = sp::open_url(table.opener_scope(), no);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + no);
    }
}

TEST(Opener, OpensThroughTheDesktopDefaultHandler) {
    // A desktop whose default browser and mail program is a script that records the address it was given.
    tw::test::TempDir desk;
    const auto record = desk.path() / "opened";
    const auto script = desk.path() / "record.sh";
    // One line per launch, appended, so the second address does not overwrite the first and the
    // lines can be counted below.
    tw::test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    tw::test::write_file(desk.path() / "data" / "applications" / "tidewell-test-handler.desktop",
                         "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                             " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    tw::test::write_file(desk.path() / "config" / "mimeapps.list",
                         "[Default Applications]\nx-scheme-handler/https=tidewell-test-handler.desktop\n"
                         "x-scheme-handler/mailto=tidewell-test-handler.desktop\n");
    // Kept in named strings because the pointers from c_str() must stay valid in the next
    // statement. "none" is never created, so handlers installed system-wide are not found.
    const std::string data = (desk.path() / "data").string(), config = (desk.path() / "config").string(),
                      none = (desk.path() / "none").string();
    tw::test::ScopedEnv e1("XDG_DATA_HOME", data.c_str()), e2("XDG_CONFIG_HOME", config.c_str()),
        e3("XDG_DATA_DIRS", none.c_str()), e4("XDG_CONFIG_DIRS", none.c_str());

    const auto table = tw::config::build_command_access_table();
    auto r = sp::open_url(table.opener_scope(), "https://www.tidewell.app/help?q=a b");
    ASSERT_TRUE(r) << r.error();
    r = sp::open_url(table.opener_scope(), "mailto:help@tidewell.app");
    ASSERT_TRUE(r) << r.error();
    std::string opened;
    // open_url can return before the script has written its line, so the file is polled for up to
    // 100 x 50 ms = 5 s, until both lines have arrived.
    for (int i = 0; i < 100; ++i) {
        opened = tw::test::read_file(record);
        if (std::count(opened.begin(), opened.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stops before the space in the address, so it holds however the space is encoded.
    EXPECT_NE(opened.find("https://www.tidewell.app/help?q=a"), std::string::npos) << opened;
    EXPECT_NE(opened.find("mailto:help@tidewell.app\n"), std::string::npos) << opened;
}

}  // namespace
