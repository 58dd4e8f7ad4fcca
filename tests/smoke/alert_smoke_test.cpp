// The real program under a private Xvfb display and session bus, in a Chinese locale, its wall clock moved into the
// A-share session with libfaketime: a registered user whose cloud list holds one A share sets a price alert from the
// row's menu; the quote fake's price then crosses it. The desktop notifications (python3-dbusmock's notification
// server) hold exactly one for the alert, also after further polls; the embedded backend holds the claim, and its
// anomaly producer writes the move as a notice. After a restart the alert view shows the rule as 已触发 (its status
// badge in the triggered colour), the message centre an operator's message and the AI view the anomaly notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "fakes/quote_fakes.hpp"
#include "net/endpoints.hpp"
#include "signed_in_support.hpp"

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPhone = "13900005555";
constexpr const char* kPassword = "secret55";
constexpr const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr const char* kAlertTitle = "Tidemark · 600519";
// The program's line of a quote the page was given.
constexpr const char* kQuotesAnswered = R"(answered `fetch_asset_quotes` of window main: {"ok":true)";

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

std::string notified_code(GDBusConnection* bus) {
    std::string code;
    for (const auto& [summary, body] : notifications(bus)) {
        std::smatch m;
        if (std::regex_search(body, m, std::regex("验证码 ([0-9]{6})"))) code = m[1];
    }
    return code;
}

std::size_t alert_notifications(GDBusConnection* bus) {
    std::size_t n = 0;
    for (const auto& [summary, body] : notifications(bus)) n += summary == kAlertTitle ? 1 : 0;
    return n;
}

// The window's pixels, or an empty vector when they could not be read.
std::vector<unsigned long> pixels(Display* dpy, Window w) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, w, &wa)) return {};
    XImage* image =
        XGetImage(dpy, w, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> out;
    out.reserve(static_cast<std::size_t>(wa.width) * static_cast<std::size_t>(wa.height));
    for (int y = 0; y < wa.height; ++y)
        for (int x = 0; x < wa.width; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
}

std::size_t differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
}

// Pointer and keys through the XTEST extension, as a user's would arrive. On a busy machine the page can take
// seconds to answer one, so each step waits for the window to change and then to hold still (a blinking caret
// aside) before the next.
class Input {
public:
    Input(Display* dpy, std::string display, Window window)
        : dpy_(dpy), display_(std::move(display)), window_(window) {}
    void click(int x, int y, int button = 1) {
        step({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click",
              std::to_string(button)});
    }
    void key(const std::string& name) { step({"key", name}); }
    void type(const std::string& text) { step({"type", "--delay", "60", text}); }

private:
    static constexpr std::size_t kStill = 300;  // pixels; a caret is fewer
    void step(std::vector<std::string> args) {
        const auto before = pixels(dpy_, window_);
        args.insert(args.begin(), "/usr/bin/xdotool");
        Child c(args, {"DISPLAY=" + display_}, false);
        c.wait_exit(30s);
        auto last = pixels(dpy_, window_);
        for (int i = 0; i < 40 && differing(before, last) <= kStill; ++i) {
            std::this_thread::sleep_for(250ms);
            last = pixels(dpy_, window_);
        }
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(500ms);
            auto now = pixels(dpy_, window_);
            const bool still = differing(last, now) <= kStill;
            last = std::move(now);
            if (still) break;
        }
    }
    Display* dpy_;
    std::string display_;
    Window window_;
};

// Seconds from now to 10:00 Beijing time (UTC+8, no daylight saving) of today's Beijing date, or of the Friday
// before when that is a Saturday or a Sunday.
long long offset_to_session() {
    const auto now = std::chrono::system_clock::now();
    const auto beijing = std::chrono::floor<std::chrono::days>(now + 8h);
    auto day = std::chrono::sys_days(beijing);
    while (std::chrono::weekday(day).iso_encoding() > 5) day -= std::chrono::days(1);
    const auto target = day + 10h - 8h;
    return std::chrono::duration_cast<std::chrono::seconds>(target - now).count();
}

// Pixels near a colour in a rectangle of the window.
int colour_pixels(Display* dpy, Window w, int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance) {
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w, &wa);
    XImage* image =
        XGetImage(dpy, w, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    if (!image) return -1;
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(wa.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(wa.width, x1); ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const int pr = static_cast<int>((p & image->red_mask) >> 16),
                      pg = static_cast<int>((p & image->green_mask) >> 8), pb = static_cast<int>(p & image->blue_mask);
            if (std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance && std::abs(pb - b) <= tolerance) ++n;
        }
    XDestroyImage(image);
    return n;
}

// A locale the system may not have generated: built into the test's folder and found through LOCPATH.
std::optional<std::string> chinese_locale(const Desktop& desktop) {
    const auto dir = desktop.dir / "locale";
    fs::create_directories(dir);
    Child c({"/usr/bin/localedef", "-i", "zh_CN", "-f", "UTF-8", (dir / "zh_CN.UTF-8").string()}, desktop.env, false);
    const auto status = c.wait_exit(60s);
    if (!status || !fs::exists(dir / "zh_CN.UTF-8")) return std::nullopt;
    return "LOCPATH=" + dir.string();
}

// Where things are in the main window at its default size.
struct Point {
    int x, y;
};

constexpr Point kRow{150, 60};
constexpr Point kMenuAlert{215, 196};  // 价格提醒 in the row's menu
constexpr Point kRailAi{18, 98};
constexpr Point kRailAlerts{18, 134};
constexpr Point kRailAccount{18, 274};
constexpr Point kMessageCentre{218, 108};  // the account view's 消息中心 row
constexpr Point kDisclaimerOk{321, 216};
constexpr Point kAnomalyHead{218, 230};  // below the alert fact's notice card
// The status badge's text colour of a triggered rule, and of an enabled one (the brand blue).
constexpr int kTriggered[3] = {0xf5, 0x9e, 0x0b};
constexpr int kEnabled[3] = {0x3b, 0x82, 0xf6};

TEST(AlertSmoke, AQuoteCrossingARuleNotifiesOnceAndTheRuleShowsTriggeredAfterARestart) {
    if (find_program("xdotool").empty() || find_program("sqlite3").empty() ||
        find_program("gnome-keyring-daemon").empty() || find_program("localedef").empty() || !fs::exists(kFakeTimeLib))
        GTEST_SKIP() << "needs xdotool, sqlite3, gnome-keyring-daemon, localedef and libfaketime";
    Desktop desktop("alert-smoke");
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
    const auto locpath = chinese_locale(desktop);
    ASSERT_TRUE(locpath) << "localedef could not build zh_CN.UTF-8";

    // The quote hosts on the fakes, every other outside host on a closed port; BACKEND unset, so the program serves
    // its own. The security opens flat at its previous close of 10.00.
    tw::test::QuoteFakes quotes;
    tw::test::FakeSecurity stock = tw::test::moutai();
    const long long offset = offset_to_session();
    const auto set_price = [&](double price) {
        stock.prev_close = 10.0, stock.open = 10.0, stock.price = price;
        stock.high = std::max(10.0, price), stock.low = std::min(10.0, price);
        stock.volume = 1234500, stock.amount = 12345000;
        stock.epoch =
            static_cast<long long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())) + offset;
        quotes.set(tw::test::FakeSource::Eastmoney,
                   {.body = tw::test::eastmoney_reply({tw::test::eastmoney_row(stock)})});
    };
    set_price(10.0);
    const auto quote_hosts = quotes.endpoints();
    const auto defaults = tw::net::Endpoints::defaults().entries();
    auto env = desktop.env;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        const auto& [name, value] = defaults[i];
        if (name == "BACKEND") continue;
        std::string host = value.find("://") != std::string::npos ? "http://127.0.0.1:9" : "127.0.0.1:9";
        if (quote_hosts.entries()[i].second != value) host = quote_hosts.entries()[i].second;
        env.push_back("TIDEWELL_ENDPOINT_" + std::string(name) + "=" + host);
    }
    // The wall clock of the program and its web processes: a weekday's 10:00 in Beijing.
    const fs::path clock_file = dir / "faketime";
    {
        std::ofstream out(clock_file, std::ios::trunc);
        out << (offset >= 0 ? "+" : "") << offset << "\n";
    }
    for (auto& e : env)
        if (e.starts_with("ASAN_OPTIONS=")) e += ":verify_asan_link_order=0";
    env.push_back(std::string("LD_PRELOAD=") + kFakeTimeLib);
    env.push_back("FAKETIME_TIMESTAMP_FILE=" + clock_file.string());
    env.push_back("FAKETIME_CACHE_DURATION=1");
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");

    const fs::path db = dir / "home" / "data" / "cn.morrowlab.tidewell" / "backend" / "tidewell.sqlite";
    const std::string user_of_phone = std::string("(SELECT id FROM users WHERE phone = '") + kPhone + "')";
    const std::string rule_status = "SELECT group_concat(status) FROM alert_rules WHERE user_id = " + user_of_phone;
    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);

    // A new user registers through the form with the notified code; its cloud list is then saved as another device
    // of the user would have saved it.
    {
        Child app({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main) << "no mapped window titled Tidemark";
        ASSERT_TRUE(wait_started(app, dpy, main->id)) << app.all();
        Input input(dpy, desktop.display, main->id);
        // The account view, its registration form, the phone and the code button; between the steps the views'
        // transitions end (on a busy machine the window can hold still for a moment within one).
        input.click(18, 274);
        wait_still(dpy, main->id);
        input.click(82, 218);
        wait_still(dpy, main->id);
        input.click(218, 88);
        input.type(kPhone);
        shoot(dpy, dir / "register-phone.png", main->id);
        input.click(336, 128);
        std::string code;
        for (int i = 0; i < 300 && code.empty(); ++i) {
            code = notified_code(bus);
            if (code.empty()) std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(code.empty()) << app.all();
        input.click(173, 128);
        input.type(code);
        input.click(218, 168);
        input.type(kPassword);
        input.click(218, 209);
        ASSERT_TRUE(wait_value(
            db, "SELECT count(*) FROM sessions WHERE end_reason IS NULL AND user_id = " + user_of_phone, "1", 20s))
            << app.all();
        // The page's first sync of the list is over before the other device's list goes in.
        EXPECT_TRUE(wait_synced(app, dpy, main->id)) << app.all();
        ASSERT_EQ(
            sql_value(
                db,
                "INSERT INTO watchlists (user_id, codes, updated_at, updated_ms) VALUES (" + user_of_phone +
                    ", '[{\"market\":\"sh\",\"symbol\":\"600519\",\"code\":\"600519\",\"pinned\":false,\"order\":0}]',"
                    " '2026-12-16T08:00:00.000Z', 1797148800000) ON CONFLICT (user_id) DO UPDATE SET"
                    " codes = excluded.codes, updated_at = excluded.updated_at, updated_ms = excluded.updated_ms;"
                    " SELECT 'ok';"),
            "ok");
        ASSERT_TRUE(close_window(dpy, main->id, app));
    }
    const std::string user_id = sql_value(db, "SELECT id FROM users WHERE phone = '" + std::string(kPhone) + "'");
    ASSERT_FALSE(user_id.empty());

    // The rule from the row's menu: 9.50, below the price of 10.00; then 9.49 crosses it.
    {
        Child app({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main);
        Input input(dpy, desktop.display, main->id);
        ASSERT_TRUE(quotes.server().wait_for_requests(1, 30s)) << app.all();
        EXPECT_TRUE(wait_quoted(app, dpy, main->id)) << app.all();
        shoot(dpy, dir / "list.png", main->id);
        input.click(kRow.x, kRow.y, 3);
        shoot(dpy, dir / "row-menu.png", main->id);
        input.click(kMenuAlert.x, kMenuAlert.y);
        std::this_thread::sleep_for(800ms);
        input.type("9.5");
        shoot(dpy, dir / "alert-form.png", main->id);
        input.key("Return");
        ASSERT_TRUE(wait_value(db, rule_status, "enabled", 10s)) << app.all();
        EXPECT_EQ(
            sql_value(db, "SELECT code || ' ' || condition || ' ' || target_price FROM alert_rules WHERE user_id = " +
                              user_of_phone),
            "600519 below 9.5");
        // Two further quotes of the unchanged price taken in: a notification of the rule would have been sent by then.
        const std::size_t answered = app.count(kQuotesAnswered);
        EXPECT_TRUE(app.wait_count(kQuotesAnswered, answered + 2)) << app.all();
        const std::size_t before = alert_notifications(bus);
        EXPECT_EQ(before, 0u);

        set_price(9.49);
        ASSERT_TRUE(wait_value(db, rule_status, "triggered", 20s)) << app.all();
        EXPECT_EQ(sql_value(db, "SELECT triggered_price FROM alert_rules WHERE user_id = " + user_of_phone), "9.49");
        for (int i = 0; i < 50 && alert_notifications(bus) == 0; ++i) std::this_thread::sleep_for(200ms);
        wait_still(dpy, main->id);
        shoot(dpy, dir / "alert-fired.png", main->id);
        // Further polls at the session's pace (3 s) claim and notify nothing more: three of them sent, and an answer
        // taken in after the third.
        const std::size_t polls_before = quotes.server().requests().size();
        EXPECT_TRUE(quotes.server().wait_for_requests(polls_before + 3, 30s)) << app.all();
        EXPECT_TRUE(app.wait_count(kQuotesAnswered, app.count(kQuotesAnswered) + 1)) << app.all();
        const std::size_t polls = quotes.server().requests().size() - polls_before;
        const std::size_t fired = alert_notifications(bus);
        std::printf("alert notifications: %zu (after %zu further quote requests); all notifications: %zu\n", fired,
                    polls, notifications(bus).size());
        EXPECT_GE(polls, 3u);
        EXPECT_EQ(fired, 1u);
        for (const auto& [summary, body] : notifications(bus)) {
            if (summary == kAlertTitle) {
                EXPECT_EQ(body, "600519 现价 9.49 已跌到 9.50");
            }
        }

        // The move of -5.1 % from the previous close, written by the embedded backend's anomaly producer from the
        // page's watchlist snapshot within its interval.
        EXPECT_TRUE(wait_value(db, "SELECT type FROM anomaly_notices WHERE user_id = " + user_of_phone, "plunge", 90s))
            << app.all();
        std::printf("anomaly notice: %s\n",
                    sql_value(db, "SELECT summary FROM anomaly_notices WHERE user_id = " + user_of_phone).c_str());
        ASSERT_TRUE(close_window(dpy, main->id, app));
    }

    // An operator's message to the user.
    {
        Child post({TIDEWELL_BACKEND_BIN, "message", "--database", "sqlite:" + db.string(), "--kind", "notice",
                    "--title", "系统维护通知", "--body", "本周六 22:00 至 23:00 进行系统维护，期间同步可能延迟。",
                    "--link", "https://status.example.com/notes", "--user", user_id},
                   {"PATH=/usr/bin:/bin"}, true);
        const auto status = post.wait_exit(20s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << post.all();
    }

    // After a restart, in the Chinese locale: the rule as 已触发, the message, the anomaly notice.
    {
        auto chinese = env;
        chinese.insert(chinese.end(), {"LANG=zh_CN.UTF-8", *locpath});
        Child app({TIDEWELL_BIN}, chinese, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main);
        Input input(dpy, desktop.display, main->id);
        ASSERT_TRUE(quotes.server().wait_for_requests(1, 30s)) << app.all();
        EXPECT_TRUE(wait_quoted(app, dpy, main->id)) << app.all();
        // Until the session is restored the rail's 预警 leads to the sign-in; once it is, to the rules.
        int amber = 0, tries = 0;
        const auto triggered_badge = [&] {
            return colour_pixels(dpy, main->id, 40, 30, 400, 300, kTriggered[0], kTriggered[1], kTriggered[2], 40);
        };
        while (amber < 15 && tries++ < 5) {
            input.click(kRailAlerts.x, kRailAlerts.y);
            const auto end = std::chrono::steady_clock::now() + 2s;
            while ((amber = triggered_badge()) < 15 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(100ms);
        }
        shoot(dpy, dir / "alert-triggered-after-restart.png", main->id);
        const int blue = colour_pixels(dpy, main->id, 300, 30, 400, 300, kEnabled[0], kEnabled[1], kEnabled[2], 30);
        std::printf("alert view (%d clicks on 预警): %d pixels of the triggered colour, %d of the enabled badge's\n",
                    tries, amber, blue);
        EXPECT_GE(amber, 15) << "no 已触发 badge";
        EXPECT_EQ(blue, 0) << "a rule shown as enabled";
        EXPECT_EQ(sql_value(db, rule_status), "triggered");
        EXPECT_EQ(alert_notifications(bus), 1u) << "the restart notified again";

        input.click(kRailAccount.x, kRailAccount.y);
        shoot(dpy, dir / "account.png", main->id);
        input.click(kMessageCentre.x, kMessageCentre.y);
        EXPECT_TRUE(wait_value(db, "SELECT count(*) FROM messages WHERE read_ms IS NULL AND user_id = " + user_of_phone,
                               "0", 10s))
            << "the shown messages are marked read";
        wait_still(dpy, main->id);
        shoot(dpy, dir / "message-centre.png", main->id);

        input.click(kRailAi.x, kRailAi.y);
        shoot(dpy, dir / "ai-disclaimer.png", main->id);
        input.click(kDisclaimerOk.x, kDisclaimerOk.y);
        EXPECT_TRUE(
            wait_value(db, "SELECT count(*) FROM ai_disclaimer_acks WHERE user_id = " + user_of_phone, "1", 10s));
        wait_still(dpy, main->id);
        shoot(dpy, dir / "ai-anomaly.png", main->id);
        input.click(kAnomalyHead.x, kAnomalyHead.y);
        EXPECT_TRUE(wait_value(
            db, "SELECT count(*) FROM anomaly_notices WHERE read_ms IS NOT NULL AND user_id = " + user_of_phone, "1",
            10s))
            << "the shown notice is marked read";
        wait_still(dpy, main->id);
        shoot(dpy, dir / "ai-anomaly-open.png", main->id);
        EXPECT_TRUE(close_window(dpy, main->id, app));
    }
    XCloseDisplay(dpy);
    keyring.stop();
    notify.stop();
    g_object_unref(bus);
}

}  // namespace
