// The program's command table behind the bridge's router, as the shell wires it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/program_commands.hpp"
#include "desktop/main_window.hpp"
#include "fake_app.hpp"
#include "market/market_state.hpp"
#include "net/endpoints.hpp"
#include "net/runtime.hpp"
#include "notify/pending_navigation.hpp"

namespace tw::shell {
namespace {

using testing::FakeApp;
using testing::Replies;

class DispatchTest : public ::testing::Test {
protected:
    DispatchTest()
        : market(std::move(*market::MarketState::create())),
          router(app.context().access, [this](Invoke i) { return dispatch(table, std::move(i)); }) {
        app::register_program_commands(table, runtime, endpoints, *market, close, navigations, &app);
    }
    ~DispatchTest() override { runtime.shutdown(); }

    // Routes one call and waits (running posted tasks as the main thread would) until it is answered.
    std::string call(const std::string& label, const std::string& command, Payload payload) {
        Replies replies;
        router.route(&app, app.window(label), label, command, std::move(payload), replies.responder(app));
        for (int i = 0; i < 500 && replies.texts.empty(); ++i) {
            app.drain();
            if (replies.texts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return replies.texts.empty() ? "<no answer>" : replies.texts.front();
    }

    FakeApp app;
    const net::Endpoints endpoints = net::Endpoints::from_environment();
    net::Runtime runtime{2, 1};
    std::unique_ptr<market::MarketState> market;
    desktop::CloseBehaviorState close;
    notify::NotificationNavigationState navigations;
    commands::CommandTable table;
    CommandRouter router;
};

TEST_F(DispatchTest, InlineAndTaskCommandsAnswerThroughTheBridgeFromBothWindows) {
    // Inline: answered before route() returns to the main loop.
    for (const char* window : {"main", "ticker"}) {
        EXPECT_EQ(
            call(window, "set_close_to_tray", Json::object()),
            R"({"ok":false,"error":"invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled"})")
            << window;
    }
    // A task command: its argument error comes back from a worker thread through the main thread.
    for (const char* window : {"main", "ticker"}) {
        EXPECT_EQ(
            call(window, "fetch_kline", Json{{"code", "600000"}}),
            R"({"ok":false,"error":"invalid args `market` for command `fetch_kline`: command fetch_kline missing required key market"})")
            << window;
    }
}

TEST_F(DispatchTest, RawBytesPayloadAndUnknownNames) {
    EXPECT_EQ(
        call("ticker", "set_tray_title", Bytes{0x68, 0x69}),
        R"({"ok":false,"error":"invalid args `title` for command `set_tray_title`: command set_tray_title expected a value for key title but the IPC call used a bytes payload"})");
    EXPECT_EQ(call("main", "Set_tray_title", Json{{"title", "x"}}),
              R"({"ok":false,"error":"Command Set_tray_title not found"})");
}

}  // namespace
}  // namespace tw::shell
