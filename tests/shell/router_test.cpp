/*
 * Drives the command router through a fake application and compares the JSON text each call
 * answers with. A fixture wires the router to the window, app and event handlers and to a small
 * command table of its own, then sends commands as if from the "main" or "ticker" window. Plugin
 * commands meet the access table first, while other names go to the fixture's table. Answers are
 * read after the fake application is drained, so work done on threads must be finished before
 * that.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_app.hpp"
#include "shell/native_commands.hpp"

namespace tw::shell {
namespace {

using testing::FakeApp;
using testing::Replies;

class RouterTest : public ::testing::Test {
protected:
    // The callback captures `this` before the later members exist, which works because the table
    // is first entered when a test routes a command.
    RouterTest() : router(app.context().access, [this](Invoke invoke) { return own(std::move(invoke)); }) {
        register_window_commands(router);
        register_app_commands(router, "1.1.3");
        // The router's event handlers and the tests share this one listener table, so a test can
        // check what a listen or unlisten call left behind.
        register_event_commands(router, listeners);
    }

    // Stands in for the command table: knows "echo" (answers inline) and "slow" (answers from a thread).
    bool own(Invoke invoke) {
        // Recorded before the name is looked at, so unknown commands leave a trace too and an
        // empty `received` proves the table was not entered. The payload is copied here because
        // "slow" moves the invoke away afterwards.
        received.push_back({invoke.command, invoke.window, invoke.payload});
        if (invoke.command == "echo") {
            // std::get<Json> throws on a payload that holds bytes, so that case is answered first.
            if (std::holds_alternative<Bytes>(invoke.payload)) {
                invoke.responder->reject(
                    "command echo expected a value for key text but the IPC call used a bytes payload");
            } else {
                invoke.responder->resolve(std::get<Json>(invoke.payload));
            }
            return true;
        }
        if (invoke.command == "slow") {
            workers.emplace_back([invoke = std::move(invoke), this]() mutable {
                const auto& args = std::get<Json>(invoke.payload);
                // "after" is an index into `release`: the worker blocks until the call with that
                // id has answered. A promise hands out its future once, so two calls in a test
                // cannot wait for the same id.
                if (args.contains("after")) release[args["after"].get<int>()].get_future().wait();
                invoke.responder->resolve(args);
                // Comes after resolve, so a waiting call cannot answer before this one has.
                // Released earlier, the two answers could arrive in either order.
                release_self(args["id"].get<int>());
            });
            return true;
        }
        // False tells the router that the table has no such command, and the caller then gets
        // "Command ... not found".
        return false;
    }
    void release_self(int id) {
        std::lock_guard lock(mutex);
        // Ids from 4 up have no promise and are passed over. A promise can be set once, so an id
        // below 4 may be used once per test.
        if (id < static_cast<int>(release.size())) release[id].set_value();
    }

    // Suits commands that answer before route returns: whatever has not arrived by the drain is
    // reported as "<no answer>".
    std::string call(const std::string& label, const std::string& command, Payload payload = Json::object()) {
        Replies replies;
        router.route(&app, app.window(label), label, command, std::move(payload), replies.responder(app));
        app.drain();
        return replies.texts.empty() ? "<no answer>" : replies.texts.front();
    }

    struct Received {
        std::string command, window;
        Payload payload;
    };
    FakeApp app;
    EventListeners listeners;
    CommandRouter router;
    std::vector<Received> received;
    std::vector<std::thread> workers;
    std::mutex mutex;
    // Promises cannot be copied, so the vector is built by count and not from a list of elements.
    std::vector<std::promise<void>> release = std::vector<std::promise<void>>(4);

    ~RouterTest() override {
        // Workers use `release` and `mutex`, and destroying a thread that is still joinable ends
        // the process, so they are joined before the members go.
        for (auto& w : workers) w.join();
    }
};

TEST_F(RouterTest, OwnCommandsReachTheTableFromBothWindowsWithTheirPayload) {
    EXPECT_EQ(call("main", "echo", Json{{"text", "hi"}}), R"({"ok":true,"value":{"text":"hi"}})");
    EXPECT_EQ(call("ticker", "echo", Json{{"text", "hi"}}), R"({"ok":true,"value":{"text":"hi"}})");
    EXPECT_EQ(
        call("ticker", "echo", Bytes{1, 2, 3}),
        R"({"ok":false,"error":"command echo expected a value for key text but the IPC call used a bytes payload"})");
    // Stops the test here when the count is off, since the lines below index into the vector.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].window, "main");
    EXPECT_EQ(received[1].window, "ticker");
    EXPECT_EQ(std::get<Bytes>(received[2].payload), (Bytes{1, 2, 3}));
}

TEST_F(RouterTest, UnknownOwnCommandsAreNotFoundWithTheirName) {
    EXPECT_EQ(call("main", "Echo"), R"({"ok":false,"error":"Command Echo not found"})");
    EXPECT_EQ(call("ticker", "fetch_everything"), R"({"ok":false,"error":"Command fetch_everything not found"})");
    // An empty name is still looked up, which leaves two spaces in the message.
    EXPECT_EQ(call("main", ""), R"({"ok":false,"error":"Command  not found"})");
}

TEST_F(RouterTest, ShellCommandsGoThroughTheAccessTable) {
    EXPECT_EQ(call("ticker", "plugin:window|minimize"),
              R"({"ok":false,"error":"Command plugin:window|minimize not allowed by ACL"})");
    EXPECT_EQ(call("ticker", "plugin:window|set_focus"),
              R"({"ok":false,"error":"Command plugin:window|set_focus not allowed by ACL"})");
    EXPECT_EQ(call("ticker", "plugin:opener|open_url", Json{{"url", "https://a"}}),
              R"({"ok":false,"error":"Command plugin:opener|open_url not allowed by ACL"})");
    EXPECT_EQ(call("main", "plugin:fs|read_file"),
              R"({"ok":false,"error":"Command plugin:fs|read_file not allowed by ACL"})");
    // Names match by case, and the access check precedes the handler lookup: the misspelt name is
    // "not allowed", not "not found".
    EXPECT_EQ(call("main", "plugin:window|Minimize"),
              R"({"ok":false,"error":"Command plugin:window|Minimize not allowed by ACL"})");
    // Allowed, but no handler in this shell.
    EXPECT_EQ(call("main", "plugin:window|center"), R"({"ok":false,"error":"Command plugin:window|center not found"})");
    EXPECT_EQ(call("main", "plugin:updater|check"), R"({"ok":false,"error":"Command plugin:updater|check not found"})");
    // Never passed to the command table.
    EXPECT_TRUE(received.empty());

    EXPECT_EQ(call("main", "plugin:window|minimize"), R"({"ok":true,"value":null})");
    // Exactly one entry: the refused calls above did not reach this window.
    EXPECT_EQ(app.fake("main").requests, (std::vector<std::string>{"minimize"}));
}

TEST_F(RouterTest, AnswersArriveInCompletionOrder) {
    // Call 0 finishes only after call 1 has answered.
    Replies replies;
    // Call 0 waits on release[1]. Call 1 has no "after", answers, then sets release[1], so the
    // texts come out as id 1, then id 0.
    router.route(&app, app.window("main"), "main", "slow", Json{{"id", 0}, {"after", 1}}, replies.responder(app));
    router.route(&app, app.window("ticker"), "ticker", "slow", Json{{"id", 1}}, replies.responder(app));
    for (auto& w : workers) w.join();
    // The fixture's destructor joins whatever is left here, and joining a thread twice throws.
    workers.clear();
    EXPECT_EQ(app.drain(), 2u);
    EXPECT_EQ(replies.texts, (std::vector<std::string>{R"({"ok":true,"value":{"id":1}})",
                                                       R"({"ok":true,"value":{"id":0,"after":1}})"}));
}

TEST_F(RouterTest, WindowCommands) {
    auto& main = app.fake("main");
    EXPECT_EQ(call("main", "plugin:window|set_always_on_top", Json{{"value", true}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(
        call("main", "plugin:window|set_size", Json{{"value", {{"type", "Logical"}, {"width", 400}, {"height", 300}}}}),
        R"({"ok":true,"value":null})");
    EXPECT_EQ(call("ticker", "plugin:window|set_size",
                   Json{{"value", {{"type", "Physical"}, {"width", 240}, {"height", 48}}}}),
              R"({"ok":true,"value":null})");
    // The fraction is gone from the recorded request: x 10.4 shows as 10.
    EXPECT_EQ(
        call("main", "plugin:window|set_position", Json{{"value", {{"type", "Logical"}, {"x", 10.4}, {"y", 20}}}}),
        R"({"ok":true,"value":null})");
    EXPECT_EQ(call("main", "plugin:window|close"), R"({"ok":true,"value":null})");
    EXPECT_EQ(main.requests,
              (std::vector<std::string>{"on top", "logical size 400x300", "logical position 10,20", "close"}));
    EXPECT_EQ(app.fake("ticker").requests, (std::vector<std::string>{"physical size 240x48"}));

    main.scale = 1.5;
    EXPECT_EQ(call("main", "plugin:window|scale_factor"), R"({"ok":true,"value":1.5})");
    // Without a monitor the answer is null, whereas an empty monitor list further down answers [].
    EXPECT_EQ(call("main", "plugin:window|current_monitor"), R"({"ok":true,"value":null})");
    main.monitor = Monitor{"DP-1", {2560, 1440}, {0, 0}, 1.5};
    // Sizes come back as floating-point numbers and unscaled: 2560 stays 2560.0 at a scale of 1.5.
    EXPECT_EQ(
        call("main", "plugin:window|current_monitor"),
        R"({"ok":true,"value":{"name":"DP-1","size":{"width":2560.0,"height":1440.0},"position":{"x":0.0,"y":0.0},"scaleFactor":1.5}})");

    EXPECT_EQ(call("ticker", "plugin:window|available_monitors"), R"({"ok":true,"value":[]})");
    // The second monitor sits above the first one's top edge, so a negative y must survive as
    // -200.0.
    main.monitors = {Monitor{"DP-1", {2560, 1440}, {0, 0}, 1.5}, Monitor{"HDMI-1", {1920, 1080}, {2560, -200}, 1.0}};
    EXPECT_EQ(
        call("main", "plugin:window|available_monitors"),
        R"({"ok":true,"value":[{"name":"DP-1","size":{"width":2560.0,"height":1440.0},"position":{"x":0.0,"y":0.0},"scaleFactor":1.5},)"
        R"({"name":"HDMI-1","size":{"width":1920.0,"height":1080.0},"position":{"x":2560.0,"y":-200.0},"scaleFactor":1.0}]})");
}

TEST_F(RouterTest, WindowCommandArgumentErrors) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // A number is not taken for a boolean, a missing height and an unknown unit give the same
    // message, and an array in place of the arguments object counts as a missing key.
    const Case cases[] = {
        {"plugin:window|set_always_on_top", Json::object(),
         "invalid args `value` for command `set_always_on_top`: command set_always_on_top missing required key value"},
        {"plugin:window|set_always_on_top", Json{{"value", 1}},
         "invalid args `value` for command `set_always_on_top`: expected a boolean, found number"},
        {"plugin:window|set_size", Json{{"value", {{"type", "Logical"}, {"width", 1}}}},
         "invalid args `value` for command `set_size`: expected {type: \"Logical\"|\"Physical\", width, height}"},
        {"plugin:window|set_size", Json{{"value", {{"type", "Inches"}, {"width", 1}, {"height", 1}}}},
         "invalid args `value` for command `set_size`: expected {type: \"Logical\"|\"Physical\", width, height}"},
        {"plugin:window|set_position", Json{{"value", "here"}},
         "invalid args `value` for command `set_position`: expected a position, found string"},
        {"plugin:event|listen", Json{{"event", "x"}},
         "invalid args `handler` for command `listen`: command listen missing required key handler"},
        {"plugin:event|emit", Json::array(),
         "invalid args `event` for command `emit`: command emit missing required key event"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("main", c.command, c.args), encode_reject(c.error)) << c.command;
    // Bad arguments are rejected before the window is touched.
    EXPECT_TRUE(app.fake("main").requests.empty());
}

TEST_F(RouterTest, AppInformation) {
    // Differs from the "1.1.3" the fixture registers, so mixing up the program's version and the
    // shell's would show.
    EXPECT_EQ(call("main", "plugin:app|version"), R"({"ok":true,"value":"1.8.6"})");
    EXPECT_EQ(call("ticker", "plugin:app|name"), R"({"ok":true,"value":"Tidemark"})");
    EXPECT_EQ(call("main", "plugin:app|identifier"), R"({"ok":true,"value":"cn.morrowlab.tidewell"})");
    EXPECT_EQ(call("main", "plugin:app|shell_version"), R"({"ok":true,"value":"1.1.3"})");
    EXPECT_EQ(call("main", "plugin:app|bundle_type"),
              R"({"ok":false,"error":"Command plugin:app|bundle_type not found"})");
}

TEST_F(RouterTest, EventsListenEmitAndUnlisten) {
    // The handler number comes back as the event id, and unlisten below passes the same 7 as
    // `eventId`.
    EXPECT_EQ(call("ticker", "plugin:event|listen", Json{{"event", "ticker:data"}, {"handler", 7}}),
              R"({"ok":true,"value":7})");
    EXPECT_TRUE(listeners.listens("ticker", "ticker:data"));
    EXPECT_FALSE(listeners.listens("main", "ticker:data"));

    EXPECT_EQ(call("main", "plugin:event|emit", Json{{"event", "ticker:data"}, {"payload", {{"rows", 3}}}}),
              R"({"ok":true,"value":null})");
    // Sent without a payload, which is delivered as JSON null. The source is the calling window,
    // and a plain emit has the target "*".
    EXPECT_EQ(call("ticker", "plugin:event|emit_to", Json{{"target", "main"}, {"event", "ticker:ready"}}),
              R"({"ok":true,"value":null})");
    ASSERT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(app.emitted[0].target, "*");
    EXPECT_EQ(app.emitted[0].event, "ticker:data");
    EXPECT_EQ(app.emitted[0].payload, Json::parse(R"({"rows":3})"));
    EXPECT_EQ(app.emitted[0].source, "main");
    EXPECT_EQ(app.emitted[1].target, "main");
    EXPECT_EQ(app.emitted[1].payload, nullptr);
    EXPECT_EQ(app.emitted[1].source, "ticker");

    EXPECT_EQ(call("ticker", "plugin:event|unlisten", Json{{"event", "ticker:data"}, {"eventId", 7}}),
              R"({"ok":true,"value":null})");
    EXPECT_FALSE(listeners.listens("ticker", "ticker:data"));
}

}  // namespace
}  // namespace tw::shell
