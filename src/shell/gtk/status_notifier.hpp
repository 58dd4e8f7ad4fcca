#pragma once
// The tray icon as our own StatusNotifierItem on the session bus, with its menu served by libdbusmenu-glib.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <expected>
#include <memory>
#include <string>

#include "shell/tray.hpp"

namespace tw::shell::gtk {

class StatusNotifierItem final : public TrayIcon {
public:
    // Builds the menu and the item and offers it to the StatusNotifierWatcher. A session without a bus or without a
    // watcher is not an error: the item then waits for a watcher to appear. `app_id` and `title` name the program.
    static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> create(TraySettings settings,
                                                                                  std::string app_id,
                                                                                  std::string title);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    const std::string& id() const override { return settings_.id; }
    bool hosted() const override { return registered_ && host_present_; }

private:
    StatusNotifierItem(TraySettings settings, std::string app_id, std::string title);
    std::expected<void, std::string> build_menu();
    std::expected<void, std::string> export_item();
    void register_now();
    void register_async();
    void read_host_async();

    static void on_method(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                     const char* property, GError** error, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
    static void on_host_signal(GDBusConnection*, const char* sender, const char* path, const char* iface,
                               const char* signal, GVariant* params, gpointer self);
    static void on_menu_item(DbusmenuMenuitem* item, guint timestamp, gpointer self);

    GVariant* icon_pixmap() const;

    TraySettings settings_;
    std::string app_id_;
    std::string title_;
    std::string bus_name_;
    std::string watcher_owner_;  // unique name of the watcher that took the item
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    DbusmenuServer* menu_server_ = nullptr;
    DbusmenuMenuitem* menu_root_ = nullptr;
    guint object_id_ = 0;
    guint watch_id_ = 0;
    guint host_registered_sub_ = 0;
    guint host_unregistered_sub_ = 0;
    bool registered_ = false;
    bool host_present_ = false;
};

}  // namespace tw::shell::gtk
