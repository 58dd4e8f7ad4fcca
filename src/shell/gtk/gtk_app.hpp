/*
 * Declares the application and window classes that run the shell on GTK. GtkApp creates each
 * GtkWebWindow with a reference to itself and one shared web context, and windows call back
 * through handle_message and open_external. GTK and WebKit signals enter a window through static
 * callbacks that receive it as self. GtkApp also supplies the steps AppCore leaves to a backend,
 * such as the event loop, the main-thread queue and page serving.
 */
#pragma once
// GTK 3 + WebKitGTK 4.1 backend: the application, its windows, the app scheme and the bridge's transport.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/app_core.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/status_notifier.hpp"

namespace tw::shell::gtk {

class GtkApp;

// One top-level window with its web view. It keeps the application by reference, so the
// application must outlive it. The object can outlast its GTK widgets, which is what destroyed_
// records.
class GtkWebWindow final : public WebWindow {
public:
    // `related`, when set, is a view whose web process this window's view shares.
    // `position_file`, when not empty, is where the window's place is kept between runs.
    GtkWebWindow(GtkApp& app, const config::WindowSettings& settings, WebKitWebContext* web_context,
                 WebKitWebView* related = nullptr, std::string position_file = {});
    ~GtkWebWindow() override;

    void load() override;
    void dispatch(const std::string& message) override;

    const std::string& label() const override { return label_; }
    std::string page_uri() const override;
    void show() override;
    void hide() override;
    void set_focus() override;
    void minimize() override;
    void unminimize() override;
    void close() override;
    void destroy() override;
    void set_decorations(bool on) override;
    void set_always_on_top(bool on) override;
    void set_size(const SizeRequest& size) override;
    void set_position(const PositionRequest& position) override;
    void set_opacity(double alpha) override;
    void start_dragging() override;
    bool is_visible() const override;
    double scale_factor() const override;
    std::optional<Monitor> current_monitor() const override;
    std::vector<Monitor> available_monitors() const override;
    PhysicalSize inner_size() const override;
    PhysicalPosition outer_position() const override;
    // Adds to the handlers already there and offers no way to remove one. A handler gets the event
    // by non-const reference, so it can change what the code that fired it sees afterwards.
    void on_event(std::function<void(WindowEvent&)> handler) override { handlers_.push_back(std::move(handler)); }

    const std::string& token() const override { return token_; }
    GtkWidget* widget() const { return window_; }
    // Null once the window is destroyed, so that GtkApp::new_window does not pick a dead view to
    // share a web process with.
    WebKitWebView* web_view() const { return destroyed_ ? nullptr : view_; }

private:
    // GLib signals call plain C functions, so these are static and get the window as the user data
    // given on connecting; it must be alive whenever a signal can still arrive. For the event
    // handlers that return gboolean, TRUE stops GTK from handling the event further.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);

    void fire(WindowEvent& event);
    void fix_size(gint width, gint height);
    // Tells the page the pointer has left its view.
    void leave_page();
    bool pointer_inside() const;
    // The remembered place, kept on the monitors of the display.
    std::optional<std::pair<gint, gint>> read_position() const;
    void save_position();
    void save_position_soon();

    GtkApp& app_;
    std::string label_;
    std::string url_;
    std::string token_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::vector<std::function<void(WindowEvent&)>> handlers_;
    // Starts far outside any display, and last_size_ starts negative, so neither can equal a real
    // place or size before one has been recorded.
    PhysicalPosition last_position_{-1e9, -1e9};
    PhysicalSize last_size_{-1, -1};
    bool destroyed_ = false;
    bool above_ = false;
    // Where the window was when it was last hidden.
    std::optional<std::pair<gint, gint>> hidden_at_;
    std::string position_file_;
    // GLib never gives a source the id 0, so 0 can stand for no pending source, here and in
    // pointer_source_.
    guint save_source_ = 0;
    guint pointer_source_ = 0;
    // A frameless resizable window resizes from its own edges.
    bool decorated_ = true;
    bool resizable_ = true;
    bool edge_cursor_ = false;
    // The last button pressed in the page, while it is down: where a drag of the window starts.
    struct Press {
        // Button, root coordinates and event time are what GTK asks for to begin moving a window.
        // Root coordinates count from the screen's corner, not the window's, so they stay
        // meaningful while the window moves.
        guint button = 0;
        double x_root = 0, y_root = 0;
        guint32 time = 0;
    };
    // Empty while no button is held.
    std::optional<Press> press_;
};

// The constructor takes over everything the Builder collected and passes it on to AppCore, keeping
// only the GTK and WebKit objects here.
class GtkApp final : public AppCore {
public:
    GtkApp(config::AppContext context, std::vector<Plugin> plugins, StateRegistry states, SetupHook setup,
           InvokeHandlerFactory invoke_factory, std::vector<std::string> args, std::string api_base,
           std::string content_base);
    ~GtkApp() override;

    std::expected<void, std::string> show_notification(DesktopNotification notification) override;

    // Called by windows.
    void handle_message(GtkWebWindow& window, std::string text, WebKitScriptMessageReply* reply, JSCContext* js);
    void open_external(const std::string& uri);

private:
    // These overrides are private because AppCore reaches them through its virtual functions; code
    // outside goes through the base class.
    void run_loop(std::function<void()> ready) override;
    void quit_loop() override;
    void post_to_main(std::function<void()> task) override;
    std::expected<std::unique_ptr<WebWindow>, std::string> new_window(const config::WindowSettings& settings) override;
    void serve_pages() override;
    std::expected<std::unique_ptr<TrayIcon>, std::string> new_tray(TraySettings settings) override;

    static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);

    // An owned reference to the default main context, taken in the constructor and released last
    // in the destructor.
    GMainContext* main_context_ = nullptr;
    // The user data directory plus the application's identifier. It holds WebKit's website data
    // and the window position files.
    std::string data_dir_;
    WebKitWebContext* web_context_ = nullptr;
    // Null until show_notification is first called; reset before the rest of the application shuts
    // down.
    std::unique_ptr<DesktopNotifier> notifier_;
};

}  // namespace tw::shell::gtk
