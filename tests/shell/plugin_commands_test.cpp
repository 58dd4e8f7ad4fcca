// The plugins' native commands behind the shell's router: the access table per window, and the answers a page gets.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "util/fmt.hpp"
#include "fake_app.hpp"
#include "fakes/fake_http_server.hpp"
#include "net/runtime.hpp"
#include "plugin_support.hpp"
#include "private_session.hpp"
#include "shell/plugins/plugin_commands.hpp"
#include "shell/plugins/process_control.hpp"

namespace {

namespace sp = tw::shell::plugins;
using tw::Json;
using tw::shell::testing::FakeApp;
using tw::shell::testing::Replies;

// Puts the native handlers of six plugins behind one router that uses the fake app's access table.
// The lambda given to the router declines each call, so a command that is allowed but has no
// native handler ends as "not found". Member order matters: `app` comes before `router`, whose
// constructor reads the access table from it, and `runtime` is ready before the constructor body
// hands it to the plugins.
class PluginCommands : public ::testing::Test {
protected:
    PluginCommands() : router(app.context().access, [](tw::shell::Invoke) { return false; }) {
        for (auto plugin : {sp::opener_plugin(), sp::notification_plugin(runtime), sp::autostart_plugin({"--hidden"}),
                            sp::updater_plugin(runtime), sp::process_plugin(), sp::secret_plugin(runtime)}) {
            for (auto& [command, handler] : plugin.commands) {
                // The plugin "opener" with its command "open_url" gives "plugin:opener|open_url",
                // the name a page calls and the access table lists.
                keys.push_back(tw::util::fmt("plugin:{}|{}", plugin.name, command));
                router.add_native(keys.back(), handler);
            }
        }
    }

    // The reply text the page receives; work on the pools is waited for.
    std::string call(const std::string& label, const std::string& command, Json args = Json::object()) {
        Replies replies;
        router.route(&app, app.window(label), label, command, std::move(args), replies.responder(app));
        // Answers may come from a pool thread through post(), so the queue is drained again and
        // again. Only an idle round sleeps, which bounds the sleeping to 400 times 25 ms, or 10
        // seconds.
        for (int i = 0; i < 400 && replies.texts.empty(); ++i) {
            if (app.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // A timeout yields a text that is no valid reply, so the caller's comparison fails with a
        // readable message.
        return replies.texts.empty() ? "<no answer>" : replies.texts.front();
    }

    FakeApp app;
    tw::net::Runtime runtime{1, 1};
    tw::shell::CommandRouter router;
    std::vector<std::string> keys;
};

// The list also fixes the order: plugins as the constructor names them, then each plugin's own
// commands. A command added to one of these plugins has to be added here too.
TEST_F(PluginCommands, OnlyTheMainWindowReachesThem) {
    EXPECT_EQ(keys, (std::vector<std::string>{"plugin:opener|open_url", "plugin:notification|is_permission_granted",
                                              "plugin:notification|request_permission", "plugin:autostart|is_enabled",
                                              "plugin:autostart|enable", "plugin:autostart|disable",
                                              "plugin:updater|check", "plugin:updater|download_and_install",
                                              "plugin:process|exit", "plugin:process|restart", "plugin:secret|get",
                                              "plugin:secret|set", "plugin:secret|delete"}));
    for (const auto& key : keys) {
        // The handler exists for each of these keys, so the refusal comes from the window's label
        // alone.
        EXPECT_EQ(call("ticker", key), R"({"ok":false,"error":"Command )" + key + R"( not allowed by ACL"})");
    }
    // These totals cover the whole access table, not just the plugins above, so allowing or
    // removing a command for either window fails here until the number is adjusted.
    EXPECT_EQ(app.context().access.count_for("main"), 129u);
    EXPECT_EQ(app.context().access.count_for("ticker"), 95u);
    // In the table but without a handler here.
    EXPECT_EQ(call("main", "plugin:opener|reveal_item_in_dir"),
              R"({"ok":false,"error":"Command plugin:opener|reveal_item_in_dir not found"})");
}

// Walks one key through absent, stored, read and deleted with a keyring running. An absent key is
// a success with null, not an error, both before the set and after the delete.
TEST_F(PluginCommands, SecretsRoundTripThroughTheBridge) {
    tw::test::in_fresh_process([this] {
        tw::test::PrivateSession session;
        ASSERT_TRUE(session.running());
        ASSERT_TRUE(session.start_keyring("tidewell-test-password"));
        EXPECT_EQ(call("main", "plugin:secret|get", {{"key", "tidewell_auth_v1"}}), R"({"ok":true,"value":null})");
        EXPECT_EQ(call("main", "plugin:secret|set", {{"key", "tidewell_auth_v1"}, {"value", "{\"token\":\"abc\"}"}}),
                  R"({"ok":true,"value":null})");
        // The value is a plain string that happens to hold JSON: it comes back quoted and escaped,
        // not as an object.
        EXPECT_EQ(call("main", "plugin:secret|get", {{"key", "tidewell_auth_v1"}}),
                  R"({"ok":true,"value":"{\"token\":\"abc\"}"})");
        EXPECT_EQ(call("main", "plugin:secret|delete", {{"key", "tidewell_auth_v1"}}), R"({"ok":true,"value":null})");
        EXPECT_EQ(call("main", "plugin:secret|get", {{"key", "tidewell_auth_v1"}}), R"({"ok":true,"value":null})");

        // Arguments are checked by name and type, and the error gives the command without its
        // plugin prefix: `set`, not "plugin:secret|set".
        EXPECT_EQ(
            call("main", "plugin:secret|set", {{"key", "k"}}),
            R"({"ok":false,"error":"invalid args `value` for command `set`: command set missing required key value"})");
        EXPECT_EQ(call("main", "plugin:secret|get", {{"key", 7}}),
                  R"({"ok":false,"error":"invalid args `key` for command `get`: expected a string, found number"})");
    });
}

// The session here has no keyring started. With nothing kept yet, a read reports the missing
// service; once a value has been set, reads succeed from the file.
TEST_F(PluginCommands, SecretsFailClearlyWithoutAService) {
    tw::test::in_fresh_process([this] {
        tw::test::PrivateSession session;
        ASSERT_TRUE(session.running());
        const auto reply = call("main", "plugin:secret|get", {{"key", "tidewell_auth_v1"}});
        // rfind with position 0 tests for a prefix; the reason that follows the colon is left open
        // and printed on failure.
        EXPECT_EQ(reply.rfind(R"({"ok":false,"error":"no secret service is reachable: )", 0), 0u) << reply;
        // What is set meanwhile is kept in the program's own file in the user's data folder, and read back.
        EXPECT_EQ(call("main", "plugin:secret|set", {{"key", "tidewell_auth_v1"}, {"value", "tok"}}),
                  R"({"ok":true,"value":null})");
        EXPECT_EQ(call("main", "plugin:secret|get", {{"key", "tidewell_auth_v1"}}), R"({"ok":true,"value":"tok"})");
        // XDG_DATA_HOME must be set at this point, since a path cannot be built from a null
        // pointer.
        const auto file =
            std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "cn.morrowlab.tidewell" / "secrets.json";
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(call("main", "plugin:secret|delete", {{"key", "tidewell_auth_v1"}}), R"({"ok":true,"value":null})");
        // The deleted key was the only one set, and the file goes with it.
        EXPECT_FALSE(std::filesystem::exists(file));
    });
}

// Both commands answer from one fact: whether someone on the session bus owns the notification
// service's name. No user is asked, so "denied" turns into "granted" as soon as an owner appears.
TEST_F(PluginCommands, NotificationPermissionFollowsTheSessionBus) {
    tw::test::PrivateSession session;
    ASSERT_TRUE(session.running());
    EXPECT_EQ(call("main", "plugin:notification|is_permission_granted"), R"({"ok":true,"value":false})");
    EXPECT_EQ(call("main", "plugin:notification|request_permission"), R"({"ok":true,"value":"denied"})");
    // This second connection plays the notification daemon. It serves no methods; holding the name
    // is enough for the permission check.
    GDBusConnection* daemon = session.connect();
    ASSERT_NE(daemon, nullptr);
    // The call waits for the bus to answer, so the name request has been handled before the next
    // permission check.
    GVariant* r =
        g_dbus_connection_call_sync(daemon, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_EQ(call("main", "plugin:notification|is_permission_granted"), R"({"ok":true,"value":true})");
    EXPECT_EQ(call("main", "plugin:notification|request_permission"), R"({"ok":true,"value":"granted"})");
    g_dbus_connection_close_sync(daemon, nullptr, nullptr);
    g_object_unref(daemon);
}

TEST_F(PluginCommands, AutostartEntryStartsThisProgramHidden) {
    tw::test::TempDir config;
    // Keeps the test out of the user's real autostart folder and makes the first is_enabled false.
    // Declared after the folder, so the variable is restored before the folder is removed.
    tw::test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled"), R"({"ok":true,"value":false})");
    EXPECT_EQ(call("main", "plugin:autostart|enable"), R"({"ok":true,"value":null})");
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled"), R"({"ok":true,"value":true})");
    const auto entry = tw::test::read_file(config.path() / "autostart" / "cn.morrowlab.tidewell.desktop");
    // Not started from the per-user installation: the entry names this very program.
    EXPECT_NE(entry.find("\nExec=" + sp::running_executable().string() + " --hidden\n"), std::string::npos) << entry;
    // The newlines on both sides make the search match a whole line: "Name=Tidemark Beta" would
    // not pass.
    EXPECT_NE(entry.find("\nName=Tidemark\n"), std::string::npos) << entry;
    EXPECT_EQ(call("main", "plugin:autostart|disable"), R"({"ok":true,"value":null})");
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled"), R"({"ok":true,"value":false})");
}

TEST_F(PluginCommands, OpenerAndProcess) {
    // A file address is refused by the opener itself, after the access table has let the main
    // window through.
    EXPECT_EQ(call("main", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              R"({"ok":false,"error":"Not allowed to open url file:///etc/passwd"})");
    EXPECT_EQ(
        call("main", "plugin:opener|open_url"),
        R"({"ok":false,"error":"invalid args `url` for command `open_url`: command open_url missing required key url"})");

    // FakeApp only records the code, so the page still gets its answer and the test continues.
    EXPECT_EQ(call("main", "plugin:process|exit", {{"code", 3}}), R"({"ok":true,"value":null})");
    EXPECT_EQ(app.exit_code, 3);
    // Without a code the exit code is 0; the 3 left by the call before shows that it was really
    // written again.
    EXPECT_EQ(call("main", "plugin:process|exit"), R"({"ok":true,"value":null})");
    EXPECT_EQ(app.exit_code, 0);
    // Numbers in strings are not converted: "1" is an error, not exit code 1.
    EXPECT_EQ(call("main", "plugin:process|exit", {{"code", "1"}}),
              R"({"ok":false,"error":"invalid args `code` for command `exit`: expected an integer, found string"})");
}

TEST_F(PluginCommands, InstallWithoutANewerVersionAnswersNull) {
    tw::test::FakeHttpServer srv;
    // Taken from the running configuration, so the offered version stays equal to the current one
    // when the program's version changes.
    const std::string current = app.context().config.identity.version_text;
    srv.route(
        "/releases/latest.json",
        tw::test::Reply::json(
            Json{{"version", current}, {"platforms", {{"linux-x86_64", {{"url", srv.base_url() + "/pkg"}}}}}}.dump()));
    // The server's address is known only now, after the fixture has built the plugins, so the
    // updater has to read its endpoints when a command is called.
    app.mutable_context().config.plugins["updater"]["endpoints"] =
        Json::array({srv.base_url() + "/releases/latest.json"});

    EXPECT_EQ(call("main", "plugin:updater|check"), R"({"ok":true,"value":null})");
    EXPECT_EQ(call("main", "plugin:updater|download_and_install"), R"({"ok":true,"value":null})");
    // With nothing to install, download_and_install ends before it sends the page any event.
    EXPECT_TRUE(app.emitted.empty());
    EXPECT_EQ(srv.request_count(), 2u);  // the manifest twice, no package
}

TEST(ProcessControl, SpawnedProgramOutlivesTheCall) {
    tw::test::TempDir dir;
    const auto out = dir.path() / "started";
    // With sh -c, the first argument after the script becomes $0, so the file receives "--hidden"
    // only if the argument list arrives complete and in order.
    ASSERT_TRUE(sp::spawn_detached({"/bin/sh", "-c", "printf '%s' \"$0\" > '" + out.string() + "'", "--hidden"}));
    std::string got;
    // The program runs on its own after the call returns, so its output is polled for up to 200
    // times 25 ms, or 5 seconds. An empty read counts as not written yet.
    for (int i = 0; i < 200 && got.empty(); ++i) {
        got = tw::test::read_file(out);
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(got, "--hidden");
    // A program that cannot be started must be reported to the caller as an error, although a
    // started one is not waited for.
    auto missing = sp::spawn_detached({(dir.path() / "no-such-program").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("restart failed: cannot start ", 0), 0u) << missing.error();
    EXPECT_FALSE(sp::running_executable().empty());
    // The link has to be resolved: /proc/self/exe means whichever process opens it, so in an
    // autostart entry it would not name this program.
    EXPECT_NE(sp::running_executable().string(), "/proc/self/exe");
}

}  // namespace
