// The program's tray, close behaviour, ticker window and alert toasts under a private Xvfb display and session bus,
// with a fake StatusNotifierWatcher (here, over GDBus) and python3-dbusmock's notification server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>

#include "tray_support.hpp"
#include "util/json.hpp"

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShellTraySmoke, HiddenStartTrayToastTickerCloseToTrayAndQuit) {
    Desktop desktop("smoke-tray");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    Bus bus(desktop.bus_address);
    ASSERT_TRUE(bus.ok());

    FakeWatcher watcher(desktop.bus_address);
    ASSERT_TRUE(watcher.ready());

    Child notifications(
        {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
        {"DBUS_SESSION_BUS_ADDRESS=" + desktop.bus_address, "HOME=" + desktop.dir.string(), "PATH=/usr/bin:/bin"},
        true);
    for (int i = 0; i < 100 && !bus.has_owner("org.freedesktop.Notifications"); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(bus.has_owner("org.freedesktop.Notifications")) << notifications.all();

    auto env = desktop.env;
    Child app({TIDEWELL_BRIDGE_CHECK_BIN, "--hidden"}, env, true);
    ASSERT_TRUE(app.running());

    // The item registers with the watcher under its own name.
    const auto item = watcher.wait_item(75s);
    ASSERT_TRUE(item) << app.all();
    EXPECT_TRUE(item->starts_with("org.kde.StatusNotifierItem-")) << *item;
    ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();

    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);

    // The item's properties as a tray host reads them.
    {
        GVariant* r = bus.call(item->c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.kde.StatusNotifierItem"));
        ASSERT_NE(r, nullptr) << bus.last_error;
        GVariant* all = g_variant_get_child_value(r, 0);
        const char* tooltip_title = nullptr;
        GVariant* tooltip = g_variant_lookup_value(all, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
        ASSERT_NE(tooltip, nullptr);
        g_variant_get_child(tooltip, 2, "&s", &tooltip_title);
        EXPECT_STREQ(tooltip_title, "Tidemark - 股票小浮窗");
        GVariant* pixmaps = g_variant_lookup_value(all, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
        ASSERT_NE(pixmaps, nullptr);
        ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 32);
        EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
        gboolean is_menu = TRUE;
        EXPECT_TRUE(g_variant_lookup(all, "ItemIsMenu", "b", &is_menu));
        EXPECT_FALSE(is_menu);
        const char* menu = nullptr;
        EXPECT_TRUE(g_variant_lookup(all, "Menu", "&o", &menu));
        EXPECT_STREQ(menu, "/MenuBar");
        g_variant_unref(bytes);
        g_variant_unref(pixmaps);
        g_variant_unref(tooltip);
        g_variant_unref(all);
        g_variant_unref(r);
    }

    // The monitors as the page reads them: the one screen of the display, in physical pixels.
    {
        const std::string prefix = "answered `plugin:window|available_monitors` of window main: ";
        const auto answered = app.wait_contains(prefix);
        ASSERT_TRUE(answered) << app.all();
        const auto reply = tw::Json::parse(answered->substr(answered->find(prefix) + prefix.size()), nullptr, false);
        ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << *answered;
        const auto& monitors = reply["value"];
        ASSERT_TRUE(monitors.is_array() && monitors.size() == 1) << *answered;
        EXPECT_EQ(monitors[0]["size"], (tw::Json{{"width", 1024.0}, {"height", 768.0}}));
        EXPECT_EQ(monitors[0]["position"], (tw::Json{{"x", 0.0}, {"y", 0.0}}));
        EXPECT_EQ(monitors[0]["scaleFactor"], 1.0);
        EXPECT_TRUE(monitors[0]["name"].is_string());
    }

    // The ticker window opens at the asked position, 24 high, undecorated, on top and out of the taskbar.
    ASSERT_TRUE(app.wait_contains(R"(answered `set_ticker_window` of window main: {"ok":true,"value":null})"))
        << app.all();
    ASSERT_TRUE(wait_mapped(dpy, "Tidemark行情条", true)) << "the ticker window is not mapped";
    // It opens 120 wide. A ticker page that listens for the data is sent one security and sizes the window to its
    // chip: the window takes that width although it is not resizable.
    int ticker_width = 120;
    ASSERT_TRUE(app.wait_contains("window ticker loaded tidewell://localhost/index.html?view=ticker", 30s))
        << app.all();
    if (app.wait_contains("answered `plugin:event|listen` of window ticker: ", 10s)) {
        const std::string prefix = "window ticker asks for size ";
        const auto asked = app.wait_contains(prefix);
        ASSERT_TRUE(asked) << app.all();
        const auto size = tw::Json::parse(asked->substr(asked->find(prefix) + prefix.size()), nullptr, false);
        ASSERT_TRUE(size.is_object() && size.value("type", "") == "Logical") << *asked;
        EXPECT_EQ(size.value("height", 0.0), 24.0) << *asked;
        ticker_width = static_cast<int>(size.value("width", 0.0));
        EXPECT_GT(ticker_width, 24) << *asked;
        EXPECT_NE(ticker_width, 120) << *asked;
    }
    {
        std::optional<XWindowInfo> ticker;
        int x = -1, y = -1;
        for (int i = 0; i < 100; ++i) {
            ticker = find_window(dpy, "Tidemark行情条");
            XWindowAttributes attrs;
            if (ticker && XGetWindowAttributes(dpy, ticker->id, &attrs)) {
                x = attrs.x;
                y = attrs.y;
                if (x == 100 && y == 100 && attrs.width == ticker_width) break;
            }
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(ticker);
        EXPECT_EQ(x, 100);
        EXPECT_EQ(y, 100);
        XWindowAttributes attrs{};
        ASSERT_TRUE(XGetWindowAttributes(dpy, ticker->id, &attrs));
        EXPECT_EQ(attrs.width, ticker_width);
        EXPECT_EQ(attrs.height, 24);
        const auto state = atom_list_property(dpy, ticker->id, "_NET_WM_STATE");
        EXPECT_NE(std::ranges::find(state, "_NET_WM_STATE_ABOVE"), state.end());
        EXPECT_NE(std::ranges::find(state, "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
    }

    // "--hidden" with a tray host: the main window is not mapped, and it has lost its frame.
    EXPECT_TRUE(wait_mapped(dpy, "Tidemark", false, 2s));
    auto main = find_window(dpy, "Tidemark");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->viewable);

    // The window's opacity from set_window_alpha 0.5: byte 128, opacity 128/255.
    ASSERT_TRUE(app.wait_contains(R"(answered `set_window_alpha` of window main: {"ok":true,"value":null})"))
        << app.all();
    auto opacity = cardinal_property(dpy, main->id, "_NET_WM_WINDOW_OPACITY");
    for (int i = 0; i < 100 && !opacity; ++i) {
        std::this_thread::sleep_for(50ms);
        opacity = cardinal_property(dpy, main->id, "_NET_WM_WINDOW_OPACITY");
    }
    ASSERT_TRUE(opacity);
    EXPECT_NEAR(static_cast<double>(*opacity), 128.0 * 16843009.0, 2.0);

    // The toast as the notification server received it.
    ASSERT_TRUE(app.wait_contains(R"(answered `send_alert_notification` of window main: {"ok":true,"value":null})"))
        << app.all();
    guint32 notification_id = 0;
    {
        GVariant* r = bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"));
        ASSERT_NE(r, nullptr) << bus.last_error;
        GVariant* calls = g_variant_get_child_value(r, 0);
        ASSERT_EQ(g_variant_n_children(calls), 1u);
        GVariant* call = g_variant_get_child_value(calls, 0);
        GVariant* args = g_variant_get_child_value(call, 1);
        auto arg = [&](gsize i) {
            GVariant* boxed = g_variant_get_child_value(args, i);
            GVariant* v = g_variant_get_variant(boxed);
            g_variant_unref(boxed);
            return v;
        };
        GVariant* summary = arg(3);
        GVariant* body = arg(4);
        GVariant* actions = arg(5);
        GVariant* hints = arg(6);
        EXPECT_STREQ(g_variant_get_string(summary, nullptr), "贵州茅台 突破 1700.00");
        // The mock lists "body-markup": the body is escaped.
        EXPECT_STREQ(g_variant_get_string(body, nullptr), "&lt;b&gt;价格 &amp; 涨幅&lt;/b&gt;");
        ASSERT_GE(g_variant_n_children(actions), 2u);
        const char* action = nullptr;
        g_variant_get_child(actions, 0, "&s", &action);
        EXPECT_STREQ(action, "default");
        const char* entry = nullptr;
        EXPECT_TRUE(g_variant_lookup(hints, "desktop-entry", "&s", &entry));
        EXPECT_STREQ(entry, "cn.morrowlab.tidewell");
        // No icon theme here has the application's icon: the toast carries the window icon's pixels.
        GVariant* app_icon = arg(2);
        EXPECT_STREQ(g_variant_get_string(app_icon, nullptr), "");
        // The hint's name follows the server's version of the protocol.
        GVariant* image = nullptr;
        for (const char* name : {"image-data", "image_data", "icon_data"})
            if (!image) image = g_variant_lookup_value(hints, name, G_VARIANT_TYPE("(iiibiiay)"));
        ASSERT_NE(image, nullptr) << "the toast has no icon";
        gint32 width = 0, height = 0;
        g_variant_get_child(image, 0, "i", &width);
        g_variant_get_child(image, 1, "i", &height);
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 32);
        for (auto* v : {image, app_icon, summary, body, actions, hints, args, call, calls, r}) g_variant_unref(v);
        notification_id = 1;  // the mock numbers its notifications from 1
    }

    // A click on the toast: the navigation is queued, the page is woken and drains it, "main" is mapped again.
    {
        GVariant* values[] = {g_variant_new_variant(g_variant_new_uint32(notification_id)),
                              g_variant_new_variant(g_variant_new_string("default"))};
        GVariant* r = bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.DBus.Mock", "EmitSignal",
                               g_variant_new("(sss@av)", "org.freedesktop.Notifications", "ActionInvoked", "us",
                                             g_variant_new_array(G_VARIANT_TYPE_VARIANT, values, 2)));
        ASSERT_NE(r, nullptr) << bus.last_error;
        g_variant_unref(r);
    }
    const auto listed = app.wait_contains("answered `list_pending_notification_navigations` of window main: ");
    ASSERT_TRUE(listed) << app.all();
    const std::string record_start = R"({"ok":true,"value":[{"notificationId":"tidewell-alert-)";
    EXPECT_NE(listed->find(record_start), std::string::npos) << *listed;
    EXPECT_NE(
        listed->find(
            R"(-1","ownerUserId":"u-1","code":"600519","name":"贵州茅台","market":"sh","price":1700.5,"changePercent":1.25,"triggeredAt":"2024-03-15T09:30:00+08:00"}]})"),
        std::string::npos)
        << *listed;
    EXPECT_TRUE(wait_mapped(dpy, "Tidemark", true)) << "the toast click did not map the main window";
    EXPECT_TRUE(app.wait_contains(
        R"(answered `ack_pending_notification_navigation` of window main: {"ok":true,"value":null})"));

    // The page closed the ticker window and turned close-to-tray on.
    EXPECT_TRUE(wait_gone(dpy, "Tidemark行情条")) << "the ticker window did not close";
    ASSERT_TRUE(app.wait_contains(R"(answered `set_close_to_tray` of window main: {"ok":true,"value":null})"))
        << app.all();

    // Closing "main" now hides it to the tray; the program keeps running.
    main = find_window(dpy, "Tidemark");
    ASSERT_TRUE(main);
    send_close(dpy, main->id);
    EXPECT_TRUE(wait_mapped(dpy, "Tidemark", false)) << "close-to-tray did not hide the main window";
    EXPECT_FALSE(app.wait_exit(500ms));

    // A left click on the icon (Activate) shows it again.
    GVariant* r = bus.call(item->c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr) << bus.last_error;
    g_variant_unref(r);
    EXPECT_TRUE(wait_mapped(dpy, "Tidemark", true)) << "Activate did not show the main window";

    // The menu's "quit" ends the program with code 0, close-to-tray or not.
    r = bus.call(item->c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(r, nullptr) << bus.last_error;
    const int show_id = menu_item_id(r, "显示窗口");
    const int quit_id = menu_item_id(r, "退出");
    g_variant_unref(r);
    EXPECT_GT(show_id, 0);
    ASSERT_GT(quit_id, 0);
    r = bus.call(item->c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u), 2000);
    if (r) g_variant_unref(r);  // the program may end before it answers
    XCloseDisplay(dpy);
    const auto status = app.wait_exit(15s);
    ASSERT_TRUE(status) << "the program did not end after the menu's quit\n" << app.all();
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(watcher.registrations(), 1u);
    notifications.stop();
}

// Watches the root window for WM_CHANGE_STATE requests, the way a window asks the window manager to iconify it.
class IconifyRequests {
public:
    explicit IconifyRequests(const std::string& display) : dpy_(open_display(display)) {
        if (dpy_) {
            XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
            XFlush(dpy_);
        }
    }
    ~IconifyRequests() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    // The number of requests to iconify `w` seen so far, waiting up to `timeout` for at least `at_least`.
    int wait(Window w, int at_least, std::chrono::milliseconds timeout) {
        const Atom change_state = XInternAtom(dpy_, "WM_CHANGE_STATE", False);
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (seen_ < at_least && std::chrono::steady_clock::now() < end) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.window == w &&
                    e.xclient.data.l[0] == IconicState)
                    ++seen_;
            }
            std::this_thread::sleep_for(20ms);
        }
        return seen_;
    }
    Display* display() const { return dpy_; }

private:
    Display* dpy_;
    int seen_ = 0;
};

TEST(ShellTraySmoke, WithoutATrayHostHiddenAndCloseToTrayMinimise) {
    Desktop desktop("smoke-notray");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    Bus bus(desktop.bus_address);
    ASSERT_TRUE(bus.ok());
    Child notifications(
        {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
        {"DBUS_SESSION_BUS_ADDRESS=" + desktop.bus_address, "HOME=" + desktop.dir.string(), "PATH=/usr/bin:/bin"},
        true);
    for (int i = 0; i < 100 && !bus.has_owner("org.freedesktop.Notifications"); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(bus.has_owner("org.freedesktop.Notifications")) << notifications.all();

    IconifyRequests iconify(desktop.display);
    ASSERT_NE(iconify.display(), nullptr);
    Child app({TIDEWELL_BRIDGE_CHECK_BIN, "--hidden"}, desktop.env, true);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
    EXPECT_TRUE(app.wait_contains("no tray host: ")) << app.all();

    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    std::optional<XWindowInfo> main;
    for (int i = 0; i < 100 && !main; ++i) {
        main = find_window(dpy, "Tidemark");
        if (!main) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(main);
    // "--hidden" minimises instead of hiding: the window asks to be iconified (with no window manager here nothing
    // iconifies it) and is never unmapped.
    EXPECT_EQ(iconify.wait(main->id, 1, 10s), 1);
    EXPECT_TRUE(wait_mapped(dpy, "Tidemark", true, 1s));

    // The toast's click turns close-to-tray on (the page does it); a close then minimises, and the program runs on.
    ASSERT_TRUE(app.wait_contains(R"(answered `send_alert_notification` of window main: {"ok":true,"value":null})"))
        << app.all();
    GVariant* values[] = {g_variant_new_variant(g_variant_new_uint32(1)),
                          g_variant_new_variant(g_variant_new_string("default"))};
    GVariant* r = bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.DBus.Mock", "EmitSignal",
                           g_variant_new("(sss@av)", "org.freedesktop.Notifications", "ActionInvoked", "us",
                                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, values, 2)));
    ASSERT_NE(r, nullptr) << bus.last_error;
    g_variant_unref(r);
    ASSERT_TRUE(app.wait_contains(R"(answered `set_close_to_tray` of window main: {"ok":true,"value":null})"))
        << app.all();
    send_close(dpy, main->id);
    EXPECT_EQ(iconify.wait(main->id, 2, 10s), 2);
    EXPECT_TRUE(wait_mapped(dpy, "Tidemark", true, 1s));
    EXPECT_FALSE(app.wait_exit(1s)) << "the program ended on close without a tray host";
    XCloseDisplay(dpy);
}

}  // namespace
