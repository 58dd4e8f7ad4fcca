/*
 * Runs the application's main-thread side: the window table, listeners, tray, command router and
 * exit state. run() enters the backend's loop, whose first task is start(). A page message enters
 * at handle_page_message, passes accept_message and the router, and its answer returns through a
 * BridgeResponder that posts to the main thread. emit, emit_to and exit also go through post(), so
 * the state they touch is changed on the main thread alone. A destroyed window leaves the table at
 * once but is freed by a later loop task.
 */
#include "shell/app_core.hpp"

#include <cstdio>

#include "shell/native_commands.hpp"
#include "util/diag.hpp"
#include "util/fmt.hpp"
#include "util/text.hpp"

namespace tw::shell {

// The two blank addresses must match exactly, so "about:blank#x" is refused.
bool navigation_allowed(std::string_view uri) {
    return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

bool opens_outside(const RefusedNavigation& n) {
    return n.user_gesture && (n.link_click || n.new_window) && opens_outside(n.uri);
}

// What the log may show of an answer: a value of the secret store never (it has no key that names it a secret).
std::string loggable_answer(std::string_view command, const std::string& answer) {
    // Only a successful, non-null answer is replaced; errors and null pass through unchanged. The
    // match depends on the exact text encode_resolve produces, with "ok" first and no spaces, so a
    // change of that layout must be made here too.
    if (!command.starts_with("plugin:secret|") || !answer.starts_with(R"({"ok":true,"value":)") ||
        answer == R"({"ok":true,"value":null})")
        return answer;
    return R"({"ok":true,"value":"[redacted]"})";
}

bool opens_outside(std::string_view uri) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (uri.size() >= scheme.size() && util::ascii_lower(uri.substr(0, scheme.size())) == scheme) return true;
    }
    return false;
}

// The factory receives *this while the base class is still being built: the members taken from the
// arguments are set, but router_ is empty and the backend's overrides do not exist yet. It may
// keep the handle for later, but must not call anything that reaches the backend.
AppCore::AppCore(config::AppContext context, std::vector<Plugin> plugins, StateRegistry states, SetupHook setup,
                 InvokeHandlerFactory invoke_factory, std::vector<std::string> args, std::string api_base,
                 std::string content_base)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      states_(std::move(states)),
      setup_(std::move(setup)),
      args_(std::move(args)),
      api_base_(std::move(api_base)),
      content_base_(std::move(content_base)),
      main_thread_(std::this_thread::get_id()) {
    router_ = std::make_unique<CommandRouter>(context_.access, invoke_factory ? invoke_factory(*this) : nullptr);
    register_window_commands(*router_);
    register_app_commands(*router_, TIDEWELL_VERSION);
    register_event_commands(*router_, listeners_);
    // A command `get` of a plugin `secret` is registered as "plugin:secret|get", the form the
    // router and loggable_answer look for.
    for (auto& plugin : plugins_)
        for (auto& [command, handler] : plugin.commands)
            router_->add_native(tw::util::fmt("plugin:{}|{}", plugin.name, command), handler);
}

// If the backend's destructor has already run shut_down(), this second call finds no tray and no
// windows.
AppCore::~AppCore() { shut_down(); }

PageInfo AppCore::page_info(const std::string& label, const std::string& token) const {
    return PageInfo{label, token, "linux", TIDEWELL_VERSION, api_base_, content_base_};
}

void AppCore::shut_down() {
    tray_.reset();
    // Cleared first, so that the last window going away here does not call exit() and reach the
    // backend's loop.
    quit_when_empty_ = false;
    while (!windows_.empty()) {
        // The window leaves the table before destroy(), so a window_destroyed() call made from
        // there finds no entry and buries nothing; the node keeps the window alive until the end
        // of this pass. Taking begin() afresh each time holds up even if destroy() removes other
        // entries.
        auto node = windows_.extract(windows_.begin());
        node.mapped()->destroy();
    }
    graveyard_->windows.clear();
}

void AppCore::post(std::function<void()> task) {
    // A task posted from the main thread finishes before post() returns and so overtakes tasks
    // that workers queued earlier.
    if (on_main_thread()) {
        task();
        return;
    }
    // Queued, never run here: a worker must not run the task itself, even while the loop is not iterating (before
    // it starts or after it ended, the task simply waits or is dropped).
    post_to_main(std::move(task));
}

void AppCore::deliver(const std::string& target, const std::string& event, const Json& payload,
                      const std::optional<std::string>& source) {
    // Both lookups happen at delivery time, so a window that stopped listening or closed since the
    // event was emitted is skipped.
    if (!listeners_.listens(target, event)) return;
    const auto it = windows_.find(target);
    if (it == windows_.end()) return;
    it->second->dispatch(event_message(event, payload, source));
}

void AppCore::emit(std::string event, Json payload, std::optional<std::string> source) {
    post([this, event = std::move(event), payload = std::move(payload), source = std::move(source)] {
        // windows_for returns its own list of labels, so the loop is not disturbed if a delivery
        // changes the listeners.
        for (const auto& label : listeners_.windows_for(event)) deliver(label, event, payload, source);
    });
}

void AppCore::emit_to(std::string target, std::string event, Json payload, std::optional<std::string> source) {
    post([this, target = std::move(target), event = std::move(event), payload = std::move(payload),
          source = std::move(source)] { deliver(target, event, payload, source); });
}

Window* AppCore::window(std::string_view label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> AppCore::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
}

// Registers the window without loading its page, which lets start() hold pages back until setup is
// done. A failure leaves the table unchanged.
std::expected<WebWindow*, std::string> AppCore::make_window(const config::WindowSettings& settings) {
    if (settings.label.empty()) return std::unexpected("a window needs a label");
    if (windows_.contains(settings.label))
        return std::unexpected(tw::util::fmt("a window with label `{}` already exists", settings.label));
    auto window = new_window(settings);
    if (!window) return std::unexpected(std::move(window.error()));
    // The raw pointer stays valid after the move, since only ownership passes to the table.
    auto* raw = window->get();
    windows_.emplace(settings.label, std::move(*window));
    return raw;
}

std::expected<Window*, std::string> AppCore::create_window(const config::WindowSettings& settings) {
    auto window = make_window(settings);
    if (!window) return std::unexpected(std::move(window.error()));
    (*window)->load();
    return *window;
}

std::expected<TrayIcon*, std::string> AppCore::create_tray(TraySettings settings) {
    // There is room for one icon, so a second call fails whatever id it asks for, and the message
    // names the icon already present.
    if (tray_) return std::unexpected(tw::util::fmt("a tray icon with id `{}` already exists", tray_->id()));
    auto item = new_tray(std::move(settings));
    if (!item) return std::unexpected(std::move(item.error()));
    tray_ = std::move(*item);
    return tray_.get();
}

TrayIcon* AppCore::tray(std::string_view id) { return tray_ && tray_->id() == id ? tray_.get() : nullptr; }

void AppCore::exit(int code) {
    post([this, code] {
        // The first call wins: after exit(1) from a failed start, an exit(0) from the last window
        // closing changes nothing. This also keeps quit_loop() to a single call.
        if (exiting_) return;
        exiting_ = true;
        exit_code_ = code;
        quit_loop();
    });
}

void AppCore::window_destroyed(const std::string& label) {
    listeners_.forget_window(label);
    auto node = windows_.extract(label);
    if (!node.empty()) {
        // Freed once the event that reported the destruction has returned (or with the application).
        graveyard_->windows.push_back(std::move(node.mapped()));
        if (!graveyard_->sweep_queued) {
            graveyard_->sweep_queued = true;
            // post() would run the sweep at once on the main thread and free the window inside its
            // own event, so the task is always queued. The weak pointer lets a sweep that runs
            // after the application is gone do nothing. One sweep frees every window buried before
            // it runs.
            post_to_main([graveyard = std::weak_ptr<Graveyard>(graveyard_)] {
                if (const auto g = graveyard.lock()) {
                    g->sweep_queued = false;
                    g->windows.clear();
                }
            });
        }
    }
    // Checked after the extraction above, so the closing window no longer counts.
    if (windows_.empty() && quit_when_empty_) exit(0);
}

void AppCore::handle_page_message(WebWindow& window, std::string_view text,
                                  const std::function<ReplySink()>& open_reply) {
    if (!first_message_) {
        first_message_ = true;
        diag::event(diag::Level::Debug, "shell::bridge", "first message from a page");
    }
    auto request = accept_message(text, window.page_uri(), window.token());
    // A message that fails the checks gets no answer at all, and open_reply is not called for it.
    if (!request) {
        diag::event(diag::Level::Debug, "shell::bridge",
                    tw::util::fmt("dropped a message of window {}: {}", window.label(), request.error()));
        return;
    }
    // Copied because routing moves the command out of the request, while the log line needs it
    // when the answer arrives.
    const auto command = request->command;
    const auto label = window.label();
    // The first function carries an answer given on a worker thread back to the main thread.
    // open_reply() runs while the second is being built, so the sink exists before any handler can
    // answer.
    auto responder = std::make_shared<BridgeResponder>(
        [this](std::function<void()> task) { post(std::move(task)); },
        [sink = open_reply(), command, label](std::string answer) {
            if (diag::enabled(diag::Level::Debug))
                diag::event(
                    diag::Level::Debug, "shell::bridge",
                    tw::util::fmt("answered `{}` of window {}: {}", command, label, loggable_answer(command, answer)));
            sink(std::move(answer));
        });
    // Set when the arguments were nested too deeply: the page gets an error, and no handler sees
    // the truncated call.
    if (request->refusal) {
        responder->reject(Json(*request->refusal));
        return;
    }
    router_->route(this, &window, window.label(), std::move(request->command), std::move(request->payload),
                   std::move(responder));
}

void AppCore::start() {
    // The configured windows, then page serving, then the setup hook; pages load only after the hook returned,
    // so every call from a page finds what the hook set up.
    std::vector<std::string> created;
    for (const auto& settings : context_.config.windows) {
        if (!settings.create) continue;
        auto window = make_window(settings);
        if (!window) {
            std::fprintf(stderr, "failed to create window `%s`: %s\n", settings.label.c_str(), window.error().c_str());
            // start() runs on the main thread, so this takes effect at once; the return keeps
            // pages from being served and the setup hook from running.
            exit(1);
            return;
        }
        created.push_back(settings.label);
    }
    serve_pages();

    if (setup_) {
        auto result = setup_(*this);
        if (!result) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         result.error().c_str());
            exit(1);
            return;
        }
    }
    // Looked up again by label because the setup hook may have closed a window. Windows the hook
    // itself created are not in this list, as create_window has already loaded them.
    for (const auto& label : created) {
        if (const auto it = windows_.find(label); it != windows_.end()) it->second->load();
    }
}

int AppCore::run() {
    // Replaces the id taken in the constructor, so run() may be called on another thread, which
    // then counts as the main one.
    main_thread_ = std::this_thread::get_id();
    run_loop([this] { start(); });
    return exit_code_;
}

}  // namespace tw::shell
