// The real program with its embedded backend under a private Xvfb display and session bus: a new user registers
// through the form with the code that arrives as the program's desktop notification (python3-dbusmock's
// notification server), the session goes to the secret service (gnome-keyring-daemon), and after a restart the
// program is still signed in and shows the cloud list; once a sign-in elsewhere has ended its session, the user signs
// in again with the password. The form is driven with pointer and key events (xdotool);
// the backend's SQLite file is read with the sqlite3 program.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "net/endpoints.hpp"
#include "signed_in_support.hpp"

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPhone = "13900007777";
constexpr const char* kPassword = "secret77";

// (summary, body) of every notification the mock was sent, in order.
std::vector<std::pair<std::string, std::string>> notifications(GDBusConnection* bus) {
    std::vector<std::pair<std::string, std::string>> out;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "GetMethodCalls", g_variant_new("(s)", "Notify"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return out;
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
        GVariant* call = g_variant_get_child_value(calls, i);
        GVariant* args = g_variant_get_child_value(call, 1);
        auto text = [&](gsize n) {
            GVariant* boxed = g_variant_get_child_value(args, n);
            GVariant* v = g_variant_get_variant(boxed);
            std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
            g_variant_unref(v);
            g_variant_unref(boxed);
            return s;
        };
        out.emplace_back(text(3), text(4));
        g_variant_unref(args);
        g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(r);
    return out;
}

// Pointer and keys through the XTEST extension, as a user's would arrive.
class Input {
public:
    Input(std::string display, Window window) : display_(std::move(display)), window_(window) {}
    void click(int x, int y) {
        run({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(400ms);
    }
    void type(const std::string& text) {
        run({"type", "--delay", "60", text});
        std::this_thread::sleep_for(300ms);
    }

private:
    void run(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        Child c(args, {"DISPLAY=" + display_}, false);
        c.wait_exit(10s);
    }
    std::string display_;
    Window window_;
};

TEST(AccountSmoke, RegistersWithTheNotifiedCodeStaysSignedInAcrossARestartAndSignsInAgainWithThePassword) {
    if (find_program("xdotool").empty() || find_program("sqlite3").empty() ||
        find_program("gnome-keyring-daemon").empty())
        GTEST_SKIP() << "needs xdotool, sqlite3 and gnome-keyring-daemon";
    Desktop desktop("account-smoke");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    const auto& dir = desktop.dir;
    GDBusConnection* bus = connect_bus(desktop.bus_address);
    ASSERT_NE(bus, nullptr);
    std::vector<std::string> service_env = {"DBUS_SESSION_BUS_ADDRESS=" + desktop.bus_address,
                                            "HOME=" + (dir / "home").string(),
                                            "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                            "XDG_DATA_HOME=" + (dir / "home" / "data").string(), "PATH=/usr/bin:/bin"};
    Child notify({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"}, service_env, true);
    ASSERT_TRUE(wait_owner(bus, "org.freedesktop.Notifications")) << notify.all();
    Child keyring({"/bin/sh", "-c",
                   "printf tidewell-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
                  service_env, false);
    ASSERT_TRUE(wait_owner(bus, "org.freedesktop.secrets"));

    // Every outside host on a closed loopback port; BACKEND unset, so the program serves its own.
    auto env = desktop.env;
    for (const auto& [name, value] : tw::net::Endpoints::defaults().entries()) {
        if (name == "BACKEND") continue;
        const bool url = value.find("://") != std::string::npos;
        env.push_back("TIDEWELL_ENDPOINT_" + std::string(name) + "=" + (url ? "http://127.0.0.1:9" : "127.0.0.1:9"));
    }
    const fs::path db = dir / "home" / "data" / "cn.morrowlab.tidewell" / "backend" / "tidewell.sqlite";
    const std::string user_of_phone = std::string("(SELECT id FROM users WHERE phone = '") + kPhone + "')";

    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    {
        Child app({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main) << "no mapped window titled Tidemark";
        ASSERT_TRUE(wait_started(app, dpy, main->id)) << app.all();
        Input input(desktop.display, main->id);

        // The account view, its registration form, the phone and a code for it.
        input.click(18, 274);
        input.click(82, 218);
        input.click(218, 88);
        input.type(kPhone);
        input.click(336, 128);
        std::string code;
        for (int i = 0; i < 100 && code.empty(); ++i) {
            for (const auto& [summary, body] : notifications(bus)) {
                std::smatch m;
                if (std::regex_search(body, m, std::regex("验证码 ([0-9]{6})"))) code = m[1];
            }
            if (code.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(code.empty()) << "no code notification; notifications: " << notifications(bus).size() << "\n"
                                   << app.all();
        const auto sent = notifications(bus);
        EXPECT_EQ(sent.back().first, "Tidemark 验证码");
        EXPECT_NE(sent.back().second.find("（注册）"), std::string::npos) << sent.back().second;
        // The code is shown to the user, never written to the program's log.
        EXPECT_EQ(app.all().find(code), std::string::npos);
        shoot(dpy, dir / "register-code.png", main->id);

        input.click(173, 128);
        input.type(code);
        input.click(218, 168);
        input.type(kPassword);
        shoot(dpy, dir / "register-filled.png", main->id);
        input.click(218, 209);

        // Registered and signed in: the user and one open session of this device.
        ASSERT_TRUE(wait_value(
            db, "SELECT count(*) FROM sessions WHERE end_reason IS NULL AND user_id = " + user_of_phone, "1", 20s))
            << app.all();
        EXPECT_TRUE(wait_synced(app, dpy, main->id)) << app.all();
        shoot(dpy, dir / "registered.png", main->id);

        // The cloud list as another device of the user saved it.
        ASSERT_EQ(
            sql_value(
                db,
                "INSERT INTO watchlists (user_id, codes, updated_at, updated_ms) VALUES (" + user_of_phone +
                    ", '[{\"market\":\"sh\",\"symbol\":\"600519\",\"code\":\"600519\",\"pinned\":false,\"order\":0},"
                    "{\"market\":\"sz\",\"symbol\":\"000001\",\"code\":\"000001\",\"pinned\":false,\"order\":1}]',"
                    " '2026-12-16T08:00:00.000Z', 1797148800000) ON CONFLICT (user_id) DO UPDATE SET"
                    " codes = excluded.codes, updated_at = excluded.updated_at, updated_ms = excluded.updated_ms;"
                    " UPDATE users SET last_active_at = NULL WHERE id = " +
                    user_of_phone + "; SELECT 'ok';"),
            "ok");
        ASSERT_TRUE(close_window(dpy, main->id, app)) << "the program did not end after its window closed";
    }
    {
        Child app({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main);
        // Still signed in: the stored session is confirmed by the backend and reported active, no new one is made.
        EXPECT_TRUE(
            wait_value(db, "SELECT last_active_at IS NOT NULL FROM users WHERE id = " + user_of_phone, "1", 30s))
            << app.all();
        EXPECT_EQ(sql_value(db, "SELECT count(*) FROM sessions WHERE user_id = " + user_of_phone), "1");
        // The list was read and is shown, not overwritten.
        EXPECT_TRUE(wait_backend_answer(app, R"("updated_at":"2026-12-16T08:00:00.000Z")")) << app.all();
        // Rows without a quote (no quote source here) keep their shimmer, so the picture may never hold still.
        wait_still(dpy, main->id);
        EXPECT_EQ(sql_value(db, "SELECT updated_at FROM watchlists WHERE user_id = " + user_of_phone),
                  "2026-12-16T08:00:00.000Z");
        shoot(dpy, dir / "restarted.png", main->id);
        EXPECT_TRUE(close_window(dpy, main->id, app));
    }
    // A sign-in on another device ends this device's session; started again, the program is signed out and the
    // user signs in with the password through the form.
    ASSERT_EQ(sql_value(db, "UPDATE sessions SET end_reason = 'superseded', ended_at = 1 WHERE user_id = " +
                                user_of_phone + "; SELECT 'ok';"),
              "ok");
    {
        Child app({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main);
        // The backend refuses the stored session, the page forgets it and shows itself signed out.
        EXPECT_TRUE(wait_backend_answer(app, R"("status":401)")) << app.all();
        EXPECT_TRUE(wait_answer(app, "plugin:secret|delete", "")) << app.all();
        wait_still(dpy, main->id);
        shoot(dpy, dir / "superseded.png", main->id);
        Input input(desktop.display, main->id);
        input.click(18, 274);
        input.click(218, 105);
        input.type(kPhone);
        input.click(218, 144);
        input.type(kPassword);
        shoot(dpy, dir / "signin-filled.png", main->id);
        input.click(218, 185);
        EXPECT_TRUE(wait_value(
            db, "SELECT count(*) FROM sessions WHERE end_reason IS NULL AND user_id = " + user_of_phone, "1", 20s))
            << app.all();
        EXPECT_EQ(sql_value(db, "SELECT count(*) FROM sessions WHERE user_id = " + user_of_phone), "2");
        EXPECT_TRUE(wait_backend_answer(app, R"("body":{"codes":)")) << app.all();
        wait_still(dpy, main->id);
        shoot(dpy, dir / "signed-in.png", main->id);
        EXPECT_TRUE(close_window(dpy, main->id, app));
    }
    XCloseDisplay(dpy);
    keyring.stop();
    notify.stop();
    g_object_unref(bus);
}

}  // namespace
