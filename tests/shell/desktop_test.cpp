// The setup hook, the tray and close handlers, and the window and toast commands, against the display-free fake
// application: which window requests they make, what they queue and which events they emit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/program_commands.hpp"
#include "desktop/main_window.hpp"
#include "fake_app.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"
#include "notify/notification_id.hpp"
#include "notify/pending_navigation.hpp"

namespace tw::shell {
namespace {

using testing::FakeApp;
using testing::Replies;
using Requests = std::vector<std::string>;

// Joins the program's command table to a fake application, so a test can call a command by name,
// fire window or tray events, and read what was requested. Members are built in declaration order
// and destroyed in reverse: app comes first and so outlives the command table, which was given its
// address.
class DesktopTest : public ::testing::Test {
protected:
    // The navigation state logs into `lines` through this lambda, which is why `lines` is declared
    // before it.
    DesktopTest()
        : close(std::make_shared<desktop::CloseBehaviorState>()),
          navigations(std::make_shared<notify::NotificationNavigationState>(
              [this](std::string_view l) { lines.emplace_back(l); })),
          market(std::move(*market::MarketState::create())) {
        app::register_program_commands(table, runtime, endpoints, *market, *close, *navigations, &app);
        // The app's shared state and the command table get the same close object, so a flag set by
        // a command is seen by the close handler.
        app.mutable_states().manage(close);
    }
    // Runs before any member is destroyed, so the runtime stops while the objects its tasks may
    // use still exist.
    ~DesktopTest() override { runtime.shutdown(); }

    // One call of the command table; waits (running posted tasks as the main thread) for its answer.
    std::string call(const std::string& window, const std::string& command, Json args) {
        Replies replies;
        EXPECT_TRUE(dispatch(table, {command, std::move(args), window, replies.responder(app)}));
        // Waits up to 500 x 5 ms = 2.5 s. Draining comes first in each round because an answer may
        // be a task posted to the main thread, and this thread plays that part.
        for (int i = 0; i < 500 && replies.texts.empty(); ++i) {
            app.drain();
            if (replies.texts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Runs what was posted along with or after the answer, so follow-up work is done when the
        // caller looks at the windows.
        app.drain();
        return replies.texts.empty() ? "<no answer>" : replies.texts.front();
    }

    testing::FakeWindow& main() { return app.fake("main"); }

    FakeApp app;
    std::vector<std::string> lines;
    std::shared_ptr<desktop::CloseBehaviorState> close;
    std::shared_ptr<notify::NotificationNavigationState> navigations;
    const net::Endpoints endpoints = net::Endpoints::from_environment();
    net::Runtime runtime{2, 1};
    std::unique_ptr<market::MarketState> market;
    commands::CommandTable table;
};

TEST_F(DesktopTest, SetupBuildsTheTrayShowsAndFocusesMainAndRemovesItsFrame) {
    ASSERT_TRUE(desktop::setup_desktop(app));
    auto* tray = app.fake_tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->settings.id, "main");
    EXPECT_EQ(tray->settings.tooltip, "Tidemark - 股票小浮窗");
    ASSERT_EQ(tray->settings.menu.size(), 2u);
    EXPECT_EQ(tray->settings.menu[0].id, "show");
    EXPECT_EQ(tray->settings.menu[0].label, "显示窗口");
    EXPECT_EQ(tray->settings.menu[1].id, "quit");
    EXPECT_EQ(tray->settings.menu[1].label, "退出");
    EXPECT_FALSE(tray->settings.menu_on_left_click);
    EXPECT_EQ(tray->settings.icon.width, 32u);
    EXPECT_EQ(tray->settings.icon.rgba, std::vector<std::uint8_t>(app.context().default_window_icon.rgba.begin(),
                                                                  app.context().default_window_icon.rgba.end()));
    // Requests are recorded in order, so this also checks that the window is shown before it is
    // focused and that nothing else was asked of it.
    EXPECT_EQ(main().requests, (Requests{"show", "set_focus", "decorations off"}));
}

TEST_F(DesktopTest, HiddenStartHidesWithATrayHostAndMinimisesWithout) {
    // A hidden window with no tray icon in view could not be brought back by the user, so without
    // a host it is minimised instead. Each round has its own application, with arguments and host
    // set before setup reads them.
    for (const bool hosted : {true, false}) {
        FakeApp fresh;
        fresh.set_args({"/usr/bin/tidewell", "--hidden"});
        fresh.tray_hosted = hosted;
        ASSERT_TRUE(desktop::setup_desktop(fresh));
        EXPECT_EQ(fresh.fake("main").requests, (Requests{hosted ? "hide" : "minimize", "decorations off"})) << hosted;
    }
    FakeApp other;
    // The match is exact: another case or an added value is ignored and the window opens as usual.
    other.set_args({"/usr/bin/tidewell", "--HIDDEN", "--hidden=yes"});
    ASSERT_TRUE(desktop::setup_desktop(other));
    EXPECT_EQ(other.fake("main").requests, (Requests{"show", "set_focus", "decorations off"}));
}

TEST_F(DesktopTest, ATrayThatCannotBeBuiltFailsTheHook) {
    app.tray_fails = "cannot export the tray icon: boom";
    const auto r = desktop::setup_desktop(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot export the tray icon: boom");
    // The tray is built before the window is touched, so a failure leaves no half-done start.
    EXPECT_TRUE(main().requests.empty());
}

TEST_F(DesktopTest, TrayMenuAndLeftClick) {
    ASSERT_TRUE(desktop::setup_desktop(app));
    main().requests.clear();
    auto& tray = app.fake_tray()->settings;

    tray.on_menu_event("show");
    app.drain();
    EXPECT_EQ(main().requests, (Requests{"show", "set_focus"}));  // no unminimise from the tray
    // An unknown menu id does nothing. exit_code stays empty until the program asks to exit.
    tray.on_menu_event("other");
    EXPECT_FALSE(app.exit_code);

    main().requests.clear();
    // The first four each differ from the accepted event in one part: the button twice, then the
    // button state, then the kind. Enter and leave carry no button at all.
    for (const auto& e : {TrayIconEvent{TrayIconEventKind::click, MouseButton::right, MouseButtonState::up},
                          TrayIconEvent{TrayIconEventKind::click, MouseButton::middle, MouseButtonState::up},
                          TrayIconEvent{TrayIconEventKind::click, MouseButton::left, MouseButtonState::down},
                          TrayIconEvent{TrayIconEventKind::double_click, MouseButton::left, MouseButtonState::up},
                          TrayIconEvent{TrayIconEventKind::enter}, TrayIconEvent{TrayIconEventKind::leave}})
        tray.on_icon_event(e);
    app.drain();
    EXPECT_TRUE(main().requests.empty());
    tray.on_icon_event({TrayIconEventKind::click, MouseButton::left, MouseButtonState::up});
    app.drain();
    EXPECT_EQ(main().requests, (Requests{"show", "set_focus"}));

    close->close_to_tray = true;
    tray.on_menu_event("quit");  // whatever the close flag holds
    EXPECT_EQ(app.exit_code, 0);
}

TEST_F(DesktopTest, CloseHandlerFollowsTheFlagAndTheTrayHost) {
    ASSERT_TRUE(desktop::setup_desktop(app));
    main().requests.clear();

    EXPECT_EQ(call("main", "set_close_to_tray", Json{{"enabled", true}}), R"({"ok":true,"value":null})");
    // fire gives true when the handler has prevented the close; the window then stays and is
    // hidden.
    EXPECT_TRUE(main().fire(WindowEventKind::close_requested));
    app.drain();
    EXPECT_EQ(main().requests, (Requests{"hide"}));
    EXPECT_FALSE(app.exit_code);

    main().requests.clear();
    // The host can vanish while the program runs, so it is asked at each close and not remembered
    // from setup.
    app.fake_tray()->host = false;
    EXPECT_TRUE(main().fire(WindowEventKind::close_requested));
    app.drain();
    EXPECT_EQ(main().requests, (Requests{"minimize"}));

    main().requests.clear();
    EXPECT_FALSE(main().fire(WindowEventKind::resized));
    EXPECT_FALSE(main().fire(WindowEventKind::destroyed));
    app.drain();
    EXPECT_TRUE(main().requests.empty());
    EXPECT_FALSE(app.exit_code);

    // Sent from "ticker", yet it changes how "main" closes: the flag belongs to the program, not
    // to a window.
    EXPECT_EQ(call("ticker", "set_close_to_tray", Json{{"enabled", false}}), R"({"ok":true,"value":null})");
    EXPECT_FALSE(main().fire(WindowEventKind::close_requested));  // not prevented: the program ends
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_TRUE(main().requests.empty());
}

TEST_F(DesktopTest, WindowAlphaGoesToTheCallingWindowOnly) {
    EXPECT_EQ(call("ticker", "set_window_alpha", Json{{"alpha", 0.5}}), R"({"ok":true,"value":null})");
    // Opacity is rounded to a step of 1/255: 0.5 x 255 = 127.5, rounded to 128, and 128 / 255 =
    // 0.501961.
    EXPECT_EQ(app.fake("ticker").requests, (Requests{"opacity " + std::to_string(128 / 255.0)}));
    EXPECT_TRUE(main().requests.empty());
    EXPECT_EQ(call("main", "set_window_alpha", Json{{"alpha", 1}}), R"({"ok":true,"value":null})");  // integer
    EXPECT_EQ(call("main", "set_window_alpha", Json{{"alpha", 0.1}}), R"({"ok":true,"value":null})");
    // 0.1 does not become 26 / 255: a value that low is raised to 51 / 255 = 0.2, so the window
    // stays visible.
    EXPECT_EQ(main().requests, (Requests{"opacity " + std::to_string(1.0), "opacity " + std::to_string(51 / 255.0)}));
    EXPECT_EQ(
        call("main", "set_window_alpha", Json{{"alpha", "0.5"}}),
        R"({"ok":false,"error":"invalid args `alpha` for command `set_window_alpha`: invalid type: string \"0.5\", expected f64"})");
    // No effect on this platform, but the arguments are still read.
    EXPECT_EQ(call("main", "set_tray_title", Json{{"title", "x"}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(call("main", "set_background_drag", Json{{"enabled", true}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(
        call("main", "set_background_drag", Json::object()),
        R"({"ok":false,"error":"invalid args `enabled` for command `set_background_drag`: command set_background_drag missing required key enabled"})");
    // Still the two opacity requests from above: the refused calls and the two commands without
    // effect added none.
    EXPECT_EQ(main().requests.size(), 2u);
}

TEST_F(DesktopTest, TickerWindowOpensPlacedIsOnlyShownWhenPresentAndCloses) {
    app.remove_window("ticker");
    EXPECT_EQ(call("main", "set_ticker_window", Json{{"visible", false}}), R"({"ok":true,"value":null})");
    EXPECT_TRUE(app.created.empty());

    app.new_window_monitor = Monitor{"", {1920, 1080}, {0, 0}, 1};
    EXPECT_EQ(call("main", "set_ticker_window", Json{{"visible", true}, {"x", 100}, {"y", 100}}),
              R"({"ok":true,"value":null})");
    ASSERT_EQ(app.created.size(), 1u);
    EXPECT_EQ(app.created[0].label, "ticker");
    EXPECT_EQ(app.created[0].url, "index.html?view=ticker");
    // The monitor spans 0,0 to 1920,1080, so 100,100 lies on it and is used unchanged. A new
    // window gets a position but no "show" request.
    EXPECT_EQ(app.fake("ticker").requests, (Requests{"logical position 100,100"}));

    // Present: only shown, the new position ignored.
    EXPECT_EQ(call("ticker", "set_ticker_window", Json{{"visible", true}, {"x", 300}, {"y", 300}}),
              R"({"ok":true,"value":null})");
    EXPECT_EQ(app.fake("ticker").requests, (Requests{"logical position 100,100", "show"}));
    EXPECT_EQ(app.created.size(), 1u);

    // A ticker made invisible is closed, not hidden; a lone x does not matter here.
    EXPECT_EQ(call("main", "set_ticker_window", Json{{"visible", false}, {"x", 1}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(app.fake("ticker").requests.back(), "close");

    // A new window without x and y goes to the default place; without a monitor it stays where the shell put it.
    app.remove_window("ticker");
    EXPECT_EQ(call("main", "set_ticker_window", Json{{"visible", true}, {"x", -1}, {"y", 5}}),
              R"({"ok":true,"value":null})");
    // x = -1 lies left of the monitor, so the pair is dropped as a whole: y = 5 is not kept, and
    // both values come from the default place.
    EXPECT_EQ(app.fake("ticker").requests, (Requests{"logical position 900,1008"}));
    app.remove_window("ticker");
    app.new_window_monitor.reset();
    EXPECT_EQ(call("main", "set_ticker_window", Json{{"visible", true}, {"x", 7}}), R"({"ok":true,"value":null})");
    // With no monitor there is no area to check or place against, so no position is requested.
    EXPECT_TRUE(app.fake("ticker").requests.empty());

    EXPECT_EQ(
        call("main", "set_ticker_window", Json{{"visible", true}, {"x", "7"}}),
        R"({"ok":false,"error":"invalid args `x` for command `set_ticker_window`: invalid type: string \"7\", expected f64"})");
}

// A valid navigation that the failure tests spoil one field at a time. The spaces around the owner
// are there to be trimmed, and changePercent is left out to show that it is reported as null.
Json navigation() {
    return Json{{"ownerUserId", " u-1 "}, {"code", "600519"}, {"name", "贵州茅台"},
                {"market", "sh"},         {"price", 1700.5},  {"triggeredAt", "2024-03-15T09:30:00+08:00"}};
}

// An omitted `nav` sends the valid navigation. std::nullopt leaves the key out, while
// Json(nullptr) sends it as null; the command treats both as no navigation.
Json toast(bool focus, std::optional<Json> nav = navigation()) {
    Json args{{"title", "贵州茅台 突破 1700"}, {"body", "<b>涨 & 跌</b>"}, {"focusOnClick", focus}};
    if (nav) args["navigation"] = *nav;
    return args;
}

TEST_F(DesktopTest, AlertToastClickQueuesWakesThePageAndFocusesMain) {
    // The counter belongs to the process and other tests move it, so the tests compare with its
    // value at the start instead of a fixed number.
    const auto seq = notify::ALERT_NOTIFICATION_SEQ.load();
    ASSERT_EQ(call("main", "send_alert_notification", toast(true)), R"({"ok":true,"value":null})");
    ASSERT_EQ(app.notifications.size(), 1u);
    const auto& shown = app.notifications[0];
    EXPECT_EQ(shown.summary, "贵州茅台 突破 1700");
    EXPECT_EQ(shown.body, "<b>涨 & 跌</b>");  // escaped by the backend where the server reads markup
    EXPECT_EQ(shown.desktop_entry, "cn.morrowlab.tidewell");
    ASSERT_TRUE(shown.on_click);
    // Sending the toast queues nothing and emits nothing; both wait for the click.
    EXPECT_TRUE(app.emitted.empty());
    EXPECT_EQ(call("main", "list_pending_notification_navigations", Json::object()), R"({"ok":true,"value":[]})");

    shown.on_click();
    app.drain();
    EXPECT_EQ(main().requests, (Requests{"show", "unminimize", "set_focus"}));
    // The wake-up has an empty payload: the page learns only that something is waiting and must
    // fetch it with the list command.
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].target, "*");
    EXPECT_EQ(app.emitted[0].event, "notification-navigation-wakeup");
    EXPECT_TRUE(app.emitted[0].payload.is_null());
    // An id carries the process id after the prefix and the sequence number at its end; what
    // stands between them is not checked.
    const auto id = "tidewell-alert-" + std::to_string(getpid()) + "-";
    const auto listed = Json::parse(call("main", "list_pending_notification_navigations", Json{{"ignored", 1}}));
    ASSERT_EQ(listed["value"].size(), 1u);
    const auto& record = listed["value"][0];
    EXPECT_TRUE(record["notificationId"].get<std::string>().starts_with(id));
    EXPECT_TRUE(record["notificationId"].get<std::string>().ends_with("-" + std::to_string(seq)));
    EXPECT_EQ(record["ownerUserId"], "u-1");
    EXPECT_TRUE(record["changePercent"].is_null());

    // A second click: one record, a second wake-up.
    shown.on_click();
    app.drain();
    EXPECT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(navigations->list()->size(), 1u);

    // Acknowledging is repeatable: the second call finds nothing to remove and still succeeds. An
    // empty id is an error.
    EXPECT_EQ(call("main", "ack_pending_notification_navigation", Json{{"notificationId", record["notificationId"]}}),
              R"({"ok":true,"value":null})");
    EXPECT_EQ(call("main", "ack_pending_notification_navigation", Json{{"notificationId", record["notificationId"]}}),
              R"({"ok":true,"value":null})");
    EXPECT_EQ(call("main", "ack_pending_notification_navigation", Json{{"notificationId", ""}}),
              R"({"ok":false,"error":"notificationId is required"})");
    EXPECT_EQ(call("main", "list_pending_notification_navigations", Json::object()), R"({"ok":true,"value":[]})");

    // Consecutive calls take consecutive sequence numbers.
    ASSERT_EQ(call("main", "send_alert_notification", toast(true)), R"({"ok":true,"value":null})");
    // No drain comes between this click and the check, so the click itself must queue the record.
    app.notifications.back().on_click();
    EXPECT_TRUE(navigations->list()->back().notification_id.ends_with("-" + std::to_string(seq + 1)));
}

TEST_F(DesktopTest, AlertToastWithoutNavigationOrWithoutClick) {
    const auto seq = notify::ALERT_NOTIFICATION_SEQ.load();
    // An anomaly notice: no click action and no id.
    ASSERT_EQ(call("main", "send_alert_notification", toast(false, std::nullopt)), R"({"ok":true,"value":null})");
    EXPECT_FALSE(app.notifications.back().on_click);
    // An id is taken only for a toast that can be clicked.
    EXPECT_EQ(notify::ALERT_NOTIFICATION_SEQ.load(), seq);

    // focusOnClick without a navigation: an id is used up; the click only focuses "main".
    ASSERT_EQ(call("main", "send_alert_notification", toast(true, Json(nullptr))), R"({"ok":true,"value":null})");
    EXPECT_EQ(notify::ALERT_NOTIFICATION_SEQ.load(), seq + 1);
    app.notifications.back().on_click();
    app.drain();
    EXPECT_EQ(main().requests, (Requests{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(app.emitted.empty());
    EXPECT_TRUE(navigations->list()->empty());
}

TEST_F(DesktopTest, AlertToastFailures) {
    const auto seq = notify::ALERT_NOTIFICATION_SEQ.load();
    // toast(false) still carries the default navigation, which could not be followed without a
    // click. This check comes before an id is taken.
    EXPECT_EQ(call("main", "send_alert_notification", toast(false)),
              R"({"ok":false,"error":"notification navigation requires focusOnClick"})");
    EXPECT_EQ(notify::ALERT_NOTIFICATION_SEQ.load(), seq);

    auto bad = navigation();
    // Market codes are case-sensitive: "sh" passes in the other tests, "SH" does not.
    bad["market"] = "SH";
    EXPECT_EQ(call("main", "send_alert_notification", toast(true, bad)),
              R"({"ok":false,"error":"invalid notification navigation market"})");
    EXPECT_EQ(notify::ALERT_NOTIFICATION_SEQ.load(), seq + 1);  // made before the checks
    EXPECT_TRUE(app.notifications.empty());

    // A missing field is caught while the arguments are read, so the error names the argument; the
    // bad market above got past that step and failed a later check with its own wording.
    auto missing = navigation();
    missing.erase("code");
    EXPECT_EQ(
        call("main", "send_alert_notification", toast(true, missing)),
        R"({"ok":false,"error":"invalid args `navigation` for command `send_alert_notification`: missing field `code`"})");
    EXPECT_EQ(
        call("main", "send_alert_notification", Json{{"title", "t"}, {"body", "b"}}),
        R"({"ok":false,"error":"invalid args `focusOnClick` for command `send_alert_notification`: command send_alert_notification missing required key focusOnClick"})");

    // Set after the other cases, because from here on showing a toast fails. The backend's text is
    // passed on behind a prefix.
    app.notification_fails = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no server";
    EXPECT_EQ(
        call("main", "send_alert_notification", toast(true)),
        R"({"ok":false,"error":"notification error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no server"})");
}

TEST_F(DesktopTest, APoisonedQueueDropsTheClickButStillFocusesMain) {
    ASSERT_EQ(call("main", "send_alert_notification", toast(true)), R"({"ok":true,"value":null})");
    // Poisoned after the toast is shown, so the click is the first to meet the broken queue.
    navigations->poison();
    app.notifications.back().on_click();
    app.drain();
    // A click has no caller to return an error to, so the failure goes to the log lines.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[notification] pending navigation lock poisoned: poisoned lock: another task failed inside"}));
    EXPECT_TRUE(app.emitted.empty());
    EXPECT_EQ(main().requests, (Requests{"show", "unminimize", "set_focus"}));
    // The commands do have a caller, so both report the same failure as their answer.
    EXPECT_EQ(call("main", "list_pending_notification_navigations", Json::object()),
              R"({"ok":false,"error":"pending navigation lock poisoned: poisoned lock: another task failed inside"})");
    EXPECT_EQ(call("main", "ack_pending_notification_navigation", Json{{"notificationId", "x"}}),
              R"({"ok":false,"error":"pending navigation lock poisoned: poisoned lock: another task failed inside"})");
}

}  // namespace
}  // namespace tw::shell
