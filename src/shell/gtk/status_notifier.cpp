/*
 * Offers a tray icon on the session bus as a StatusNotifierItem, with its menu as a separate
 * dbusmenu object, and registers it with the desktop's watcher. create() builds the menu,
 * connects, exports the item and registers it with blocking calls; later registrations are
 * asynchronous and follow the watcher's name on the bus. registered_, host_present_ and
 * watcher_owner_ hold what is known about the watcher, and both paths update them. Clicks and menu
 * choices come back through on_method and on_menu_item to the callbacks in settings_.
 */
#include "shell/gtk/status_notifier.hpp"

#include <unistd.h>

#include <optional>

#include "util/fmt.hpp"
#include "util/diag.hpp"

namespace tw::shell::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Bounds each call. The ones made during create() block the calling thread, so a watcher that does
// not answer delays start-up by this long per call.
constexpr int kCallTimeoutMs = 2000;

// GDBus checks incoming calls against this description before on_method runs, so that function
// need not test argument types. The property names and types must agree with what on_get_property
// returns.
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Consumes the error: the caller must not read or free it afterwards. A null error still gives a
// usable text.
std::string take_message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Finishes an asynchronous call: false, with the error freed, when it was cancelled (the item may be gone then);
// otherwise `reply` is the reply, or null with `error` set.
bool finish_call(GObject* source, GAsyncResult* result, GVariant*& reply, GError*& error) {
    reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!cancelled(error)) return true;
    g_error_free(error);
    return false;
}

// The boolean in the "(v)" reply of a property Get, unreferencing the reply; nothing without a reply or boolean.
std::optional<bool> take_boolean(GVariant* reply) {
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> out;
    // A value of another type is ignored and not converted, so the caller keeps its default.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

// The element type has to be given, since an empty array has no child to take it from.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The cancellable exists from the start, so the destructor can use it without a check even when
// create() gives up early.
StatusNotifierItem::StatusNotifierItem(TraySettings settings, std::string app_id, std::string title)
    : settings_(std::move(settings)),
      app_id_(std::move(app_id)),
      title_(std::move(title)),
      cancellable_(g_cancellable_new()) {}

// A menu or export that fails is an error, but a missing session bus is not: the caller then gets
// a working object without an icon. On an early return the destructor clears up the half-built
// item, which is why it tests each id and pointer before use.
std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::create(TraySettings settings,
                                                                                           std::string app_id,
                                                                                           std::string title) {
    std::unique_ptr<StatusNotifierItem> item(
        new StatusNotifierItem(std::move(settings), std::move(app_id), std::move(title)));
    // Built before the bus is contacted, because export_item() hands the finished root to the menu
    // server.
    if (auto menu = item->build_menu(); !menu) return std::unexpected(std::move(menu.error()));

    GError* error = nullptr;
    item->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!item->bus_) {
        diag::event(diag::Level::Warn, "shell::tray",
                    "no session bus, the tray icon is not shown: " + take_message(error));
        return item;
    }
    if (auto exported = item->export_item(); !exported) return std::unexpected(std::move(exported.error()));
    // A failure here is not passed on, as the name watch set up by export_item() registers the
    // item once a watcher appears.
    item->register_now();
    return item;
}

// The order matters. Cancelling comes first, so that replies still on their way find the call
// cancelled and leave the object alone. The watch, subscriptions and exported object go next,
// while the connection they belong to is still held.
StatusNotifierItem::~StatusNotifierItem() {
    g_cancellable_cancel(cancellable_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (bus_) {
        if (host_registered_sub_) g_dbus_connection_signal_unsubscribe(bus_, host_registered_sub_);
        if (host_unregistered_sub_) g_dbus_connection_signal_unsubscribe(bus_, host_unregistered_sub_);
        if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    }
    if (menu_server_) g_object_unref(menu_server_);
    if (menu_root_) {
        g_signal_handlers_disconnect_by_data(menu_root_, this);
        GList* children = dbusmenu_menuitem_get_children(menu_root_);
        // The items may be referenced elsewhere and outlive this object, so their handlers are cut
        // off one by one. The list belongs to the root and is not freed here.
        for (GList* c = children; c; c = c->next) g_signal_handlers_disconnect_by_data(c->data, this);
        g_object_unref(menu_root_);
    }
    if (bus_) g_object_unref(bus_);
    g_object_unref(cancellable_);
}

// Items are appended in the order of the settings. If one cannot be created, the root with the
// items added so far stays in menu_root_ for the destructor.
std::expected<void, std::string> StatusNotifierItem::build_menu() {
    menu_root_ = dbusmenu_menuitem_new();
    if (!menu_root_) return std::unexpected("cannot create the tray menu");
    for (const auto& entry : settings_.menu) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (!item) return std::unexpected(tw::util::fmt("cannot create the tray menu item `{}`", entry.id));
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
        // The id is copied and freed together with the item, and on_menu_item reads it back under
        // the same key.
        g_object_set_data_full(G_OBJECT(item), "tidewell-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item), this);
        dbusmenu_menuitem_child_append(menu_root_, item);
        g_object_unref(item);  // the root holds it
    }
    return {};
}

std::expected<void, std::string> StatusNotifierItem::export_item() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!node) return std::unexpected("cannot describe the tray icon: " + take_message(error));
    // There is no setter, which fits the description, where each property is read-only.
    static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
    object_id_ =
        g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    // The registration keeps its own reference to the interface, so the parsed description can go
    // whether or not it succeeded.
    g_dbus_node_info_unref(node);
    if (object_id_ == 0) return std::unexpected("cannot export the tray icon: " + take_message(error));

    menu_server_ = dbusmenu_server_new(kMenuPath);
    if (!menu_server_) return std::unexpected("cannot export the tray menu");
    dbusmenu_server_set_root(menu_server_, menu_root_);

    // A well-known name of our own, as watchers expect; the unique name serves when it cannot be had.
    bus_name_ = tw::util::fmt("org.kde.StatusNotifierItem-{}-1", static_cast<long>(getpid()));
    // Process 4321 asks for org.kde.StatusNotifierItem-4321-1. Without the flag a name already
    // taken would put this process in a queue, and it could become the owner at some later time.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    guint32 outcome = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
    } else {
        // A failed request is not reported: outcome stays 0, which leads to the unique name below.
        g_error_free(error);
        error = nullptr;
    }
    // This must be settled before registration, because bus_name_ is what the watcher is told. Any
    // outcome but 1 means the well-known name cannot be relied on.
    if (outcome != 1 /* primary owner */) bus_name_ = g_dbus_connection_get_unique_name(bus_);

    // Subscribed by the watcher's well-known name, so the subscription stays valid when another
    // process takes that name over.
    host_registered_sub_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherInterface,
                                                              "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                                                              G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
    host_unregistered_sub_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherInterface, "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
    // The first callback comes from the main loop, after create() has finished its blocking
    // registration, and reports the state at that time. on_watcher_appeared therefore has to
    // recognise a watcher already dealt with.
    watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                               on_watcher_vanished, this, nullptr);
    return {};
}

void StatusNotifierItem::register_now() {
    // Synchronous once at start-up, so the setup hook knows whether a host shows the icon.
    GError* error = nullptr;
    // Auto-start is off, so asking does not launch a watcher on a desktop that runs none.
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                                    g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                    kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        diag::event(diag::Level::Info, "shell::tray", "no tray host: " + take_message(error));
        return;
    }
    g_variant_unref(reply);
    registered_ = true;
    diag::event(diag::Level::Debug, "shell::tray", tw::util::fmt("tray icon registered as {}", bus_name_));

    // The owner's unique name is noted for on_watcher_appeared. If this call fails, watcher_owner_
    // stays empty and the item is simply registered once more.
    reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
                                        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply) {
        const char* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        // Copied before the unref, because &s only borrows the text from the reply.
        watcher_owner_ = owner;
        g_variant_unref(reply);
    }
    // A watcher that cannot tell whether a host is there is taken to have one.
    host_present_ = true;
    reply = g_dbus_connection_call_sync(bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                        nullptr);
    // An error or a value that is not a boolean leaves the assumption above in place.
    if (const auto present = take_boolean(reply)) host_present_ = *present;
}

// Used whenever a watcher turns up after start-up, so that the main loop is not blocked.
// registered_ is still false while the call is under way and becomes true only with a successful
// reply.
void StatusNotifierItem::register_async() {
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* reply = nullptr;
            GError* error = nullptr;
            // Has to come before data is used: after a cancelled call the pointer may refer to an
            // object already deleted.
            if (!finish_call(source, result, reply, error)) return;
            auto* self = static_cast<StatusNotifierItem*>(data);
            if (!reply) {
                diag::event(diag::Level::Info, "shell::tray", "the tray host refused the icon: " + take_message(error));
                // There is no retry on a timer; the next attempt comes when a watcher appears
                // under the name again.
                return;
            }
            g_variant_unref(reply);
            self->registered_ = true;
            diag::event(diag::Level::Debug, "shell::tray",
                        tw::util::fmt("tray icon registered as {}", self->bus_name_));
            // Asked only after the registration has succeeded, the same order as in
            // register_now().
            self->read_host_async();
        },
        this);
}

// Asks the watcher again whether a host is there, after a registration and after each host signal.
// It uses the same cancellable, so a reply that arrives during or after destruction is dropped.
void StatusNotifierItem::read_host_async() {
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* reply = nullptr;
            GError* error = nullptr;
            if (!finish_call(source, result, reply, error)) return;
            auto* self = static_cast<StatusNotifierItem*>(data);
            // Set before the reply is examined, so both a failed call and an unusable value count
            // as a host being present, as at start-up.
            self->host_present_ = true;
            if (!reply) {
                g_error_free(error);
                return;
            }
            if (const auto present = take_boolean(reply)) self->host_present_ = *present;
        },
        this);
}

// Example: start-up noted the owner :1.20. If the first callback names :1.20 too, nothing is done.
// If the watcher restarts as :1.57, the new process knows nothing of the item, so it is registered
// again.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    if (self->registered_ && self->watcher_owner_ == owner) return;  // the start-up registration went there already
    self->watcher_owner_ = owner;
    self->registered_ = false;
    self->register_async();
}

// GDBus also calls this when no watcher exists at the start. registered_ is then false, and
// nothing is logged.
void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    if (self->registered_) diag::event(diag::Level::Info, "shell::tray", "the tray host went away");
    self->registered_ = false;
    self->host_present_ = false;
    self->watcher_owner_.clear();
}

void StatusNotifierItem::on_host_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                        gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // The signal does not say whether other hosts remain, so the watcher is asked in either case.
    // Without a registration the question can wait, since a later one asks it anyway.
    if (self->registered_) self->read_host_async();
}

void StatusNotifierItem::on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tidewell-id"));
    // The callback is optional, and an item without an id is ignored.
    if (id && self->settings_.on_menu_event) self->settings_.on_menu_event(id);
}

// Serves all methods in the description. One D-Bus call stands for a whole click, so a single
// event in the up state is produced and no separate press.
void StatusNotifierItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                   GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string_view name(method);
    // Answered before the callback runs, so the host does not wait for whatever the application
    // does with the click. Null stands for the empty result of these methods.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Must leave before the arguments are read: Scroll carries an integer and a string, which
    // would not fit the pair of integers unpacked below.
    if (name == "Scroll") return;
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    TrayIconEvent event;
    event.kind = TrayIconEventKind::click;
    event.state = MouseButtonState::up;
    event.position = {static_cast<double>(x), static_cast<double>(y)};
    if (name == "Activate")
        event.button = MouseButton::left;
    else if (name == "SecondaryActivate")
        event.button = MouseButton::middle;
    else
        event.button = MouseButton::right;  // ContextMenu: hosts that cannot show the menu themselves
    if (self->settings_.on_icon_event) self->settings_.on_icon_event(event);
}

// Moves alpha from the end of each pixel to its front and leaves the colours in order, which gives
// the wanted byte order on any machine without swapping.
GVariant* StatusNotifierItem::icon_pixmap() const {
    const auto& icon = settings_.icon;
    // ARGB32 in network byte order.
    std::vector<std::uint8_t> argb(icon.rgba.size());
    // The bytes 10 20 30 255 become 255 10 20 30. Testing i + 3 and not subtracting from the size
    // keeps an empty icon from wrapping around, and an incomplete last pixel is not read: with 6
    // bytes only the first pixel is converted.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        argb[i] = icon.rgba[i + 3];
        argb[i + 1] = icon.rgba[i];
        argb[i + 2] = icon.rgba[i + 1];
        argb[i + 3] = icon.rgba[i + 2];
    }
    // GLib copies the bytes, so the local vector may go when the function returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // The @ makes the format take the finished array as it is, together with its floating
    // reference.
    GVariant* entry =
        g_variant_new("(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height), bytes);
    // A list with a single size; scaling it is left to the host.
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
}

// Each value is built afresh for every request and returned with a floating reference, which GDBus
// takes over.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* property, GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->app_id_.c_str());
    if (name == "Title") return g_variant_new_string(self->title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // The picture goes out as pixels while IconName stays empty, so the host has no theme name to
    // prefer.
    if (name == "IconPixmap") return self->icon_pixmap();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName" || name == "IconThemePath")
        return g_variant_new_string("");
    // The four fields are icon name, icon pixels, title and text. The tooltip goes in as the
    // title, and the others are empty.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->settings_.tooltip.c_str(), "");
    // When true, it tells the host to open the menu on a left click, in place of calling Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->settings_.menu_on_left_click);
    // Must be the path the menu server was created with, because the host looks there for the
    // menu.
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // GDBus expects an error whenever null is returned, so the two belong together.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace tw::shell::gtk
