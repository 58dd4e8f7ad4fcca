/*
 * Starts GTK on X11, builds the application and serves its pages, windows, tray icon,
 * notifications and page messages. Builder::build prepares the process and hands its parts to
 * GtkApp, whose constructor sets up the web context that the windows share. Work for the main
 * thread travels as a heap-allocated Task attached to the default main context; post_to_main,
 * run_loop and dropped replies all use this path. A page message goes through handle_message to
 * the core, and its answer comes back through a PendingReply.
 */
#include "shell/gtk/gtk_app.hpp"

#include <clocale>
#include <cstdlib>

#include "shell/gtk/storage_upkeep.hpp"
#include "shell/input_method.hpp"
#include "shell/render_env.hpp"

#include "util/diag.hpp"
#include "util/fmt.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tw::shell {

namespace {

// An input-method server registers itself in the root window's XIM_SERVERS list and owns the selection it names.
bool xim_server_running(GdkDisplay* display) {
    // The Xlib calls below need an X display, so another kind of display counts as having no
    // server.
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // GDK ends the program on an untrapped X error, so the property and selection queries run
    // inside this trap.
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "XIM_SERVERS", False), 0, 1024,
                                          False, XA_ATOM, &type, &format, &count, &after, &data);
    bool running = false;
    // A missing property comes back with type None and fails this test. Xlib delivers format 32
    // data as an array of longs, 8 bytes each on 64-bit Linux, which matches the size of Atom.
    if (status == Success && data && type == XA_ATOM && format == 32) {
        const auto* servers = reinterpret_cast<const Atom*>(data);
        // An entry whose selection has no owner does not count as running; the first one with an
        // owner ends the search.
        for (unsigned long i = 0; i < count && !running; ++i) running = XGetSelectionOwner(dpy, servers[i]) != None;
    }
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    return running;
}

// Gathers facts about the current input method and changes it only if input_method_override
// returns a replacement. GTK must be initialised by now, since the default settings and display
// are read; if either is null, nothing changes.
void choose_input_method() {
    GtkSettings* settings = gtk_settings_get_default();
    GdkDisplay* display = gdk_display_get_default();
    if (!settings || !display) return;
    InputMethodFacts facts;
    if (const char* env = std::getenv("GTK_IM_MODULE")) facts.env_module = env;
    gchar* module = nullptr;
    g_object_get(settings, "gtk-im-module", &module, nullptr);
    if (module) facts.setting_module = module;
    // g_object_get returned a copy of the string that the caller owns.
    g_free(module);
    if (const char* locale = std::setlocale(LC_CTYPE, nullptr)) facts.locale = locale;
    // The server query runs only if takes_xim accepts the facts, so the module names and the
    // locale have to be filled in before this line.
    facts.xim_server = takes_xim(facts) && xim_server_running(display);
    if (const auto chosen = input_method_override(facts)) {
        // GTK reads GTK_IM_MODULE before the setting, when the first text field takes the focus: a module the
        // environment names is replaced there (no window exists yet).
        if (!facts.env_module.empty())
            g_setenv("GTK_IM_MODULE", chosen->c_str(), TRUE);
        else
            g_object_set(settings, "gtk-im-module", chosen->c_str(), nullptr);
        diag::event(diag::Level::Debug, "shell::input",
                    tw::util::fmt("no input-method server for locale {}: input method {}", facts.locale, *chosen));
    }
}

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> Builder::build(config::AppContext context) {
    // Has to precede the GTK initialisation, which opens the display. In a Wayland session the
    // program then runs through XWayland, and the start fails if no X display can be opened.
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
    // Set after the initialisation, because GDK derives a default class from the program name with
    // its first letter in upper case: "demo" would give "Demo" and no longer equal the identifier.
    gdk_set_program_class(identity.identifier.c_str());
    choose_input_method();
    if (!context.assets) return std::unexpected("the context has no asset table");
    // The members are moved out, so a Builder is good for one successful build. The identity
    // reference points into context and must not be used after this.
    return std::make_unique<gtk::GtkApp>(std::move(context), std::move(plugins_), std::move(states_), std::move(setup_),
                                         std::move(invoke_factory_), std::move(args_), std::move(api_base_),
                                         std::move(content_base_));
}

namespace gtk {

namespace {

// Carries a C++ callable through GLib's untyped callback data. run_task calls it once and removes
// the source; GLib then calls free_task, as it also does when a source is destroyed before it has
// run, so the callable is freed either way.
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
    // Borrowed: no reference is taken here. GtkApp passes in the context it holds a reference to.
    GMainContext* main;
    bool answered = false;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, GMainContext* m)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))), main(m) {}
    // The last owner may let go on another thread, so the two references are dropped by a task on
    // the main context. The task copies the pointers because this object is gone by the time it
    // runs.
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
    // Hands the text to the page as a JavaScript string; later answers are ignored. Call it on the
    // main thread only: the flag is a plain bool, and WebKit's objects belong to that thread.
    void answer(const std::string& text) {
        if (answered) return;
        answered = true;
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

}  // namespace

GtkApp::GtkApp(config::AppContext context, std::vector<Plugin> plugins, StateRegistry states, SetupHook setup,
               InvokeHandlerFactory invoke_factory, std::vector<std::string> args, std::string api_base,
               std::string content_base)
    : AppCore(std::move(context), std::move(plugins), std::move(states), std::move(setup), std::move(invoke_factory),
              std::move(args), std::move(api_base), std::move(content_base)),
      main_context_(g_main_context_ref(g_main_context_default())) {
    // Goes through this->context() because the parameter of the same name has already been moved
    // into AppCore.
    data_dir_ = tw::util::fmt("{}/{}", g_get_user_data_dir(), this->context().config.identity.identifier);
    const auto& data_dir = data_dir_;
    // Runs before the data manager and the web context are created for this directory.
    checkpoint_local_storage(data_dir);
    const auto cache_dir = tw::util::fmt("{}/{}", g_get_user_cache_dir(), this->context().config.identity.identifier);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Every window carries the application's icon (_NET_WM_ICON), so task bars and switchers show it.
    const auto& icon = this->context().default_window_icon;
    // The pixbuf reads height rows of width * 4 bytes, so the buffer must have exactly that
    // length: a 32 x 32 icon needs 4096 bytes. An icon with a zero side or another length is
    // skipped, and no default icon is set.
    if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        g_bytes_unref(pixels);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }
}

GtkApp::~GtkApp() {
    // The order matters: the web context is released only after shut_down, and the main context
    // last, since a reply dropped during the shutdown still attaches its release task there.
    notifier_.reset();
    shut_down();
    if (web_context_) g_object_unref(web_context_);
    g_main_context_unref(main_context_);
}

// Can be called from other threads, as GLib allows attaching a source from any of them. The
// priority goes from the idle default of 200 to 0, so GTK's redraws, at 120, cannot hold the task
// back.
void GtkApp::post_to_main(std::function<void()> task) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new Task{std::move(task)}, free_task);
    g_source_attach(source, main_context_);
    g_source_unref(source);
}

std::expected<std::unique_ptr<WebWindow>, std::string> GtkApp::new_window(const config::WindowSettings& settings) {
    // Every window shares the web process of the windows already open.
    WebKitWebView* related = nullptr;
    // A destroyed window that is still listed gives null, and the search moves on. If no live view
    // is found, the new window gets a web process of its own.
    for (const auto& [_, open] : windows())
        if ((related = static_cast<GtkWebWindow&>(*open).web_view())) break;
    // With the label "ticker" the file is window-ticker.position in the data directory; an empty
    // path means the place is not kept.
    const auto position_file =
        settings.remember_position ? tw::util::fmt("{}/window-{}.position", data_dir_, settings.label) : std::string();
    return std::make_unique<GtkWebWindow>(*this, settings, web_context_, related, position_file);
}

std::expected<std::unique_ptr<TrayIcon>, std::string> GtkApp::new_tray(TraySettings settings) {
    auto item = StatusNotifierItem::create(std::move(settings), context().config.identity.identifier,
                                           context().config.identity.product_name);
    if (!item) return std::unexpected(std::move(item.error()));
    return std::move(*item);
}

std::expected<void, std::string> GtkApp::show_notification(DesktopNotification notification) {
    // Made at the first notification and kept for the later ones.
    if (!notifier_)
        notifier_ = std::make_unique<DesktopNotifier>(context().config.identity.product_name,
                                                      context().config.identity.identifier);
    return notifier_->show(std::move(notification));
}

void GtkApp::quit_loop() { gtk_main_quit(); }

void GtkApp::open_external(const std::string& uri) {
    GError* error = nullptr;
    GAppLaunchContext* launch = g_app_launch_context_new();
    // Unset only for the launched program; this process keeps its own environment.
    for (const auto& name : software_rendering_variables()) g_app_launch_context_unsetenv(launch, name.c_str());
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), launch, &error);
    g_object_unref(launch);
    // A failed launch is logged and not reported to the caller.
    if (!opened) {
        diag::event(diag::Level::Warn, "shell::opener",
                    tw::util::fmt("cannot open {}: {}", uri, error ? error->message : "unknown error"));
        if (error) g_error_free(error);
    }
}

void GtkApp::handle_message(GtkWebWindow& window, std::string text, WebKitScriptMessageReply* reply, JSCContext* js) {
    // The lambda captures by reference, so it may run only during this call. It takes the
    // references on reply and js when it runs, and the function it returns shares the PendingReply
    // and may outlive the call.
    handle_page_message(window, text, [&] {
        auto pending = std::make_shared<PendingReply>(reply, js, main_context_);
        return [pending](std::string answer) { pending->answer(answer); };
    });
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
    auto asset = config::resolve_asset(*app->context().assets, path, [](std::string_view line) {
        diag::event(diag::Level::Debug, "shell::assets", line);
    });
    if (!asset) {
        fail(asset.error());
        return;
    }
    // Read before the move below empties the vector. The vector then lives on the heap so that the
    // GBytes can point into it without copying, and it is deleted when the last reference to those
    // bytes goes.
    const auto size = asset->bytes.size();
    auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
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

void GtkApp::serve_pages() {
    // The handler gets this as a bare pointer, so the application must stay alive while the
    // context can still call it. The std::string copy supplies the terminating zero that a
    // string_view does not promise.
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

void GtkApp::run_loop(std::function<void()> ready) {
    auto* task = new Task{std::move(ready)};
    // Queued before the loop starts, and at priority -100, so ready runs ahead of tasks from
    // post_to_main, which have priority 0. gtk_main then blocks until quit_loop.
    g_idle_add_full(G_PRIORITY_HIGH, run_task, task, free_task);
    gtk_main();
}

}  // namespace gtk
}  // namespace tw::shell
