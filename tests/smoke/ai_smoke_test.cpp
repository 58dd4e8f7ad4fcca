// The real program with its embedded backend and a loopback language model under a private Xvfb display and session
// bus: a new user registers with the notified code, asks the AI view a question that the model answers, and after a
// restart finds the answer in the history beside the day's briefing card (written into the backend's database).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>

#include "fakes/fake_model.hpp"
#include "net/endpoints.hpp"
#include "signed_in_support.hpp"

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The phone is both typed into the form and used in user_of_phone to find the user's rows, so the
// form and the queries have to share this one value.
constexpr const char* kPhone = "13900006666";
constexpr const char* kPassword = "secret66";

// The six-digit code of the last notification the mock was sent ("" when none).
std::string notified_code(GDBusConnection* bus) {
    // With no error pointer a failed call just returns null, which reads as "no code yet"; the
    // caller polls and simply asks again.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "GetMethodCalls", g_variant_new("(s)", "Notify"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return "";
    std::string code;
    // The reply is a tuple whose only member is the array of calls. Each get_child_value and
    // get_variant hands back a reference of its own, so every one taken in the loop is released at
    // its end.
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
        GVariant* call = g_variant_get_child_value(calls, i);
        GVariant* args = g_variant_get_child_value(call, 1);
        // Notify takes app name, replaced id, icon, summary, body, so index 4 is the body. The
        // mock records arguments as variants, hence the unboxing before the type check.
        GVariant* boxed = g_variant_get_child_value(args, 4);
        GVariant* body = g_variant_get_variant(boxed);
        if (g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
            const std::string text = g_variant_get_string(body, nullptr);
            std::smatch m;
            // There is no break, so a later match overwrites an earlier one and the newest code
            // wins. A body with "验证码 123456" gives "123456"; notifications without a code leave
            // the value as it was.
            if (std::regex_search(text, m, std::regex("验证码 ([0-9]{6})"))) code = m[1];
        }
        g_variant_unref(body);
        g_variant_unref(boxed);
        g_variant_unref(args);
        g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(r);
    return code;
}

// Pointer and keys through the XTEST extension, as a user's would arrive.
class Input {
public:
    Input(std::string display, Window window) : display_(std::move(display)), window_(window) {}
    void click(int x, int y) {
        // Move and click go in one xdotool run, with x and y counted from the window's top left
        // corner: click(18, 274) becomes "mousemove --window W 18 274 click 1".
        run({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(400ms);
    }
    // The pointer out of the way, so that no crosshair is drawn over the chart.
    void park(int x, int y) {
        run({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(200ms);
    }
    // X reports the wheel as buttons, and button 4 is one notch up, so clicks is the number of
    // notches.
    void scroll_up(int x, int y, int clicks) {
        run({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click",
             "--repeat", std::to_string(clicks), "4"});
        std::this_thread::sleep_for(600ms);
    }
    // The name is an X keysym name such as "Return", not text to be typed.
    void key(const std::string& name) {
        run({"key", name});
        std::this_thread::sleep_for(300ms);
    }
    // Text goes to whatever holds the focus, so a click into the field comes first. At 60 ms a key
    // the 23 characters of the question take about 1.4 s, well within the 10 s that run() waits.
    void type(const std::string& text) {
        run({"type", "--delay", "60", text});
        std::this_thread::sleep_for(300ms);
    }

private:
    // Waiting for xdotool to exit keeps the events of successive steps in order; DISPLAY points it
    // at the private display.
    void run(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        Child c(args, {"DISPLAY=" + display_}, false);
        c.wait_exit(10s);
    }
    std::string display_;
    Window window_;
};

// Today's date where the program runs (its page asks for the briefings of its local day), "YYYY-MM-DD".
std::string local_today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The three pieces the fake model streams, joined: "Markets rose " + "slightly today, " +
// "turnover grew.". Changing either side means changing the other.
constexpr const char* kAnswer = "Markets rose slightly today, turnover grew.";

TEST(AiSmoke, AQuestionIsAnsweredThroughTheModelAndStaysAfterARestartBesideTheBriefingCard) {
    if (find_program("xdotool").empty() || find_program("sqlite3").empty() ||
        find_program("gnome-keyring-daemon").empty())
        GTEST_SKIP() << "needs xdotool, sqlite3 and gnome-keyring-daemon";
    Desktop desktop("ai-smoke");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    const auto& dir = desktop.dir;
    GDBusConnection* bus = connect_bus(desktop.bus_address);
    ASSERT_NE(bus, nullptr);
    // Both services join the private bus and keep their files under the test's own folder, away
    // from the home of whoever runs the test.
    std::vector<std::string> service_env = {"DBUS_SESSION_BUS_ADDRESS=" + desktop.bus_address,
                                            "HOME=" + (dir / "home").string(),
                                            "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                            "XDG_DATA_HOME=" + (dir / "home" / "data").string(), "PATH=/usr/bin:/bin"};
    Child notify({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"}, service_env, true);
    ASSERT_TRUE(wait_owner(bus, "org.freedesktop.Notifications")) << notify.all();
    // --unlock reads the keyring password from standard input, so the pipe opens the keyring
    // without a prompt that nobody could answer here.
    Child keyring({"/bin/sh", "-c",
                   "printf tidewell-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
                  service_env, false);
    ASSERT_TRUE(wait_owner(bus, "org.freedesktop.secrets"));

    // Declared outside both runs of the program, so its request count spans the restart.
    tw::test::FakeModel model;
    model.answer(tw::test::model_reply(tw::test::ModelScript{{"Markets rose ", "slightly today, ", "turnover grew."}}));
    // Every outside host on a closed loopback port; BACKEND unset, so the program serves its own.
    auto env = desktop.env;
    for (const auto& [name, value] : tw::net::Endpoints::defaults().entries()) {
        if (name == "BACKEND") continue;
        const bool url = value.find("://") != std::string::npos;
        env.push_back("TIDEWELL_ENDPOINT_" + std::string(name) + "=" + (url ? "http://127.0.0.1:9" : "127.0.0.1:9"));
    }
    env.push_back("TIDEWELL_MODEL_URL=" + model.base_url());
    env.push_back("TIDEWELL_MODEL=fake-model");
    const fs::path db = dir / "home" / "data" / "cn.morrowlab.tidewell" / "backend" / "tidewell.sqlite";
    // A subquery, because the id does not exist until registration. Before that it yields NULL,
    // which equals no user_id, so the counts built on it read 0 instead of failing.
    const std::string user_of_phone = std::string("(SELECT id FROM users WHERE phone = '") + kPhone + "')";

    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    {
        Child app({TIDEWELL_BIN}, env, true);
        // Input is sent only after the page has loaded, the window is mapped and the program has
        // started; clicks before that could be lost.
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main) << "no mapped window titled Tidemark";
        ASSERT_TRUE(wait_started(app, dpy, main->id)) << app.all();
        Input input(desktop.display, main->id);
        // The account view, its registration form, then the phone field. The positions are fixed,
        // so a change of layout or of the default window size means measuring them again.
        input.click(18, 274);
        input.click(82, 218);
        input.click(218, 88);
        input.type(kPhone);
        input.click(336, 128);
        std::string code;
        // Up to 100 tries with 100 ms between them, so at least 10 s for the notification to
        // arrive.
        for (int i = 0; i < 100 && code.empty(); ++i) {
            code = notified_code(bus);
            if (code.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(code.empty()) << app.all();
        input.click(173, 128);
        input.type(code);
        input.click(218, 168);
        input.type(kPassword);
        input.click(218, 209);
        // A session that has not ended shows that registration went through and also signed the
        // user in.
        ASSERT_TRUE(wait_value(
            db, "SELECT count(*) FROM sessions WHERE end_reason IS NULL AND user_id = " + user_of_phone, "1", 20s))
            << app.all();
        EXPECT_TRUE(wait_synced(app, dpy, main->id)) << app.all();

        // The AI view: the disclaimer acknowledged once, then a question.
        const auto market = window_image(dpy, main->id);
        input.click(18, 97);
        EXPECT_TRUE(wait_changed(dpy, main->id, market)) << "the AI view did not show";
        shoot(dpy, dir / "ai-disclaimer.png", main->id);
        input.click(321, 216);
        EXPECT_TRUE(
            wait_value(db, "SELECT count(*) FROM ai_disclaimer_acks WHERE user_id = " + user_of_phone, "1", 10s));
        shoot(dpy, dir / "ai-open.png", main->id);
        input.click(190, 281);
        input.type("How is the market today");
        input.key("Return");
        // The stored reply is awaited first, since the content query below has nothing to read
        // until the row exists.
        ASSERT_TRUE(wait_value(
            db, "SELECT count(*) FROM ai_chat_messages WHERE role = 'assistant' AND user_id = " + user_of_phone, "1",
            20s))
            << app.all();
        EXPECT_EQ(sql_value(db, "SELECT content FROM ai_chat_messages WHERE role = 'assistant' AND user_id = " +
                                    user_of_phone),
                  kAnswer);
        EXPECT_EQ(model.server().requests().size(), 1u);
        wait_still(dpy, main->id);
        shoot(dpy, dir / "ai-answered.png", main->id);
        ASSERT_TRUE(close_window(dpy, main->id, app));
    }
    // The day's briefing as the backend writes it at a slot.
    ASSERT_EQ(
        sql_value(
            db,
            "INSERT INTO ai_briefings (user_id, day, slot, slot_order, title, points, content, sources, created_ms)"
            " VALUES (" +
                user_of_phone + ", '" + local_today() +
                "', 'am', 0, 'Morning brief',"
                " '[\"Indices opened higher\",\"Turnover grew\"]', 'The main indices opened slightly higher.',"
                " '[{\"name\":\"SSE\",\"url\":\"https://www.sse.com.cn/\"}]', " +
                std::to_string(static_cast<long long>(std::time(nullptr)) * 1000) + "); SELECT 'ok';"),
        "ok");
    {
        // The same environment, hence the same data folder and keyring: this run neither registers
        // nor acknowledges the disclaimer again.
        Child app({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main);
        // Signed in again: the stored session confirmed by the backend, the list read.
        EXPECT_TRUE(wait_synced(app, dpy, main->id)) << app.all();
        Input input(desktop.display, main->id);
        const auto market = window_image(dpy, main->id);
        input.click(18, 97);
        EXPECT_TRUE(wait_changed(dpy, main->id, market)) << "the AI view did not show";
        shoot(dpy, dir / "ai-restarted.png", main->id);
        input.scroll_up(220, 160, 5);
        shoot(dpy, dir / "ai-briefing.png", main->id);
        // Still the single request of the first run; a second one would mean that opening the view
        // had asked the model again.
        EXPECT_EQ(model.server().requests().size(), 1u) << "the history is read, not asked again";
        EXPECT_TRUE(close_window(dpy, main->id, app));
    }
    XCloseDisplay(dpy);
    // The services go only after the second run has closed, as the program uses them while it
    // runs.
    keyring.stop();
    notify.stop();
    g_object_unref(bus);
}

}  // namespace
