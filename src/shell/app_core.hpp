#pragma once
// What every backend shares: the command router, the event listeners, the window table, the plugins, event
// delivery, the handling of one page message and the start-up order. A backend derives from AppCore and supplies
// the event loop, its windows, the app scheme, the tray and notifications.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/builder.hpp"

namespace tw::shell {

// Pages may only be app pages; empty frames carry nothing from outside and never get the bridge.
bool navigation_allowed(std::string_view uri);
// http, https, mailto and tel targets (any letter case): a refused navigation to them may go to the opener.
bool opens_outside(std::string_view uri);

// A navigation the page was refused, as the engine describes it.
struct RefusedNavigation {
    std::string_view uri;
    bool user_gesture = false;  // started by the user's input (a click), not by a script or a frame on its own
    bool link_click = false;    // a followed link
    bool new_window = false;    // a request for a new window
};
// Only what a user's click asked for goes to the opener: a link the user followed, or a new window the user's click
// opened, to an outside address. Frames, script navigations and form posts open nothing.
bool opens_outside(const RefusedNavigation& navigation);
// The answer as the bridge's log line shows it: the secret store's values replaced by "[redacted]".
std::string loggable_answer(std::string_view command, const std::string& answer);

// A backend's window as the core drives it: its page, scripts run in it and the bridge token of its page.
class WebWindow : public Window {
public:
    // Loads the window's page (the first time, or again).
    virtual void load() = 0;
    // Hands one event message (event_message's text) to the page; nothing once the window is destroyed.
    virtual void dispatch(const std::string& message) = 0;
    virtual const std::string& token() const = 0;
};

class AppCore : public AppHandle, public Application {
public:
    // Receives the one answer to a page message as reply text, on the main thread.
    using ReplySink = std::function<void(std::string answer)>;

    AppCore(config::AppContext context, std::vector<Plugin> plugins, StateRegistry states, SetupHook setup,
            InvokeHandlerFactory invoke_factory, std::vector<std::string> args, std::string api_base,
            std::string content_base);
    ~AppCore() override;

    // AppHandle
    void post(std::function<void()> task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    void emit(std::string event, Json payload, std::optional<std::string> source) override;
    void emit_to(std::string target, std::string event, Json payload, std::optional<std::string> source) override;
    Window* window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    std::expected<Window*, std::string> create_window(const config::WindowSettings& settings) override;
    std::expected<TrayIcon*, std::string> create_tray(TraySettings settings) override;
    TrayIcon* tray(std::string_view id) override;
    void exit(int code) override;
    const config::AppContext& context() const override { return context_; }
    const StateRegistry& states() const override { return states_; }
    const std::vector<std::string>& args() const override { return args_; }

    // Application
    int run() override;
    AppHandle& handle() override { return *this; }

    // Called by the backend on the main thread. One message of the page of `window`: dropped unless it carries the
    // window's token from an app page; otherwise `open_reply` is called once, before this returns, for the sink of
    // its answer, and the call is routed. Every call is answered once.
    void handle_page_message(WebWindow& window, std::string_view text, const std::function<ReplySink()>& open_reply);
    // The window is gone: its listeners are forgotten, it is released after the current event, and the last one
    // gone ends the application.
    void window_destroyed(const std::string& label);

    // What the document-start script of the window's page carries.
    PageInfo page_info(const std::string& label, const std::string& token) const;

protected:
    using WindowTable = std::map<std::string, std::unique_ptr<WebWindow>, std::less<>>;

    // Runs the event loop on the calling thread until quit_loop(); `ready` runs as the loop's first task.
    virtual void run_loop(std::function<void()> ready) = 0;
    // Main thread only, at most once.
    virtual void quit_loop() = 0;
    // Queues the task for the main thread's loop; never runs it at once. Safe from any thread.
    virtual void post_to_main(std::function<void()> task) = 0;
    // A new window for the settings (label already checked), its page not yet loaded.
    virtual std::expected<std::unique_ptr<WebWindow>, std::string> new_window(
        const config::WindowSettings& settings) = 0;
    // Starts serving the app's pages: after the configured windows exist, before the setup hook.
    virtual void serve_pages() = 0;
    virtual std::expected<std::unique_ptr<TrayIcon>, std::string> new_tray(TraySettings settings) = 0;

    const WindowTable& windows() const { return windows_; }
    // For the backend's destructor: the tray, then every window, destroyed while the backend still exists.
    void shut_down();

private:
    struct Graveyard {
        std::vector<std::unique_ptr<WebWindow>> windows;  // destroyed windows awaiting release
        bool sweep_queued = false;
    };

    std::expected<WebWindow*, std::string> make_window(const config::WindowSettings& settings);
    void start();
    void deliver(const std::string& target, const std::string& event, const Json& payload,
                 const std::optional<std::string>& source);

    config::AppContext context_;
    std::vector<Plugin> plugins_;
    StateRegistry states_;
    SetupHook setup_;
    std::vector<std::string> args_;
    std::string api_base_;
    std::string content_base_;
    std::thread::id main_thread_;
    EventListeners listeners_;
    std::unique_ptr<CommandRouter> router_;
    std::unique_ptr<TrayIcon> tray_;
    WindowTable windows_;
    std::shared_ptr<Graveyard> graveyard_ = std::make_shared<Graveyard>();
    int exit_code_ = 0;
    bool exiting_ = false;
    bool quit_when_empty_ = true;
    bool first_message_ = false;
};

}  // namespace tw::shell
