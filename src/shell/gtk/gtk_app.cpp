#include "shell/gtk/gtk_app.hpp"

#include <cstdio>
#include "util/fmt.hpp"

#include "util/diag.hpp"
#include "shell/native_commands.hpp"

namespace tw::shell {

std::expected<std::unique_ptr<Application>, std::string> Builder::build(config::AppContext context) {
    gdk_set_allowed_backends("x11");
    // The windows' class (WM_CLASS) is the identifier, as the desktop entry's StartupWMClass says, so docks and
    // task bars match the windows to the entry.
    const auto& identity = context.config.identity;
    g_set_prgname(identity.identifier.c_str());
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "cannot open display";
        if (error) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    gdk_set_program_class(identity.identifier.c_str());
    if (!context.assets) return std::unexpected("the context has no asset table");
    return std::make_unique<gtk::GtkApp>(std::move(context), std::move(plugins_), std::move(states_), std::move(setup_),
                                         std::move(invoke_factory_), std::move(args_), std::move(api_base_),
                                         std::move(content_base_));
}

namespace gtk {

namespace {

struct Task {
    std::function<void()> fn;
};

gboolean run_task(gpointer data) {
    static_cast<Task*>(data)->fn();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

// Holds a pending reply and the script context it answers into; released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    GMainContext* main;
    bool answered = false;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, GMainContext* m)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))), main(m) {}
    ~PendingReply() {
        auto* r = reply;
        auto* c = js;
        auto* task = new Task{[r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        }};
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, run_task, task, free_task);
        g_source_attach(source, main);
        g_source_unref(source);
    }
    void answer(const std::string& text) {
        if (answered) return;
        answered = true;
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

}  // namespace

namespace {
constexpr guint kWebProcessMemoryLimitMiB = 128;
}  // namespace

GtkApp::GtkApp(config::AppContext context, std::vector<Plugin> plugins, StateRegistry states, SetupHook setup,
               InvokeHandlerFactory invoke_factory, std::vector<std::string> args, std::string api_base,
               std::string content_base)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      states_(std::move(states)),
      setup_(std::move(setup)),
      args_(std::move(args)),
      api_base_(std::move(api_base)),
      content_base_(std::move(content_base)),
      main_thread_(std::this_thread::get_id()),
      main_context_(g_main_context_ref(g_main_context_default())) {
    const auto data_dir = tw::util::fmt("{}/{}", g_get_user_data_dir(), context_.config.identity.identifier);
    const auto cache_dir = tw::util::fmt("{}/{}", g_get_user_cache_dir(), context_.config.identity.identifier);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    // The web process frees its caches early: the app's pages are small and live all day.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    router_ = std::make_unique<CommandRouter>(context_.access, invoke_factory ? invoke_factory(*this) : nullptr);
    register_window_commands(*router_);
    register_app_commands(*router_, TIDEWELL_VERSION);
    register_event_commands(*router_, listeners_);
    for (auto& plugin : plugins_)
        for (auto& [command, handler] : plugin.commands)
            router_->add_native(tw::util::fmt("plugin:{}|{}", plugin.name, command), handler);
}

GtkApp::~GtkApp() {
    notifier_.reset();
    tray_.reset();
    quit_when_empty_ = false;
    while (!windows_.empty()) {
        auto node = windows_.extract(windows_.begin());
        node.mapped()->destroy();
    }
    if (graveyard_source_ != 0) {
        if (GSource* source = g_main_context_find_source_by_id(main_context_, graveyard_source_)) g_source_destroy(source);
    }
    graveyard_.clear();
    if (web_context_) g_object_unref(web_context_);
    g_main_context_unref(main_context_);
}

void GtkApp::post(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
    // An idle source, not a direct call: a worker must never run the task itself, even while the loop is not
    // iterating (before it starts or after it ended, the task simply waits or is dropped).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new Task{std::move(task)}, free_task);
    g_source_attach(source, main_context_);
    g_source_unref(source);
}

void GtkApp::deliver(const std::string& target, const std::string& event, const Json& payload,
                     const std::optional<std::string>& source) {
    if (!listeners_.listens(target, event)) return;
    const auto it = windows_.find(target);
    if (it == windows_.end()) return;
    it->second->evaluate(event_script(event, payload, source));
}

void GtkApp::emit(std::string event, Json payload, std::optional<std::string> source) {
    post([this, event = std::move(event), payload = std::move(payload), source = std::move(source)] {
        for (const auto& label : listeners_.windows_for(event)) deliver(label, event, payload, source);
    });
}

void GtkApp::emit_to(std::string target, std::string event, Json payload, std::optional<std::string> source) {
    post([this, target = std::move(target), event = std::move(event), payload = std::move(payload),
          source = std::move(source)] { deliver(target, event, payload, source); });
}

Window* GtkApp::window(std::string_view label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkApp::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
}

std::expected<GtkWebWindow*, std::string> GtkApp::make_window(const config::WindowSettings& settings) {
    if (settings.label.empty()) return std::unexpected("a window needs a label");
    if (windows_.contains(settings.label)) return std::unexpected(tw::util::fmt("a window with label `{}` already exists", settings.label));
    // Every window shares the web process of the windows already open.
    WebKitWebView* related = nullptr;
    for (const auto& [_, open] : windows_)
        if ((related = open->web_view())) break;
    auto window = std::make_unique<GtkWebWindow>(*this, settings, web_context_, related);
    auto* raw = window.get();
    windows_.emplace(settings.label, std::move(window));
    return raw;
}

std::expected<Window*, std::string> GtkApp::create_window(const config::WindowSettings& settings) {
    auto window = make_window(settings);
    if (!window) return std::unexpected(std::move(window.error()));
    (*window)->load();
    return *window;
}

std::expected<TrayIcon*, std::string> GtkApp::create_tray(TraySettings settings) {
    if (tray_) return std::unexpected(tw::util::fmt("a tray icon with id `{}` already exists", tray_->id()));
    auto item = StatusNotifierItem::create(std::move(settings), context_.config.identity.identifier,
                                           context_.config.identity.product_name);
    if (!item) return std::unexpected(std::move(item.error()));
    tray_ = std::move(*item);
    return tray_.get();
}

TrayIcon* GtkApp::tray(std::string_view id) { return tray_ && tray_->id() == id ? tray_.get() : nullptr; }

std::expected<void, std::string> GtkApp::show_notification(DesktopNotification notification) {
    if (!notifier_) notifier_ = std::make_unique<DesktopNotifier>(context_.config.identity.product_name);
    return notifier_->show(std::move(notification));
}

void GtkApp::exit(int code) {
    post([this, code] {
        if (exiting_) return;
        exiting_ = true;
        exit_code_ = code;
        gtk_main_quit();
    });
}

void GtkApp::window_destroyed(const std::string& label) {
    listeners_.forget_window(label);
    auto node = windows_.extract(label);
    if (!node.empty()) {
        // Freed once the signal that reported the destruction has returned (or with the application).
        graveyard_.push_back(std::move(node.mapped()));
        if (graveyard_source_ == 0) {
            GSource* source = g_idle_source_new();
            g_source_set_callback(source, run_task, new Task{[this] {
                graveyard_source_ = 0;
                graveyard_.clear();
            }}, free_task);
            graveyard_source_ = g_source_attach(source, main_context_);
            g_source_unref(source);
        }
    }
    if (windows_.empty() && quit_when_empty_) exit(0);
}

void GtkApp::open_external(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        diag::event(diag::Level::Warn, "shell::opener", tw::util::fmt("cannot open {}: {}", uri, error ? error->message : "unknown error"));
        if (error) g_error_free(error);
    }
}

void GtkApp::first_message_seen() {
    if (first_message_) return;
    first_message_ = true;
    diag::event(diag::Level::Debug, "shell::bridge", "first message from a page");
}

void GtkApp::handle_message(GtkWebWindow& window, std::string text, WebKitScriptMessageReply* reply, JSCContext* js) {
    first_message_seen();
    auto request = accept_message(text, window.page_uri(), window.token());
    if (!request) {
        diag::event(diag::Level::Debug, "shell::bridge", tw::util::fmt("dropped a message of window {}: {}", window.label(), request.error()));
        return;
    }
    auto pending = std::make_shared<PendingReply>(reply, js, main_context_);
    const auto command = request->command;
    const auto label = window.label();
    auto responder = std::make_shared<BridgeResponder>(
        [this](std::function<void()> task) { post(std::move(task)); },
        [pending, command, label](std::string answer) {
            diag::event(diag::Level::Debug, "shell::bridge", tw::util::fmt("answered `{}` of window {}: {}", command, label, answer));
            pending->answer(answer);
        });
    if (request->refusal) {
        responder->reject(Json(*request->refusal));
        return;
    }
    router_->route(this, &window, window.label(), std::move(request->command), std::move(request->payload), std::move(responder));
}

void GtkApp::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    const bool local = parsed && g_uri_get_host(parsed) && std::string_view(g_uri_get_host(parsed)) == "localhost";
    std::string path = parsed && g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    auto fail = [&](const std::string& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    if (!local) {
        fail(tw::util::fmt("unknown host in {}", uri));
        return;
    }
    auto asset = config::resolve_asset(*app->context_.assets, path, [](std::string_view line) {
        diag::event(diag::Level::Debug, "shell::assets", line);
    });
    if (!asset) {
        fail(asset.error());
        return;
    }
    const auto size = asset->bytes.size();
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    const std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // No content security policy is configured, so no policy header is added.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void GtkApp::on_ready() {
    // The configured windows, then asset serving, then the setup hook; pages load only after the hook returned,
    // so every call from a page finds what the hook set up.
    std::vector<std::string> created;
    for (const auto& settings : context_.config.windows) {
        if (!settings.create) continue;
        auto window = make_window(settings);
        if (!window) {
            std::fprintf(stderr, "failed to create window `%s`: %s\n", settings.label.c_str(), window.error().c_str());
            exit(1);
            return;
        }
        created.push_back(settings.label);
    }
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    if (setup_) {
        auto result = setup_(*this);
        if (!result) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", result.error().c_str());
            exit(1);
            return;
        }
    }
    for (const auto& label : created) {
        if (const auto it = windows_.find(label); it != windows_.end()) it->second->load();
    }
}

int GtkApp::run() {
    main_thread_ = std::this_thread::get_id();
    auto* task = new Task{[this] { on_ready(); }};
    g_idle_add_full(G_PRIORITY_HIGH, run_task, task, free_task);
    gtk_main();
    return exit_code_;
}

}  // namespace gtk
}  // namespace tw::shell
