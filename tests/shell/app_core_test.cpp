// The backend-independent application core, driven through a backend without a display: its loop is a task
// queue the test thread runs, its windows record the event messages handed to their pages.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "net/endpoints.hpp"
#include "shell/app_core.hpp"
#include "util/diag.hpp"

namespace tw::shell {
namespace {

// Declared ahead because the two classes need each other: a TestWindow keeps a TestCore&, and
// TestCore builds TestWindows. destroy(), the one window method that calls into the core, is
// therefore defined further down, once TestCore is complete.
class TestCore;

class TestWindow final : public WebWindow {
public:
    // The token is built from label_, not from the parameter, which has been moved from by then;
    // this works because label_ is declared before token_. For "ticker" it gives "token-ticker",
    // the value TestCore::send assumes by default.
    TestWindow(TestCore& core, std::string label, std::shared_ptr<int> released)
        : core_(core), label_(std::move(label)), token_("token-" + label_), released_(std::move(released)) {}
    // The counter is shared with the core, so a test can tell when the window was really freed
    // without touching the window itself.
    ~TestWindow() override { ++*released_; }

    // uri stays empty until this runs, and a window whose uri is not an app page has its messages
    // dropped. A test can also assign uri directly to put the window on a foreign page.
    void load() override {
        uri = app_url("index.html");
        ++loads;
    }
    // The calling thread is stored with the text so that a test can prove the delivery happened on
    // the thread that drains the queue, not on the one that emitted.
    void dispatch(const std::string& message) override { scripts.push_back({message, std::this_thread::get_id()}); }
    const std::string& token() const override { return token_; }
    const std::string& label() const override { return label_; }
    std::string page_uri() const override { return uri; }
    void show() override {}
    void hide() override {}
    void set_focus() override {}
    void minimize() override { requests.push_back("minimize"); }
    void unminimize() override {}
    void close() override { destroy(); }
    void destroy() override;
    void set_decorations(bool) override {}
    void set_always_on_top(bool) override {}
    void set_size(const SizeRequest&) override {}
    void set_position(const PositionRequest&) override {}
    void set_opacity(double) override {}
    void start_dragging() override {}
    bool is_visible() const override { return true; }
    double scale_factor() const override { return 1.0; }
    std::optional<Monitor> current_monitor() const override { return std::nullopt; }
    std::vector<Monitor> available_monitors() const override { return {}; }
    PhysicalSize inner_size() const override { return {}; }
    PhysicalPosition outer_position() const override { return {}; }
    // The handler is discarded, so nothing here can report or veto a close; close() goes straight
    // to destroy().
    void on_event(std::function<void(WindowEvent&)>) override {}

    struct Script {
        std::string text;
        std::thread::id thread;
    };
    std::vector<Script> scripts;
    std::vector<std::string> requests;
    std::string uri;  // of the page shown
    int loads = 0;

private:
    TestCore& core_;
    std::string label_;
    std::string token_;
    std::shared_ptr<int> released_;
    bool destroyed_ = false;
};

class TestTray final : public TrayIcon {
public:
    explicit TestTray(std::string id) : id_(std::move(id)) {}
    const std::string& id() const override { return id_; }
    bool hosted() const override { return true; }

private:
    std::string id_;
};

// Holds what a test may vary when it builds a core. Fields left alone stay empty: no plugins, no
// setup hook, no invoke handler, and the windows of the generated configuration.
struct CoreParts {
    std::vector<Plugin> plugins;
    SetupHook setup;
    InvokeHandlerFactory invoke;
    std::vector<config::WindowSettings> windows;
};

// An empty list keeps the windows of the generated configuration instead of clearing them. The
// failed-setup test depends on this: it passes no windows and still finds "main" after run().
config::AppContext test_context(const config::EmbeddedAssetTable& assets, std::vector<config::WindowSettings> windows) {
    auto context = config::generate_context(assets, net::Endpoints::defaults());
    if (!windows.empty()) context.config.windows = std::move(windows);
    return context;
}

class TestCore final : public AppCore {
public:
    // The base constructor runs before the members of this class exist, so what it is given must
    // come from s, from literals or from the static assets_. Each field of s is moved from once.
    explicit TestCore(CoreParts s = {})
        : AppCore(test_context(assets_, std::move(s.windows)), std::move(s.plugins), {}, std::move(s.setup),
                  std::move(s.invoke), {"tidewell"}, "http://api.test", "http://content.test") {}
    // Called here, while the overrides, the queue and the counters of this class still exist. From
    // the base destructor a virtual call would no longer reach them.
    ~TestCore() override { shut_down(); }

    std::expected<void, std::string> show_notification(DesktopNotification) override { return {}; }

    // Opens a window outside run(), with all settings but the label at their defaults. The
    // downcast holds because new_window makes nothing but TestWindows. The reference is good only
    // until the core releases the window.
    TestWindow& open(const std::string& label) {
        config::WindowSettings settings;
        settings.label = label;
        auto window = create_window(settings);
        EXPECT_TRUE(window) << label;
        return static_cast<TestWindow&>(**window);
    }
    // An unknown label gives nullptr, since a null pointer stays null through the cast.
    TestWindow* test_window(std::string_view label) { return static_cast<TestWindow*>(window(label)); }

    // Runs queued tasks on the calling thread until none is left.
    void drain() {
        // The queue is looked at again after each task, so tasks posted by a running task are run
        // in the same call, in the order they were posted.
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only taking the task out. Were it still held during task(), a
                // task that posts another would lock the same non-recursive mutex again and hang.
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // What a page sends: the replies it receives, and whether the backend was asked for a reply at all.
    struct Sent {
        // Counts how often a way to reply was requested. With replies it separates three outcomes:
        // 0 and empty is a dropped message, 1 and empty is one still waiting for its answer, 1 and
        // one reply is answered.
        int opened = 0;
        std::vector<std::string> replies;
    };
    // Without a token the window's own is used. An empty string is not the same as no token: it is
    // sent as it is, which lets a test present a wrong one.
    std::shared_ptr<Sent> send(const std::string& label, const std::string& command, Json args = Json::object(),
                               std::optional<std::string> token = std::nullopt) {
        Json message{
            {"v", 1}, {"token", token ? *token : "token-" + label}, {"cmd", command}, {"args", std::move(args)}};
        return send_text(label, message.dump());
    }
    // A window with this label must be open, as the lookup is dereferenced. Sent is shared with
    // the reply callbacks because an answer may come after this returns; the caller then sees it
    // in the same object after a later drain(). The drain here also runs whatever else was already
    // queued.
    std::shared_ptr<Sent> send_text(const std::string& label, const std::string& text) {
        auto sent = std::make_shared<Sent>();
        handle_page_message(*test_window(label), text, [sent] {
            ++sent->opened;
            return [sent](std::string answer) { sent->replies.push_back(std::move(answer)); };
        });
        drain();
        return sent;
    }

    // The order of start-up steps: new_window and serve_pages append to it, and a setup hook can
    // add its own entry between them.
    std::vector<std::string> trace;
    std::function<void()> in_loop;  // runs in the loop after start-up
    // While set, new_tray fails with this text and makes no icon.
    std::optional<std::string> tray_fails;
    int quits = 0;
    std::shared_ptr<int> released = std::make_shared<int>(0);

private:
    // Both tasks are queued before the first one runs, so in_loop follows ready and anything ready
    // does directly. The loop returns when the queue is empty, not when quit_loop is called.
    void run_loop(std::function<void()> ready) override {
        post_to_main(std::move(ready));
        if (in_loop) post_to_main(in_loop);
        drain();
    }
    // Only counts, so tasks still queued run on after a quit and a test can see whether the core
    // asked more than once.
    void quit_loop() override { ++quits; }
    // Worker threads come through here as well, so the queue is locked. The task is only stored;
    // it runs on whichever thread calls drain().
    void post_to_main(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    std::expected<std::unique_ptr<WebWindow>, std::string> new_window(const config::WindowSettings& settings) override {
        trace.push_back("window " + settings.label);
        return std::make_unique<TestWindow>(*this, settings.label, released);
    }
    void serve_pages() override { trace.push_back("serve pages"); }
    std::expected<std::unique_ptr<TrayIcon>, std::string> new_tray(TraySettings settings) override {
        if (tray_fails) return std::unexpected(*tray_fails);
        return std::make_unique<TestTray>(settings.id);
    }

    // Static so that it already exists when the base constructor receives it; an ordinary member
    // would not have been constructed yet.
    static inline config::EmbeddedAssetTable assets_{};
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

void TestWindow::destroy() {
    if (destroyed_) return;
    // Set before the core is told, so a second destroy(), even one made from inside
    // window_destroyed, returns at once and the end is reported a single time.
    destroyed_ = true;
    core_.window_destroyed(label_);
    // The core keeps the window until the event that reported its end has returned.
    requests.push_back("destroyed");
}

// Leaves out the thread ids so that the messages compare as a plain list of strings.
std::vector<std::string> texts(const TestWindow& window) {
    std::vector<std::string> out;
    for (const auto& s : window.scripts) out.push_back(s.text);
    return out;
}

constexpr auto kOk = R"({"ok":true,"value":null})";

// ticker listens to "quote" and main to "alert". The broadcast with rows 2 therefore reaches
// ticker alone, rows 3 is lost because main does not listen to "quote", and rows 4 arrives with
// "main" as its source.
TEST(AppCore, EventsReachOnlyTheWindowsListeningToThem) {
    TestCore core;
    auto& main = core.open("main");
    auto& ticker = core.open("ticker");
    // The value in the reply, 1, is the id that the unlisten call further down passes as eventId.
    EXPECT_EQ(core.send("ticker", "plugin:event|listen", {{"event", "quote"}, {"handler", 1}})->replies,
              std::vector<std::string>{R"({"ok":true,"value":1})"});
    EXPECT_EQ(core.send("main", "plugin:event|listen", {{"event", "alert"}, {"handler", 2}})->replies.size(), 1u);

    core.handle().emit("quote", Json{{"rows", 2}});
    core.handle().emit_to("main", "quote", Json{{"rows", 3}});
    core.handle().emit_to("ticker", "quote", Json{{"rows", 4}}, "main");
    // A page's emit goes to every listening window, its own included, with the sender as source.
    EXPECT_EQ(core.send("main", "plugin:event|emit", {{"event", "alert"}, {"payload", "up"}})->replies,
              std::vector<std::string>{kOk});
    // The reply is a success although ticker does not listen to "alert" and gets nothing: it says
    // the command was accepted, not that anyone received the event.
    EXPECT_EQ(core.send("main", "plugin:event|emit_to", {{"target", "ticker"}, {"event", "alert"}})->replies,
              std::vector<std::string>{kOk});
    core.drain();

    EXPECT_EQ(texts(ticker), (std::vector<std::string>{event_message("quote", Json{{"rows", 2}}, std::nullopt),
                                                       event_message("quote", Json{{"rows", 4}}, "main")}));
    EXPECT_EQ(texts(main), (std::vector<std::string>{event_message("alert", "up", "main")}));

    EXPECT_EQ(core.send("ticker", "plugin:event|unlisten", {{"event", "quote"}, {"eventId", 1}})->replies,
              std::vector<std::string>{kOk});
    core.handle().emit("quote", 1);
    core.drain();
    EXPECT_EQ(ticker.scripts.size(), 2u);
}

TEST(AppCore, EventsForUnknownOrClosedWindowsAreDropped) {
    TestCore core;
    core.open("main");
    auto* ticker = &core.open("ticker");
    core.send("ticker", "plugin:event|listen", {{"event", "quote"}, {"handler", 1}});
    // An unknown label and an empty one are both accepted quietly; the caller gets no error.
    core.handle().emit_to("ghost", "quote", 1);
    core.handle().emit_to("", "quote", 1);
    core.drain();

    ticker->destroy();
    // Destroyed from its own callback, the window lives until that callback has returned.
    EXPECT_EQ(ticker->requests, std::vector<std::string>{"destroyed"});
    // Zero means the object is still alive although lookups by label no longer find it. The drain
    // below raises the count to 1, and from then on the ticker pointer dangles and must not be
    // used.
    EXPECT_EQ(*core.released, 0);
    EXPECT_EQ(core.window("ticker"), nullptr);
    EXPECT_EQ(core.window_labels(), std::vector<std::string>{"main"});
    core.handle().emit("quote", 2);
    core.handle().emit_to("ticker", "quote", 3);
    core.drain();
    EXPECT_EQ(*core.released, 1);

    // A new window of the same label starts without the old one's listeners.
    auto& again = core.open("ticker");
    core.handle().emit("quote", 4);
    core.drain();
    EXPECT_TRUE(again.scripts.empty());
    core.send("ticker", "plugin:event|listen", {{"event", "quote"}, {"handler", 5}});
    core.handle().emit("quote", 5);
    core.drain();
    EXPECT_EQ(texts(again), std::vector<std::string>{event_message("quote", 5, std::nullopt)});
}

TEST(AppCore, WorkerThreadsReachThePagesThroughTheMainThread) {
    TestCore core;
    auto& main = core.open("main");
    core.send("main", "plugin:event|listen", {{"event", "tick"}, {"handler", 1}});
    // A default id belongs to no thread, so the comparison at the end also proves that the posted
    // task ran at all.
    std::thread::id ran_on;
    std::thread worker([&] {
        core.handle().emit("tick", 1);
        core.handle().emit_to("main", "tick", 2);
        core.post([&] { ran_on = std::this_thread::get_id(); });
    });
    // Joining first makes the count exact: two emits and one post are waiting, and nothing has
    // been dispatched from the worker.
    worker.join();
    EXPECT_TRUE(main.scripts.empty());
    EXPECT_EQ(core.queued(), 3u);
    core.drain();
    ASSERT_EQ(main.scripts.size(), 2u);
    for (const auto& script : main.scripts) EXPECT_EQ(script.thread, std::this_thread::get_id());
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    // On the main thread a task runs at once.
    bool ran = false;
    core.post([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(core.queued(), 0u);
}

TEST(AppCore, PageMessagesAreRoutedAndAnsweredOnce) {
    // The handlers below capture these locals by reference, so they are declared before the core
    // and outlive it.
    std::vector<std::string> opened_by;
    std::vector<std::thread> workers;
    // Holds the worker back until go.set_value(), which lets the test look at the reply list while
    // the command is certain to be unanswered. The future is shared so that each worker can keep
    // its own copy.
    std::promise<void> go;
    std::shared_future<void> answer = go.get_future().share();
    CoreParts setup;
    setup.plugins.push_back(
        Plugin{"opener", Json::object(), {{"open_url", [&](NativeCall call, const commands::Answer& answer) {
                                               opened_by.push_back(call.window + " " + call.args.dump());
                                               answer(Json("first"));
                                               answer(Json("second"));
                                           }}}});
    setup.invoke = [&](AppHandle&) -> CommandRouter::InvokeHandler {
        return [&](Invoke invoke) {
            // Returning false tells the router that the command is not handled here. That is how
            // fetch_news ends as "not found" below.
            if (invoke.command != "fetch_quotes") return false;
            // Answered from a worker thread; the page receives it on the main thread.
            workers.emplace_back([invoke = std::move(invoke), answer] {
                answer.wait();
                // The first outcome wins here too: the reject that follows the resolve must not
                // reach the page.
                invoke.responder->resolve(Json{{"window", invoke.window}, {"args", std::get<Json>(invoke.payload)}});
                invoke.responder->reject("again");
            });
            return true;
        };
    };
    TestCore core(std::move(setup));
    core.open("main");
    core.open("ticker");

    auto sent = core.send("main", "plugin:opener|open_url", {{"url", "https://a"}});
    EXPECT_EQ(sent->opened, 1);
    EXPECT_EQ(sent->replies, std::vector<std::string>{R"({"ok":true,"value":"first"})"});
    EXPECT_EQ(opened_by, std::vector<std::string>{R"(main {"url":"https://a"})"});

    sent = core.send("ticker", "fetch_quotes", {{"codes", {"sh600000"}}});
    EXPECT_TRUE(sent->replies.empty());
    go.set_value();
    // With the worker finished the reply list is still empty, so its answer was queued for the
    // main thread and not delivered from the worker. The drain that follows hands it over.
    for (auto& w : workers) w.join();
    EXPECT_TRUE(sent->replies.empty());
    core.drain();
    EXPECT_EQ(sent->replies,
              std::vector<std::string>{R"({"ok":true,"value":{"window":"ticker","args":{"codes":["sh600000"]}}})"});
    EXPECT_EQ(core.send("main", "fetch_news")->replies,
              std::vector<std::string>{R"({"ok":false,"error":"Command fetch_news not found"})"});

    // Arguments nested too deep are refused without reaching the handler.
    std::string deep = "1";
    // Wraps the 1 in 600 arrays. Such a message is still answered, with an error naming the
    // argument, rather than dropped like one that is not valid JSON; opened_by keeping its single
    // entry shows the handler was not called.
    for (int i = 0; i < 600; ++i) deep = "[" + deep + "]";
    sent = core.send_text("main",
                          R"({"v":1,"token":"token-main","cmd":"plugin:opener|open_url","args":{"url":)" + deep + "}}");
    ASSERT_EQ(sent->replies.size(), 1u);
    EXPECT_TRUE(
        sent->replies[0].starts_with(R"({"ok":false,"error":"invalid args `url` for command `plugin:opener|open_url`)"))
        << sent->replies[0];
    EXPECT_EQ(opened_by.size(), 1u);
}

TEST(AppCore, AnswerLogLinesCarryNoSecret) {
    CoreParts setup;
    setup.plugins.push_back(Plugin{"secret", Json::object(), {{"get", [](NativeCall, const commands::Answer& answer) {
                                                                   answer(Json("tok-from-keyring"));
                                                               }}}});
    setup.invoke = [](AppHandle&) -> CommandRouter::InvokeHandler {
        return [](Invoke invoke) {
            if (invoke.command != "auth_request") return false;
            invoke.responder->resolve(Json{{"status", 200},
                                           {"body",
                                            {{"user", {{"id", "u1"}, {"phone", "13800002222"}}},
                                             {"session", {{"access_token", "tok-u1"}, {"refresh_token", "rt-u1"}}}}}});
            return true;
        };
    };
    TestCore core(std::move(setup));
    core.open("main");
    // Has to exist before the commands are sent, as the lines compared below are read back from
    // it.
    diag::Capture capture;
    // The page gets the values; the log lines do not.
    EXPECT_EQ(core.send("main", "plugin:secret|get", {{"key", "k"}})->replies,
              std::vector<std::string>{R"({"ok":true,"value":"tok-from-keyring"})"});
    const auto reply = core.send("main", "auth_request", {{"args", Json::object()}})->replies;
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_NE(reply[0].find("tok-u1"), std::string::npos);
    std::vector<std::string> lines;
    // Other messages may be captured as well, so only the lines that report an answer are
    // compared.
    for (const auto& e : capture.events())
        if (e.message.starts_with("answered")) lines.push_back(e.message);
    // The two answers are masked differently. For the secret plugin the whole value is replaced;
    // for auth_request only the phone and the two tokens are, so the status and the user id stay
    // readable in the log.
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            R"(answered `plugin:secret|get` of window main: {"ok":true,"value":"[redacted]"})",
            R"(answered `auth_request` of window main: {"ok":true,"value":{"status":200,"body":{"user":{"id":"u1","phone":"[redacted]"},"session":{"access_token":"[redacted]","refresh_token":"[redacted]"}}}})",
        }));
    // A null value and an error text are left as they are, so the log still shows that no secret
    // was stored or why the call failed.
    EXPECT_EQ(loggable_answer("plugin:secret|get", R"({"ok":true,"value":null})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(loggable_answer("plugin:secret|set", R"({"ok":false,"error":"no secret service is reachable: x"})"),
              R"({"ok":false,"error":"no secret service is reachable: x"})");
}

TEST(AppCore, MessagesWithoutTheWindowsTokenOrAppPageAreDroppedUnanswered) {
    bool reached = false;
    CoreParts setup;
    // The assignment doubles as the return value: the handler records the call and claims whatever
    // command it is given, so any message that gets through would show in reached.
    setup.invoke = [&](AppHandle&) -> CommandRouter::InvokeHandler { return [&](Invoke) { return reached = true; }; };
    TestCore core(std::move(setup));
    core.open("main");
    auto& ticker = core.open("ticker");

    // Elements of a braced list are evaluated from left to right, so each assignment to ticker.uri
    // takes effect just before the send beside it. The last address begins like the app's own but
    // has a longer host, which shows that a matching prefix is not enough.
    const std::vector<std::shared_ptr<TestCore::Sent>> dropped{
        core.send("main", "fetch_quotes", Json::object(), "token-ticker"),
        core.send("main", "fetch_quotes", Json::object(), ""),
        core.send_text("main", "not json"),
        core.send_text("main", R"({"v":2,"token":"token-main","cmd":"fetch_quotes"})"),
        core.send_text("main", R"({"v":1,"token":"token-main","cmd":"x","args":{"__bytes":"A"}})"),
        (ticker.uri = "", core.send("ticker", "fetch_quotes")),
        (ticker.uri = "about:blank", core.send("ticker", "fetch_quotes")),
        (ticker.uri = "https://example.test/index.html", core.send("ticker", "fetch_quotes")),
        (ticker.uri = "tidewell://localhost.example.test/", core.send("ticker", "fetch_quotes")),
    };
    for (const auto& sent : dropped) {
        // Zero means that not even a way to reply was requested, so the page cannot tell a dropped
        // message from a slow one.
        EXPECT_EQ(sent->opened, 0);
        EXPECT_TRUE(sent->replies.empty());
    }
    EXPECT_FALSE(reached);
    // Puts the window back on the app page. The same command with the same token now gets through,
    // so the address alone was the reason for the drops above.
    ticker.load();
    EXPECT_EQ(core.send("ticker", "fetch_quotes")->opened, 1);
    EXPECT_TRUE(reached);
}

// Access depends on both window and command: main may use open_url and minimize, ticker may not.
// The check comes before the lookup, since plugin:fs is refused by the ACL although no such plugin
// is registered, while reveal_item_in_dir passes it and is then not found.
TEST(AppCore, ShellCommandsKeepTheirAccessChecks) {
    int opened = 0;
    CoreParts setup;
    setup.plugins.push_back(
        Plugin{"opener", Json::object(), {{"open_url", [&](NativeCall, const commands::Answer& answer) {
                                               ++opened;
                                               answer(Json(nullptr));
                                           }}}});
    TestCore core(std::move(setup));
    auto& main = core.open("main");
    auto& ticker = core.open("ticker");
    const struct {
        const char* window;
        const char* command;
        const char* reply;
    } cases[] = {
        {"ticker", "plugin:opener|open_url",
         R"({"ok":false,"error":"Command plugin:opener|open_url not allowed by ACL"})"},
        {"ticker", "plugin:window|minimize",
         R"({"ok":false,"error":"Command plugin:window|minimize not allowed by ACL"})"},
        {"main", "plugin:fs|read_file", R"({"ok":false,"error":"Command plugin:fs|read_file not allowed by ACL"})"},
        {"main", "plugin:opener|reveal_item_in_dir",
         R"({"ok":false,"error":"Command plugin:opener|reveal_item_in_dir not found"})"},
        {"main", "fetch_quotes", R"({"ok":false,"error":"Command fetch_quotes not found"})"},
        {"main", "plugin:window|minimize", kOk},
        {"main", "plugin:opener|open_url", kOk},
        {"main", "plugin:app|shell_version", R"({"ok":true,"value":"1.1.3"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core.send(c.window, c.command)->replies, std::vector<std::string>{c.reply})
            << c.window << " " << c.command;
    // Two windows asked for open_url but the count is one: the refused call from ticker never
    // reached the plugin.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(main.requests, std::vector<std::string>{"minimize"});
    EXPECT_TRUE(ticker.requests.empty());
}

TEST(AppCore, StartsWindowsThenPagesThenSetupThenLoads) {
    config::WindowSettings main;
    main.label = "main";
    config::WindowSettings later;
    later.label = "later";
    // Configured but not to be made at start-up, so the trace holds no entry for it and the setup
    // hook must not find it.
    later.create = false;
    CoreParts setup;
    setup.windows = {main, later};
    // The hook is handed an AppHandle but needs the test core, which does not exist yet when the
    // hook is written. The pointer is filled in after construction and before run(), which calls
    // the hook.
    TestCore* self = nullptr;
    setup.setup = [&](AppHandle& app) -> std::expected<void, std::string> {
        auto* window = self->test_window("main");
        self->trace.push_back("setup, main " + std::string(window && window->loads == 0 ? "not loaded" : "?"));
        EXPECT_EQ(app.window("later"), nullptr);
        return {};
    };
    TestCore core(std::move(setup));
    self = &core;
    // The last window gone ends the loop once, with 0.
    core.in_loop = [&] {
        EXPECT_EQ(core.test_window("main")->loads, 1);
        EXPECT_EQ(core.quits, 0);
        core.window("main")->close();
        // Comes after the last window has closed and already settled the result, so run() must
        // still return 0, not 3, and quit_loop must not be called again.
        core.exit(3);
    };
    EXPECT_EQ(core.run(), 0);
    EXPECT_EQ(core.trace, (std::vector<std::string>{"window main", "serve pages", "setup, main not loaded"}));
    EXPECT_EQ(core.quits, 1);
}

TEST(AppCore, AFailedSetupEndsWithOneAndLoadsNoPage) {
    CoreParts setup;
    setup.setup = [](AppHandle&) -> std::expected<void, std::string> { return std::unexpected("no market state"); };
    TestCore core(std::move(setup));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(core.run(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to setup app: error encountered during setup hook: no market state\n");
    // The loop is asked to end once even though setup failed. The window is there because windows
    // are made before the hook runs, and its load count of 0 shows that pages load only after the
    // hook succeeds.
    EXPECT_EQ(core.quits, 1);
    ASSERT_NE(core.test_window("main"), nullptr);
    EXPECT_EQ(core.test_window("main")->loads, 0);
}

TEST(AppCore, WindowsAndTrayAreOnePerName) {
    TestCore core;
    core.open("main");
    config::WindowSettings settings;
    settings.label = "main";
    EXPECT_EQ(core.create_window(settings).error(), "a window with label `main` already exists");
    settings.label = "";
    EXPECT_EQ(core.create_window(settings).error(), "a window needs a label");

    // A failed attempt must leave nothing behind: the id is not found afterwards, and the next
    // attempt with the same id succeeds.
    core.tray_fails = "no session bus";
    EXPECT_EQ(core.create_tray(TraySettings{.id = "main"}).error(), "no session bus");
    EXPECT_EQ(core.tray("main"), nullptr);
    core.tray_fails.reset();
    auto tray = core.create_tray(TraySettings{.id = "main"});
    ASSERT_TRUE(tray);
    EXPECT_EQ(core.tray("main"), *tray);
    EXPECT_EQ(core.tray("other"), nullptr);
    // The requested id is new and still refused, with the existing one named in the message: a
    // core holds one tray icon in all, not one for each id.
    EXPECT_EQ(core.create_tray(TraySettings{.id = "other"}).error(), "a tray icon with id `main` already exists");
}

// A navigation is allowed, handed outside or simply refused, and no address is both of the first
// two. The scheme is matched without regard to case, as HTTP and Mailto show, and a bare "http"
// without a colon counts as neither.
TEST(AppCore, PagesStayOnTheAppSchemeAndOutsideLinksGoToTheOpener) {
    const struct {
        const char* uri;
        bool allowed, outside;
    } cases[] = {
        {"tidewell://localhost/index.html?view=ticker", true, false},
        {"tidewell://localhost", true, false},
        {"about:blank", true, false},
        {"about:srcdoc", true, false},
        {"https://example.test/", false, true},
        {"HTTP://EXAMPLE.TEST", false, true},
        {"Mailto:someone@example.test", false, true},
        {"tel:+8610", false, true},
        {"http", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"tidewell://localhost.example.test/", false, false},
        {"about:config", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
        EXPECT_EQ(opens_outside(c.uri), c.outside) << c.uri;
    }

    // Of the refused navigations, only those a user's click asked for go to the opener.
    const struct {
        // The three flags are user_gesture, link_click and new_window, in that order. An address
        // goes outside only if its scheme qualifies, the user made a gesture, and it was a link
        // click or a new window; a gesture alone, as with a submitted form, is not enough.
        RefusedNavigation navigation;
        bool opened;
    } refused[] = {
        {{"https://example.test/", true, true, false}, true},  // a link the user clicked
        {{"mailto:a@example.test", true, true, false}, true},
        {{"https://example.test/", true, false, true}, true},     // a new window opened from the user's click
        {{"https://example.test/", false, false, false}, false},  // an iframe, location.assign, a script's form post
        {{"https://example.test/", false, true, false}, false},   // a script's click on a link
        {{"https://example.test/", false, false, true}, false},   // window.open without a click
        {{"https://example.test/", true, false, false}, false},   // a form the user submitted (a POST cannot go along)
        {{"file:///etc/passwd", true, true, false}, false},
        {{"javascript:alert(1)", true, false, true}, false},
    };
    for (const auto& r : refused)
        EXPECT_EQ(opens_outside(r.navigation), r.opened)
            << r.navigation.uri << " gesture " << r.navigation.user_gesture << " link " << r.navigation.link_click
            << " new window " << r.navigation.new_window;

    TestCore core;
    // No window is open here: label and token are taken from the arguments, and the two base
    // addresses are those given to the constructor.
    const auto info = core.page_info("ticker", "t0k");
    EXPECT_EQ(info.label, "ticker");
    EXPECT_EQ(info.token, "t0k");
    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.shell_version, TIDEWELL_VERSION);
    EXPECT_EQ(info.api_base, "http://api.test");
    EXPECT_EQ(info.content_base, "http://content.test");
}

}  // namespace
}  // namespace tw::shell
