// Desktop services: the notification service on the session bus, and the opener's scope.
#include <string>

#include <gtest/gtest.h>

#include "private_session.hpp"
#include "shell/plugins/desktop_services.hpp"

namespace {

namespace sp = tw::shell::plugins;

TEST(NotificationPermission, GrantedWhenTheSessionBusHasANotificationService) {
    tw::test::PrivateSession session;
    ASSERT_TRUE(session.running());
    EXPECT_FALSE(sp::notification_service_available());

    GDBusConnection* daemon = session.connect();
    ASSERT_NE(daemon, nullptr);
    GVariant* r = g_dbus_connection_call_sync(daemon, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_TRUE(sp::notification_service_available());

    g_dbus_connection_close_sync(daemon, nullptr, nullptr);
    g_object_unref(daemon);
    EXPECT_FALSE(sp::notification_service_available());
}

TEST(NotificationPermission, NoBusMeansNoService) {
    tw::test::PrivateSession session;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tidewell-bus", 1);
    EXPECT_FALSE(sp::notification_service_available());
}

TEST(Opener, ScopeAllowsWebMailAndPhoneOnly) {
    for (const char* ok : {"https://www.tidewell.app/help", "http://127.0.0.1:8080/", "mailto:help@tidewell.app",
                           "tel:+8610123456", "https://", "mailto:"}) {
        EXPECT_TRUE(sp::url_in_opener_scope(ok)) << ok;
    }
    for (const char* no : {"file:///etc/passwd", "HTTPS://example.com", "javascript:alert(1)", "ftp://h/x", "data:,x",
                           "tidewell://localhost/index.html", "smb://h/share", " https://x", "", "http:/x",
                           "sms:10086"}) {
        EXPECT_FALSE(sp::url_in_opener_scope(no)) << no;
        auto r = sp::open_url(no);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + no);
    }
}

}  // namespace
