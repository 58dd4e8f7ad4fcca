/*
 * Plays the desktop's side of the tray for a test: a D-Bus service that accepts tray items, a
 * client that calls into the program, and Xlib helpers that look at its windows from outside.
 * FakeWatcher serves its connection on a private thread, and the test's thread reads what arrived
 * through a mutex and a condition variable. Bus blocks the calling thread instead, and the replies
 * it returns belong to the caller. The window helpers find a window by title and poll, because
 * another client's changes reach the X server at no fixed moment.
 */
#pragma once
// Shared pieces of the tests of the tray and the windows on a desktop: a fake StatusNotifierWatcher with a host,
// synchronous calls on the private bus, and the program's windows as X11 and the window manager see them.
#include <algorithm>

#include "smoke_support.hpp"

namespace tw::smoke {

inline constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

// Opens a new connection each time instead of sharing one, so the watcher and a Bus are separate
// clients with their own unique names. The message bus flag makes GLib send the Hello call that a
// bus daemon expects first. Returns null on failure and drops the error; the caller owns the
// reference.
inline GDBusConnection* connect_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// A StatusNotifierWatcher with a host, on its own thread and main context; it remembers the items registered.
class FakeWatcher {
public:
    // Blocks until the name is acquired, the setup fails or ten seconds pass, so a test has to ask
    // ready() before it relies on the watcher. The thread starts in the body, not in the
    // initialiser list, because run() uses the mutex and flags declared after thread_.
    explicit FakeWatcher(std::string address) : address_(std::move(address)) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [this] { return owned_ || failed_; });
    }
    ~FakeWatcher() {
        // run() pops the context in its last step, so the loop and the context are released only
        // after the join.
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    // The service name of the first item registered.
    std::optional<std::string> wait_item(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so an item registered earlier is returned at
        // once. Nothing is removed from the list: a second call gives the same item.
        cv_.wait_for(lock, timeout, [this] { return !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        return items_.front();
    }
    // Counts registration calls, not distinct services: the same name registered twice counts as
    // two.
    std::size_t registrations() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    void run() {
        // GDBus delivers callbacks to the context that is the thread's default when the object is
        // registered and the name requested. Without this push they would go to the global default
        // context, which this thread's loop does not serve.
        g_main_context_push_thread_default(context_);
        GDBusConnection* bus = connect_bus(address_);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
        guint object = 0, name = 0;
        if (bus && node) {
            // The object comes before the name, so a client that reacts to the name appearing
            // already finds something to call.
            object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
            name = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                on_acquired, on_lost, this, nullptr);
        } else {
            // Wakes the constructor at once instead of letting it wait out its ten seconds.
            std::lock_guard lock(mutex_);
            failed_ = true;
            cv_.notify_all();
        }
        g_main_loop_run(loop_);
        // Zero marks a step that was not reached or did not succeed. The cleanup runs in reverse
        // order of the setup and ends with the connection that the others depend on.
        if (name) g_bus_unown_name(name);
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (node) g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context_);
    }
    static void on_acquired(GDBusConnection*, const char*, gpointer self) {
        auto* w = static_cast<FakeWatcher*>(self);
        std::lock_guard lock(w->mutex_);
        w->owned_ = true;
        w->cv_.notify_all();
    }
    // GLib also calls this when the name cannot be had in the first place, for example because it
    // has another owner, which ends the constructor's wait early.
    static void on_lost(GDBusConnection*, const char*, gpointer self) {
        auto* w = static_cast<FakeWatcher*>(self);
        std::lock_guard lock(w->mutex_);
        w->failed_ = true;
        w->cv_.notify_all();
    }
    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer self) {
        auto* w = static_cast<FakeWatcher*>(self);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const char* service = nullptr;
            // The & format borrows the string from params, which may be gone after this call;
            // emplace_back makes the lasting copy.
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lock(w->mutex_);
            w->items_.emplace_back(service);
            w->cv_.notify_all();
        }
        // RegisterStatusNotifierHost gets this empty reply too, since a caller waiting for an
        // answer would otherwise run into its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError**, gpointer self) {
        auto* w = static_cast<FakeWatcher*>(self);
        const std::string_view name(property);
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        // Only RegisteredStatusNotifierItems is left here, because GDBus refuses properties that
        // the interface description does not list.
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        std::lock_guard lock(w->mutex_);
        for (const auto& i : w->items_) g_variant_builder_add(&b, "s", i.c_str());
        return g_variant_builder_end(&b);
    }

    std::string address_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Guards owned_, failed_ and items_, which both threads use; a change to one of them is
    // followed by a notify on cv_.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool owned_ = false;
    bool failed_ = false;
    std::vector<std::string> items_;
};

// Synchronous calls on the private bus.
class Bus {
public:
    explicit Bus(const std::string& address) : bus_(connect_bus(address)) {}
    ~Bus() {
        if (bus_) g_object_unref(bus_);
    }
    // Has to be true before call() or has_owner(), which pass bus_ on without a check.
    bool ok() const { return bus_ != nullptr; }
    // The reply, or nothing (the error text in `last_error`).
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
                   int timeout_ms = 5000) {
        GError* error = nullptr;
        // The null reply type accepts any signature, so the caller's format string must fit the
        // method. Floating args are consumed, which lets g_variant_new stand directly in the call.
        // The caller unrefs the reply.
        GVariant* reply = g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
        if (!reply) {
            last_error = error ? error->message : "?";
            if (error) g_error_free(error);
        }
        return reply;
    }
    bool has_owner(const char* name) {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name));
        if (!r) return false;
        // The b format writes a gboolean, which is as wide as an int; a C++ bool would be too
        // small for it.
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        return owned;
    }
    // Not cleared by a later success, so it has meaning only right after a null reply.
    std::string last_error;

private:
    GDBusConnection* bus_;
};

// The windows a window manager manages (_NET_CLIENT_LIST, inside its frames), none without one.
inline std::vector<Window> managed_windows(Display* dpy) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    // The length counts 32-bit units, so at most 1024 windows are read. A missing property still
    // returns Success but leaves data null, hence the second test.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) != Success ||
        !data)
        return out;
    // Xlib stores 32-bit items as longs, which take 8 bytes on 64-bit Linux; reading them as
    // 32-bit integers would give wrong ids.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    out.assign(ids, ids + count);
    XFree(data);
    return out;
}

// The top-level window titled `title`: a child of the root (no window manager, or withdrawn) or a managed one.
inline std::optional<XWindowInfo> find_window(Display* dpy, const std::string& title) {
    for (const auto& w : top_windows(dpy))
        if (w.title == title) return w;
    for (Window id : managed_windows(dpy)) {
        XWindowAttributes attrs;
        if (window_title(dpy, id) != title || !XGetWindowAttributes(dpy, id, &attrs)) continue;
        // IsViewable also needs the ancestors to be mapped, so a window inside a hidden frame does
        // not count as viewable.
        return XWindowInfo{id, title, attrs.map_state == IsViewable, attrs.width, attrs.height};
    }
    return std::nullopt;
}

// Waits until the window titled `title` is (or is not) mapped; a window that does not exist is not mapped.
inline bool wait_mapped(Display* dpy, const std::string& title, bool mapped, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // With a timeout of zero the body does not run, and the answer is false even if the state
    // already holds.
    while (std::chrono::steady_clock::now() < end) {
        const auto w = find_window(dpy, title);
        if ((w && w->viewable) == mapped) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Asks for more than wait_mapped with false: a withdrawn window still exists under the root and
// keeps this waiting.
inline bool wait_gone(Display* dpy, const std::string& title, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (!find_window(dpy, title)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A property of another type comes back with no items, so count is 0 and the result is empty, as
// for a missing one. Of a longer list the first item is returned, since one is requested.
inline std::optional<unsigned long> cardinal_property(Display* dpy, Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib may extend the sign into the upper half of the long; the cast drops it, so 0xFFFFFFFF
    // reads as 4294967295.
    if (count == 1) value = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));  // 32-bit items
    XFree(data);
    return value;
}

// Returns names because atom numbers differ between X servers. Reads at most 64 atoms; a missing
// property and an empty list look the same.
inline std::vector<std::string> atom_list_property(Display* dpy, Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<std::string> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return out;
    const auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        char* n = XGetAtomName(dpy, atoms[i]);
        out.emplace_back(n ? n : "");
        if (n) XFree(n);
    }
    XFree(data);
    return out;
}

inline void send_close(Display* dpy, Window w) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. That program then decides what closing means, as it does for a window manager's
    // close button.
    XSendEvent(dpy, w, False, NoEventMask, &close);
    // Without the flush the event could sit in Xlib's buffer until some later request.
    XFlush(dpy);
}

// The id of the dbusmenu item labelled `label` among the root's children, or -1.
inline int menu_item_id(GVariant* layout_reply, const std::string& label) {
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &layout);
    gint32 root_id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &root_id, &props, &children);
    int found = -1;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* child_props = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &child_props, &grandchildren);
        const char* text = nullptr;
        // If two items share the label, the later one wins. An item without a label, such as a
        // separator, is passed over. The text is borrowed from child_props, so the comparison has
        // to come before the unref.
        if (g_variant_lookup(child_props, "label", "&s", &text) && text && label == text) found = id;
        g_variant_unref(child_props);
        g_variant_unref(grandchildren);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    g_variant_unref(layout);
    return found;
}

}  // namespace tw::smoke
