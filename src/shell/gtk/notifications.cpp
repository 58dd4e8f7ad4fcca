/*
 * Shows notifications through libnotify and holds a reference to each shown one in live_ until it
 * is reported closed, so that a click can still reach its callback. libnotify is set up by the
 * first show() and shut down by the destructor.
 */
#include "shell/gtk/notifications.hpp"

#include <cstring>
#include <functional>

#include <gtk/gtk.h>

namespace tw::shell::gtk {

namespace {

constexpr const char* kDefaultAction = "default";
constexpr const char* kDefaultActionLabel = "显示窗口";

void on_action(NotifyNotification*, char*, gpointer data) {
    const auto& click = *static_cast<std::function<void()>*>(data);
    if (click) click();
}

// libnotify calls this when it drops the action, so the callback lives as long as the notification
// can use it.
void free_click(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

DesktopNotifier::~DesktopNotifier() {
    // Disconnected before the release, so that a late closed signal cannot reach a destroyed
    // notifier.
    for (auto* n : live_) {
        g_signal_handlers_disconnect_by_data(n, this);
        g_object_unref(n);
    }
    if (initialised_) notify_uninit();
}

bool DesktopNotifier::server_reads_markup() const {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    // The caller owns both the list and its strings.
    g_list_free_full(caps, g_free);
    return markup;
}

std::expected<void, std::string> DesktopNotifier::show(DesktopNotification notification) {
    if (!initialised_) {
        if (!notify_init(app_name_.c_str())) return std::unexpected("cannot set up desktop notifications");
        initialised_ = true;
    }
    std::string body = std::move(notification.body);
    // To a server that reads markup a literal < would begin a tag, so the text is escaped; other
    // servers get it unchanged.
    if (server_reads_markup()) {
        gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        body = escaped;
        g_free(escaped);
    }
    const bool themed =
        !icon_name_.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name_.c_str());
    NotifyNotification* n =
        notify_notification_new(notification.summary.c_str(), body.c_str(), themed ? icon_name_.c_str() : nullptr);
    if (!themed) {
        GList* icons = gtk_window_get_default_icon_list();
        if (icons) notify_notification_set_image_from_pixbuf(n, GDK_PIXBUF(icons->data));
        // Only the list is ours to free, not the pixbufs in it.
        g_list_free(icons);
    }
    if (!notification.desktop_entry.empty())
        notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(notification.desktop_entry.c_str()));
    if (notification.on_click) {
        notify_notification_add_action(n, kDefaultAction, kDefaultActionLabel, on_action,
                                       new std::function<void()>(std::move(notification.on_click)), free_click);
    }
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
        std::string text = error ? error->message : "the notification was not shown";
        if (error) g_error_free(error);
        g_object_unref(n);
        return std::unexpected(std::move(text));
    }
    g_signal_connect(n, "closed", G_CALLBACK(on_closed), this);
    // Reached only after a successful show, so a failed one leaves nothing behind.
    live_.insert(n);
    return {};
}

void DesktopNotifier::on_closed(NotifyNotification* n, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    // Whoever removes the entry also releases the reference, so a repeated signal cannot release
    // it twice.
    if (self->live_.erase(n) == 0) return;
    g_signal_handlers_disconnect_by_data(n, self);
    // Released once the signal has returned: libnotify still uses the object after emitting it.
    g_idle_add(
        [](gpointer p) {
            g_object_unref(p);
            return G_SOURCE_REMOVE;
        },
        n);
}

}  // namespace tw::shell::gtk
