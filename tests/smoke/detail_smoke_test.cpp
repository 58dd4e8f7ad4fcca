// The real program under a private Xvfb display and session bus, its clock moved into the A-share session with
// libfaketime (wall clock only; the monotonic clock that drives the timers is left alone): a registered user's cloud
// list holds one A share, its detail is opened with a click on the row, and the quote fake's price changes for two
// minutes. From the screen: the candles stay drawn, the last candle follows the price, and 历史相似 still draws its
// match; from the K-line fake: a change of changePercent past the loader's freshness asks the source again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>

#include "fakes/kline_fakes.hpp"
#include "fakes/quote_fakes.hpp"
#include "net/endpoints.hpp"
#include "signed_in_support.hpp"

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPhone = "13900008888";
constexpr const char* kPassword = "secret88";
constexpr const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The six-digit code of the last notification the mock was sent ("" when none).
std::string notified_code(GDBusConnection* bus) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
        "GetMethodCalls", g_variant_new("(s)", "Notify"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return "";
    std::string code;
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
        GVariant* call = g_variant_get_child_value(calls, i);
        GVariant* args = g_variant_get_child_value(call, 1);
        GVariant* boxed = g_variant_get_child_value(args, 4);
        GVariant* body = g_variant_get_variant(boxed);
        if (g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
            const std::string text = g_variant_get_string(body, nullptr);
            std::smatch m;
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
        run({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(400ms);
    }
    // The pointer out of the way, so that no crosshair is drawn over the chart.
    void park(int x, int y) {
        run({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(200ms);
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

struct Rgb {
    int r, g, b;
};
constexpr Rgb kUp{0xFF, 0x52, 0x61};
constexpr Rgb kDown{0x36, 0xB7, 0xB5};
constexpr Rgb kSimilarity{0x8a, 0xa4, 0xc8};

// The window's pixels as X11 has them, in window coordinates.
class Shot {
public:
    Shot(Display* dpy, Window w) {
        XWindowAttributes wa;
        XGetWindowAttributes(dpy, w, &wa);
        width = wa.width, height = wa.height;
        image_ =
            XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    }
    ~Shot() {
        if (image_) XDestroyImage(image_);
    }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;
    bool ok() const { return image_ != nullptr; }
    Rgb at(int x, int y) const {
        const unsigned long p = XGetPixel(image_, x, y);
        return {static_cast<int>((p & image_->red_mask) >> 16), static_cast<int>((p & image_->green_mask) >> 8),
                static_cast<int>(p & image_->blue_mask)};
    }
    static bool near(Rgb a, Rgb b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }
    int width = 0, height = 0;

private:
    XImage* image_ = nullptr;
};

// Candle pixels (the up or down colour) in a rectangle of the window, without the last-price mark (a dashed line
// across the pane in the same colours): their count, the rightmost column that has any, and the columns of the
// highest and the lowest of them.
struct Candles {
    int count = 0;
    int right = -1;
    int top_y = 1 << 20, top_x = -1;
    int bottom_y = -1, bottom_x = -1;
    int mark_y = -1;  // the last-price mark's row
};

struct Rect {
    int x0, y0, x1, y1;
};

Candles candles_in(const Shot& shot, Rect r) {
    r = {std::max(0, r.x0), std::max(0, r.y0), std::min(shot.width, r.x1), std::min(shot.height, r.y1)};
    const auto candle = [&](int x, int y) {
        const Rgb p = shot.at(x, y);
        return Shot::near(p, kUp, 24) || Shot::near(p, kDown, 24);
    };
    // Rows coloured across a third of the width or more belong to the mark.
    std::vector<bool> mark(static_cast<std::size_t>(std::max(0, r.y1 - r.y0)), false);
    Candles c;
    for (int y = r.y0; y < r.y1; ++y) {
        int n = 0;
        for (int x = r.x0; x < r.x1; ++x) n += candle(x, y) ? 1 : 0;
        if (n * 3 >= r.x1 - r.x0) mark[static_cast<std::size_t>(y - r.y0)] = true, c.mark_y = y;
    }
    const auto near_mark = [&](int y) {
        for (int d = -1; d <= 1; ++d)
            if (y + d >= r.y0 && y + d < r.y1 && mark[static_cast<std::size_t>(y + d - r.y0)]) return true;
        return false;
    };
    for (int y = r.y0; y < r.y1; ++y) {
        if (near_mark(y)) continue;
        for (int x = r.x0; x < r.x1; ++x) {
            if (!candle(x, y)) continue;
            ++c.count;
            c.right = std::max(c.right, x);
            if (y < c.top_y) c.top_y = y, c.top_x = x;
            if (y > c.bottom_y) c.bottom_y = y, c.bottom_x = x;
        }
    }
    return c;
}

int colour_count(const Shot& shot, Rect r, Rgb colour, int tolerance) {
    int n = 0;
    for (int y = std::max(0, r.y0); y < std::min(shot.height, r.y1); ++y)
        for (int x = std::max(0, r.x0); x < std::min(shot.width, r.x1); ++x)
            if (Shot::near(shot.at(x, y), colour, tolerance)) ++n;
    return n;
}

// Seconds from now to 10:00 Beijing time (UTC+8, no daylight saving) of today's Beijing date, or of the Friday
// before when that is a Saturday or a Sunday.
long long offset_to_session() {
    const auto now = std::chrono::system_clock::now();
    const auto beijing = std::chrono::floor<std::chrono::days>(now + 8h);
    auto day = std::chrono::sys_days(beijing);
    while (std::chrono::weekday(day).iso_encoding() > 5) day -= std::chrono::days(1);
    const auto target = day + 10h - 8h;  // 10:00 Beijing is 02:00 UTC
    return std::chrono::duration_cast<std::chrono::seconds>(target - now).count();
}

// The libfaketime offset file, read again by the program's processes once a second.
void write_offset(const fs::path& file, long long seconds) {
    std::ofstream out(file, std::ios::trunc);
    out << (seconds >= 0 ? "+" : "") << seconds << "\n";
}

// The Eastmoney K-line requests for day bars the fake received.
std::size_t day_kline_requests(const tw::test::KlineFakes& klines) {
    std::size_t n = 0;
    for (const auto& r : klines.eastmoney.requests())
        if (r.path == tw::test::EASTMONEY_KLINE_PATH && tw::test::query_value(r.query, "klt") == "101") ++n;
    return n;
}

// Where things are in the main window at its default size.
struct Point {
    int x, y;
};
constexpr Point kRow{150, 60};
constexpr Point kPark{200, 292};
constexpr Point kHistoryButton{373, 40};                  // 相似, the short label of 历史相似
constexpr Rect kCandlePane{37, 74, 343, 182};             // below the legend, left of the price axis
constexpr Rect kCandlePaneBesidePanel{37, 74, 343, 128};  // with the history panel open below
constexpr int kMinCandlePixels = 400;
constexpr int kLastCandleWidth = 8;

TEST(DetailSmoke, InTheSessionTheOpenDetailKeepsItsBarsTheLastFollowsThePriceAndTheSimilarMatchStays) {
    if (find_program("xdotool").empty() || find_program("sqlite3").empty() ||
        find_program("gnome-keyring-daemon").empty() || !fs::exists(kFakeTimeLib))
        GTEST_SKIP() << "needs xdotool, sqlite3, gnome-keyring-daemon and libfaketime";
    Desktop desktop("detail-smoke");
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

    // The quote and K-line hosts on the fakes, every other outside host on a closed port; BACKEND unset, so the
    // program serves its own.
    tw::test::QuoteFakes quotes;
    tw::test::KlineFakes klines;
    const auto bars = tw::test::fake_bars(tw::test::EASTMONEY_BARS, 1, 10.0);
    const double last_close = bars.back().close;
    double top = 0, bottom = 1e9;
    for (const auto& b : bars) top = std::max(top, b.high), bottom = std::min(bottom, b.low);
    tw::test::FakeSecurity stock = tw::test::moutai();
    stock.prev_close = last_close, stock.open = last_close, stock.volume = 1234500, stock.amount = 13800000;
    // The program's wall clock: a weekday's 10:00 in Beijing.
    long long offset = offset_to_session();
    const auto set_price = [&](double price) {
        stock.price = price;
        stock.high = std::max(stock.open, price);
        stock.low = std::min(stock.open, price);
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        stock.epoch = static_cast<long long>(now) + offset;
        quotes.set(tw::test::FakeSource::Eastmoney,
                   {.body = tw::test::eastmoney_reply({tw::test::eastmoney_row(stock)})});
    };
    set_price(last_close);
    const auto quote_hosts = quotes.endpoints(), kline_hosts = klines.endpoints();
    const auto defaults = tw::net::Endpoints::defaults().entries();
    auto env = desktop.env;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        const auto& [name, value] = defaults[i];
        if (name == "BACKEND") continue;
        std::string host = value.find("://") != std::string::npos ? "http://127.0.0.1:9" : "127.0.0.1:9";
        if (quote_hosts.entries()[i].second != value) host = quote_hosts.entries()[i].second;
        if (kline_hosts.entries()[i].second != value) host = kline_hosts.entries()[i].second;
        env.push_back("TIDEWELL_ENDPOINT_" + std::string(name) + "=" + host);
    }
    // The fake wall clock for the program and its web processes.
    const fs::path clock_file = dir / "faketime";
    write_offset(clock_file, offset);
    // A sanitized build's runtime would refuse to start behind the preloaded library.
    for (auto& e : env)
        if (e.starts_with("ASAN_OPTIONS=")) e += ":verify_asan_link_order=0";
    env.push_back(std::string("LD_PRELOAD=") + kFakeTimeLib);
    env.push_back("FAKETIME_TIMESTAMP_FILE=" + clock_file.string());
    env.push_back("FAKETIME_CACHE_DURATION=1");
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");

    const fs::path db = dir / "home" / "data" / "cn.morrowlab.tidewell" / "backend" / "tidewell.sqlite";
    const std::string user_of_phone = std::string("(SELECT id FROM users WHERE phone = '") + kPhone + "')";
    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);

    // A new user registers through the form with the notified code; the cloud list is then saved as another
    // device of the user would have saved it.
    {
        Child app({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        const auto main = wait_main(dpy);
        ASSERT_TRUE(main) << "no mapped window titled Tidemark";
        ASSERT_TRUE(wait_started(app, dpy, main->id)) << app.all();
        Input input(desktop.display, main->id);
        input.click(18, 274);
        input.click(82, 218);
        input.click(218, 88);
        input.type(kPhone);
        input.click(336, 128);
        std::string code;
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

    Child app({TIDEWELL_BIN}, env, true);
    ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
    const auto main = wait_main(dpy);
    ASSERT_TRUE(main);
    Input input(desktop.display, main->id);
    // The cloud list read and quoted.
    ASSERT_TRUE(quotes.server().wait_for_requests(1, 30s)) << app.all();
    EXPECT_TRUE(wait_quoted(app, dpy, main->id)) << app.all();
    shoot(dpy, dir / "list.png", main->id);

    const std::size_t before_open = day_kline_requests(klines);
    input.click(kRow.x, kRow.y);
    input.park(kPark.x, kPark.y);
    // Drawn: candles in the candle pane.
    int drawn = 0;
    for (int i = 0; i < 60 && drawn < kMinCandlePixels; ++i) {
        std::this_thread::sleep_for(250ms);
        Shot shot(dpy, main->id);
        if (shot.ok()) drawn = candles_in(shot, kCandlePane).count;
    }
    ASSERT_GE(drawn, kMinCandlePixels) << app.all();
    // Settled: the skeleton gone, every candle drawn.
    EXPECT_TRUE(wait_still(dpy, main->id));
    {
        Shot shot(dpy, main->id);
        ASSERT_TRUE(shot.ok());
        drawn = candles_in(shot, kCandlePane).count;
    }
    shoot(dpy, dir / "detail-open.png", main->id);
    EXPECT_EQ(day_kline_requests(klines), before_open + 1) << "the detail's day bars were asked for once";

    // Two minutes of quotes, a new price every 6 s (two polls of the session's pace). Above every bar's high the
    // last candle holds the pane's highest pixel, below every low its lowest; halfway the clock jumps past the
    // loader's freshness and the next change of changePercent asks the K-line source again.
    enum class Expect { Drawn, Highest, Lowest };
    struct Step {
        double price;
        Expect expect;
    };
    const std::vector<Step> steps = {
        {last_close + 0.04, Expect::Drawn}, {top + 0.30, Expect::Highest},      {last_close - 0.02, Expect::Drawn},
        {bottom - 0.30, Expect::Lowest},    {last_close + 0.10, Expect::Drawn}, {top + 0.50, Expect::Highest},
        {last_close, Expect::Drawn},        {last_close + 0.06, Expect::Drawn}, {bottom - 0.20, Expect::Lowest},
        {last_close - 0.05, Expect::Drawn}, {last_close + 0.02, Expect::Drawn}, {top + 0.40, Expect::Highest},
        {last_close - 0.08, Expect::Drawn}, {bottom - 0.40, Expect::Lowest},    {last_close + 0.03, Expect::Drawn},
        {last_close + 0.12, Expect::Drawn}, {top + 0.20, Expect::Highest},      {last_close - 0.03, Expect::Drawn},
        {bottom - 0.10, Expect::Lowest},    {last_close + 0.05, Expect::Drawn},
    };
    const auto started = std::chrono::steady_clock::now();
    std::size_t before_jump = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i == steps.size() / 2) {
            before_jump = day_kline_requests(klines);
            offset += 301;
            write_offset(clock_file, offset);
            std::this_thread::sleep_for(1500ms);
        }
        set_price(steps[i].price);
        std::this_thread::sleep_for(i == steps.size() / 2 ? 4500ms : 6s);
        char name[32];
        std::snprintf(name, sizeof name, "tick-%02zu.png", i);
        shoot(dpy, dir / name, main->id);
        Shot shot(dpy, main->id);
        ASSERT_TRUE(shot.ok());
        const auto c = candles_in(shot, kCandlePane);
        std::printf("%s price %.2f: %d candle pixels, last column %d, highest (%d, %d), lowest (%d, %d), mark row %d\n",
                    name, steps[i].price, c.count, c.right, c.top_x, c.top_y, c.bottom_x, c.bottom_y, c.mark_y);
        SCOPED_TRACE("price " + std::to_string(steps[i].price) + ", " + name);
        EXPECT_GE(c.count, drawn / 2) << "the candles are still drawn (" << drawn << " pixels when opened)";
        if (steps[i].expect == Expect::Highest) {
            EXPECT_GE(c.top_x, c.right - kLastCandleWidth)
                << "the highest pixel at x " << c.top_x << ", the last column " << c.right;
        } else if (steps[i].expect == Expect::Lowest) {
            EXPECT_GE(c.bottom_x, c.right - kLastCandleWidth)
                << "the lowest pixel at x " << c.bottom_x << ", the last column " << c.right;
        }
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2min);
    EXPECT_GT(day_kline_requests(klines), before_jump)
        << "no day K-line request after the clock passed the loader's freshness";

    // 历史相似 on the bars the view has: the match's dashed line over the candles.
    input.click(kHistoryButton.x, kHistoryButton.y);
    input.park(kPark.x, kPark.y);
    const auto similar_drawn = [&] {
        Shot shot(dpy, main->id);
        return shot.ok() && colour_count(shot, kCandlePaneBesidePanel, kSimilarity, 40) >= 12;
    };
    for (const auto end = std::chrono::steady_clock::now() + 20s;
         !similar_drawn() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(wait_still(dpy, main->id));
    shoot(dpy, dir / "similar.png", main->id);
    {
        Shot shot(dpy, main->id);
        ASSERT_TRUE(shot.ok());
        EXPECT_GE(colour_count(shot, kCandlePaneBesidePanel, kSimilarity, 40), 12)
            << "no similarity line over the candles";
        EXPECT_GE(candles_in(shot, kCandlePaneBesidePanel).count, drawn / 3);
    }
    EXPECT_TRUE(close_window(dpy, main->id, app));

    XCloseDisplay(dpy);
    keyring.stop();
    notify.stop();
    g_object_unref(bus);
}

}  // namespace
