/*
 * Asks the session bus about the notification service and hands permitted URLs to the desktop. The
 * bus check blocks its caller: it opens a private connection, runs up to two queries through
 * bus_has_name and closes the connection again, and a failure to connect or to get a reply counts
 * as no service. open_url consults the scope before it touches the desktop.
 */
#include "shell/plugins/desktop_services.hpp"

#include <gio/gio.h>

#include "shell/render_env.hpp"

namespace tw::shell::plugins {

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";

// Reads two reply shapes: with list set, an array of names that is searched; otherwise one name is
// sent and a boolean comes back. A call that fails or exceeds 5000 ms yields false.
bool bus_has_name(GDBusConnection* bus, const char* method, bool list) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        list ? nullptr : g_variant_new("(s)", kNotifications), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    bool found = false;
    if (list) {
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (g_variant_iter_loop(names, "&s", &name)) {
            if (g_strcmp0(name, kNotifications) == 0) found = true;
        }
        g_variant_iter_free(names);
    } else {
        // g_variant_get writes a gboolean, which is int-sized, so a C++ bool must not be passed in
        // its place.
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        found = has;
    }
    g_variant_unref(reply);
    return found;
}

}  // namespace

bool notification_service_available() {
    // A connection of its own, closed again: the shared session connection ends the process when its bus goes away.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return false;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // A service started on demand has no owner until its first use, so the activatable names are
    // asked when no owner is found. At 5 s each, the two queries can take 10 s.
    const bool found = bus_has_name(bus, "NameHasOwner", false) || bus_has_name(bus, "ListActivatableNames", true);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return found;
}

std::expected<void, std::string> open_url(const config::UrlScope& scope, std::string_view url) {
    const std::string u(url);
    if (!scope.allows(url)) return std::unexpected(config::not_allowed_to_open_url(url));
    GError* error = nullptr;
    GAppLaunchContext* launch = g_app_launch_context_new();
    // Affects only the environment of the launched handler; this process keeps its own variables.
    for (const auto& name : software_rendering_variables()) g_app_launch_context_unsetenv(launch, name.c_str());
    const bool opened = g_app_info_launch_default_for_uri(u.c_str(), launch, &error);
    g_object_unref(launch);
    if (!opened) {
        std::string text = error && error->message ? error->message : "no handler";
        g_clear_error(&error);
        return std::unexpected("Failed to open url " + u + ": " + text);
    }
    return {};
}

}  // namespace tw::shell::plugins
