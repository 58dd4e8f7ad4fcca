// The real program on a small real desktop: xfwm4 (compositing on) as the window manager on a private Xvfb display
// and session bus, the fake StatusNotifierWatcher as the tray host. What a user sees of the windows: their place
// and state across the tray's round trip and a restart, who has the keyboard focus when the ticker opens, and a
// page that keeps repainting on a Chinese-locale desktop with no input-method server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tray_support.hpp"

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a helper program to its end.
bool run_tool(std::vector<std::string> argv, const std::vector<std::string>& env) {
    Child tool(std::move(argv), env, true);
    const auto status = tool.wait_exit(20s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool click(const Desktop& desktop, int x, int y) {
    return run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, desktop.env);
}

// xfwm4 managing the display; its check window on the root says it is up.
struct WindowManager {
    std::unique_ptr<Child> wm;
    std::string error;

    explicit WindowManager(const Desktop& desktop) {
        const auto bin = find_program("xfwm4");
        if (bin.empty()) {
            error = "no xfwm4 (scripts/setup.sh installs it)";
            return;
        }
        wm = std::make_unique<Child>(std::vector<std::string>{bin, "--compositor=on", "--sm-client-disable"},
                                     desktop.env, true);
        Display* dpy = open_display(desktop.display);
        for (int i = 0; i < 100 && dpy; ++i) {
            if (window_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK")) {
                XCloseDisplay(dpy);
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (dpy) XCloseDisplay(dpy);
        error = "xfwm4 did not start: " + wm->all();
    }

    static std::optional<Window> window_property(Display* dpy, Window w, const char* name) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) != Success ||
            !data)
            return std::nullopt;
        std::optional<Window> value;
        if (count == 1 && *reinterpret_cast<unsigned long*>(data) != 0) value = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
        return value;
    }
};

std::optional<Window> active_window(Display* dpy) {
    return WindowManager::window_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW");
}

struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

// Where the window's top-left corner is on the screen.
Point screen_position(Display* dpy, Window w) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y};
}

bool has_state(Display* dpy, Window w, const char* state) {
    const auto states = atom_list_property(dpy, w, "_NET_WM_STATE");
    return std::ranges::find(states, state) != states.end();
}

// The window's pixels on the screen, as 0xRRGGBB values row by row.
std::vector<unsigned long> window_pixels(Display* dpy, Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs)) return {};
    const auto at = screen_position(dpy, w);
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), at.x, at.y, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> out;
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

// The screen's pixels in the square of `radius` around `centre`.
std::vector<unsigned long> area_pixels(Display* dpy, Point centre, int radius) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), centre.x - radius, centre.y - radius,
                              static_cast<unsigned>(2 * radius), static_cast<unsigned>(2 * radius), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> out;
    for (int y = 0; y < 2 * radius; ++y)
        for (int x = 0; x < 2 * radius; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

std::size_t pixels_changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// The page's local storage before the program first starts: WebKit's table, values in UTF-16.
bool seed_local_storage(const Desktop& desktop, const std::string& key, const std::string& json) {
    const auto folder = desktop.dir / "home" / "data" / "cn.morrowlab.tidewell" / "localstorage";
    fs::create_directories(folder);
    return run_tool(
        {"/usr/bin/python3", "-c",
         "import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "db.execute('CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL "
         "ON CONFLICT FAIL)')\n"
         "db.execute('INSERT INTO ItemTable VALUES (?, ?)', (sys.argv[2], sys.argv[3].encode('utf-16-le')))\n"
         "db.commit()\n",
         (folder / "tidewell_localhost_0.localstorage").string(), key, json},
        desktop.env);
}

// A locale the system may not have generated: built into the test's folder and found through LOCPATH.
std::optional<std::string> chinese_locale(const Desktop& desktop) {
    const auto dir = desktop.dir / "locale";
    fs::create_directories(dir);
    if (!run_tool({"/usr/bin/localedef", "-i", "zh_CN", "-f", "UTF-8", (dir / "zh_CN.UTF-8").string()}, desktop.env))
        return std::nullopt;
    return "LOCPATH=" + dir.string();
}

// The program in the Chinese locale with `extra` in its environment: the account view's phone field takes the focus,
// then the market view must be drawn.
void expect_repainting_after_a_text_field_had_the_focus(const std::string& name,
                                                        const std::vector<std::string>& extra) {
    Desktop desktop(name);
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    WindowManager wm(desktop);
    ASSERT_TRUE(wm.error.empty()) << wm.error;
    const auto locpath = chinese_locale(desktop);
    ASSERT_TRUE(locpath) << "localedef could not build zh_CN.UTF-8";
    auto env = desktop.env;
    env.insert(env.end(), {"LANG=zh_CN.UTF-8", *locpath});
    env.insert(env.end(), extra.begin(), extra.end());

    Child app({TIDEWELL_BIN}, env, true);
    ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
    // Signed out: the page has asked for the session's token and shows the market view's sign-in hint.
    ASSERT_TRUE(app.wait_contains("answered `plugin:secret|get` of window main: ")) << app.all();
    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    std::optional<XWindowInfo> main;
    for (int i = 0; i < 100 && !(main && main->viewable); ++i) {
        main = find_window(dpy, "Tidemark");
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(main && main->viewable);
    EXPECT_TRUE(wait_still(dpy, main->id)) << "the page kept changing";
    const auto at = screen_position(dpy, main->id);

    // The rail's account item opens the account view, whose phone field takes the focus; then the market item.
    const auto market = window_image(dpy, main->id);
    ASSERT_TRUE(click(desktop, at.x + 18, at.y + 274));
    EXPECT_TRUE(wait_changed(dpy, main->id, market)) << "the account view did not show";
    save_screenshot(dpy, desktop.dir / "account-view.png", main->id);
    const auto account = window_pixels(dpy, main->id);
    ASSERT_TRUE(click(desktop, at.x + 18, at.y + 62));
    std::size_t changed = 0;
    for (int i = 0; i < 40 && changed < account.size() / 20; ++i) {
        std::this_thread::sleep_for(100ms);
        changed = pixels_changed(account, window_pixels(dpy, main->id));
    }
    save_screenshot(dpy, desktop.dir / "market-view.png", main->id);
    EXPECT_GE(changed, account.size() / 20) << "the window did not repaint after the view switch";
    EXPECT_TRUE(app.wait_contains("input method gtk-im-context-simple", 1s)) << app.all();
    XCloseDisplay(dpy);
}

TEST(DesktopWindowManager, ChineseLocaleWithoutAnInputMethodServerKeepsRepaintingAfterATextFieldHasTheFocus) {
    expect_repainting_after_a_text_field_had_the_focus("desktop-im", {});
}

// A zh/ja/ko desktop's environment often names XIM outright; with no XIM server it cannot serve either.
TEST(DesktopWindowManager, XimNamedByTheEnvironmentWithoutAServerKeepsRepaintingAfterATextFieldHasTheFocus) {
    expect_repainting_after_a_text_field_had_the_focus("desktop-im-env", {"GTK_IM_MODULE=xim"});
}

// The width and height that lead the window's _NET_WM_ICON, or nothing.
std::optional<std::pair<unsigned long, unsigned long>> icon_size(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<std::pair<unsigned long, unsigned long>> size;
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    if (count == 2 && after > 0) size.emplace(values[0], values[1]);
    XFree(data);
    return size;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Waits until the window holds its place and its picture: two looks 300 ms apart that agree.
bool wait_settled(Display* dpy, Window w, std::chrono::milliseconds timeout = 20s) {
    return eventually(
        [&] {
            const auto at = screen_position(dpy, w);
            const auto image = window_image(dpy, w);
            std::this_thread::sleep_for(300ms);
            return screen_position(dpy, w) == at && pixels_differing(image, window_image(dpy, w)) <= kCaretPixels;
        },
        timeout);
}

TEST(DesktopWindowManager, TrayRoundTripAndRestartKeepThePlaceAndAlwaysOnTop) {
    Desktop desktop("desktop-tray");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    WindowManager wm(desktop);
    ASSERT_TRUE(wm.error.empty()) << wm.error;
    Bus bus(desktop.bus_address);
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(desktop.bus_address);
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(seed_local_storage(
        desktop, "tidewell_settings",
        R"({"settingsVersion":4,"alwaysOnTop":true,"closeToTrayOnClose":true,"tickerEnabled":false})"));

    const Point moved{120, 90};
    {
        Child app({TIDEWELL_BIN}, desktop.env, true);
        const auto item = watcher.wait_item(75s);
        ASSERT_TRUE(item) << app.all();
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        ASSERT_TRUE(app.wait_contains(R"(answered `set_close_to_tray` of window main: {"ok":true,"value":null})"))
            << app.all();
        ASSERT_TRUE(app.wait_contains(R"(answered `plugin:window|set_always_on_top` of window main: {"ok":true)"))
            << app.all();
        Display* dpy = open_display(desktop.display);
        ASSERT_NE(dpy, nullptr);
        std::optional<XWindowInfo> main;
        ASSERT_TRUE(eventually([&] { return (main = find_window(dpy, "Tidemark")) && main->viewable; }));
        EXPECT_TRUE(eventually([&] { return has_state(dpy, main->id, "_NET_WM_STATE_ABOVE"); }));
        // The window carries the application's icon for the task bar.
        EXPECT_EQ(icon_size(dpy, main->id), (std::pair<unsigned long, unsigned long>{32, 32}));

        // The user moves the window, closes it to the tray and brings it back with a left click on the icon.
        ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "windowmove", std::to_string(main->id), std::to_string(moved.x),
                              std::to_string(moved.y)},
                             desktop.env));
        ASSERT_TRUE(eventually([&] { return screen_position(dpy, main->id) == moved; }))
            << screen_position(dpy, main->id);
        // The page's own close button, the pointer away from it and then on it.
        const Point close_button{moved.x + 382, moved.y + 18};
        ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "mousemove", "1000", "700"}, desktop.env));
        EXPECT_TRUE(wait_still(dpy, main->id));
        const auto at_rest = area_pixels(dpy, close_button, 14);
        ASSERT_TRUE(
            run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(close_button.x), std::to_string(close_button.y)},
                     desktop.env));
        EXPECT_TRUE(eventually([&] { return pixels_changed(at_rest, area_pixels(dpy, close_button, 14)) > 0; }, 3s))
            << "the close button shows no hover";
        ASSERT_TRUE(click(desktop, close_button.x, close_button.y));
        ASSERT_TRUE(wait_mapped(dpy, "Tidemark", false)) << "close-to-tray did not hide the main window";
        // The user goes to the tray.
        ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "mousemove", "1000", "700"}, desktop.env));
        GVariant* r = bus.call(item->c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                               g_variant_new("(ii)", 10, 10));
        ASSERT_NE(r, nullptr) << bus.last_error;
        g_variant_unref(r);
        ASSERT_TRUE(wait_mapped(dpy, "Tidemark", true)) << "Activate did not show the main window";
        main = find_window(dpy, "Tidemark");
        ASSERT_TRUE(main);
        EXPECT_EQ(screen_position(dpy, main->id), moved);
        EXPECT_TRUE(eventually([&] { return has_state(dpy, main->id, "_NET_WM_STATE_ABOVE"); }, 3s))
            << "shown again without always on top";
        // Placed and repainted: anything that would move it or bring the hover back has happened by then.
        EXPECT_TRUE(wait_settled(dpy, main->id));
        EXPECT_EQ(screen_position(dpy, main->id), moved);
        save_screenshot(dpy, desktop.dir / "shown-again.png", main->id);
        EXPECT_EQ(pixels_changed(at_rest, area_pixels(dpy, close_button, 14)), 0u)
            << "the close button kept its hover state";

        r = bus.call(item->c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        ASSERT_NE(r, nullptr) << bus.last_error;
        const int quit_id = menu_item_id(r, "退出");
        g_variant_unref(r);
        r = bus.call(item->c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u), 2000);
        if (r) g_variant_unref(r);
        XCloseDisplay(dpy);
        ASSERT_TRUE(app.wait_exit(15s)) << app.all();
    }

    // At the next start the window maps where it was left, not where the window manager would place it.
    Child app({TIDEWELL_BIN}, desktop.env, true);
    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    std::optional<XWindowInfo> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(dpy, "Tidemark")) && main->viewable; }, 75s)) << app.all();
    EXPECT_EQ(screen_position(dpy, main->id), moved) << "the first mapped place";
    ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
    // The page has applied its settings to the window, and the window has settled.
    ASSERT_TRUE(app.wait_contains(R"(answered `plugin:window|set_always_on_top` of window main: {"ok":true)"))
        << app.all();
    EXPECT_TRUE(wait_settled(dpy, main->id));
    EXPECT_EQ(screen_position(dpy, main->id), moved) << "the place once the page has started";
    XCloseDisplay(dpy);
}

TEST(DesktopWindowManager, TickerNeverTakesTheFocus) {
    Desktop desktop("desktop-ticker");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    WindowManager wm(desktop);
    ASSERT_TRUE(wm.error.empty()) << wm.error;
    FakeWatcher watcher(desktop.bus_address);
    ASSERT_TRUE(watcher.ready());

    // The user's own window has the focus.
    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    const Window mine = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 600, 400, 300, 200, 0, 0, 0xFFFFFF);
    XStoreName(dpy, mine, "user window");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(dpy, mine, &hints);
    XMapWindow(dpy, mine);
    XFlush(dpy);
    ASSERT_TRUE(eventually([&] { return active_window(dpy) == mine; }))
        << "the window manager did not focus the user's window";

    // A start at login: hidden, with the ticker opened by the page.
    Child app({TIDEWELL_BRIDGE_CHECK_BIN, "--hidden"}, desktop.env, true);
    ASSERT_TRUE(app.wait_contains(R"(answered `set_ticker_window` of window main: {"ok":true,"value":null})", 75s))
        << app.all();
    ASSERT_TRUE(wait_mapped(dpy, "Tidemark行情条", true)) << "the ticker window is not mapped";
    const auto ticker = find_window(dpy, "Tidemark行情条");
    ASSERT_TRUE(ticker);
    XWMHints* ticker_hints = XGetWMHints(dpy, ticker->id);
    ASSERT_NE(ticker_hints, nullptr);
    EXPECT_TRUE(ticker_hints->flags & InputHint);
    EXPECT_FALSE(ticker_hints->input) << "the ticker asks for keyboard input";
    XFree(ticker_hints);
    // The ticker's page has loaded and painted: a focus the window manager or the page gave it has moved by then.
    EXPECT_TRUE(app.wait_contains("window ticker loaded ", 30s)) << app.all();
    EXPECT_TRUE(wait_still(dpy, ticker->id));
    EXPECT_EQ(active_window(dpy), mine) << "the focus left the user's window";
    XDestroyWindow(dpy, mine);
    XCloseDisplay(dpy);
}

}  // namespace
