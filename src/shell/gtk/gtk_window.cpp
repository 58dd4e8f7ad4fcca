/*
 * Ties one top-level GTK window to the WebKit view inside it. Shell calls become GTK calls, and
 * GTK and WebKit signals become WindowEvents, page events and calls on the app. The constructor
 * builds the script channel, then the view, then the window around it; load() must follow before a
 * page appears. Messages from the page enter through on_message, and dispatch() carries messages
 * the other way. The static handlers and two GLib timers hold a plain pointer to the object, so
 * the destructor removes the timers, and destroyed_ marks the point after which window_ and view_
 * must not be used.
 */
#include <cmath>
#include "util/fmt.hpp"

#include "shell/gtk/gtk_app.hpp"
#include "util/diag.hpp"
#include "shell/native_commands.hpp"
#include "shell/resize_edges.hpp"
#include "shell/render_env.hpp"
#include "shell/saved_position.hpp"

namespace tw::shell::gtk {

namespace {

// The default answers south-east for whatever is not listed, ResizeEdge::none included, so
// on_button_press rules out none before it calls this.
GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::north_west:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::north:
            return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::north_east:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::west:
            return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::east:
            return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::south_west:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::south:
            return GDK_WINDOW_EDGE_SOUTH;
        default:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
}

// The results are CSS cursor names for gdk_cursor_new_from_name. As in gdk_edge, none would come
// out as south-east, so on_motion tests for it first.
const char* cursor_name(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::north_west:
            return "nw-resize";
        case ResizeEdge::north:
            return "n-resize";
        case ResizeEdge::north_east:
            return "ne-resize";
        case ResizeEdge::west:
            return "w-resize";
        case ResizeEdge::east:
            return "e-resize";
        case ResizeEdge::south_west:
            return "sw-resize";
        case ResizeEdge::south:
            return "s-resize";
        default:
            return "se-resize";
    }
}

// Compositing is not needed for the app's pages and costs the web process tens of MiB; TIDEWELL_GPU=1 gives
// WebKit's own choice back.
WebKitHardwareAccelerationPolicy acceleration_policy() {
    return acceleration_requested() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND
                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace

// The order in the body matters: script and message handler are in the content manager before the
// view is created with it, so the first document already has them, and the window's signals are
// connected before it is shown, so its first configure-event is seen.
GtkWebWindow::GtkWebWindow(GtkApp& app, const config::WindowSettings& settings, WebKitWebContext* web_context,
                           WebKitWebView* related, std::string position_file)
    : app_(app),
      label_(settings.label),
      url_(app_url(settings.url)),
      token_(make_token()),
      position_file_(std::move(position_file)) {
    // The object keeps its own reference to the content manager beside the view's, and the
    // destructor drops it.
    content_ = webkit_user_content_manager_new();
    const auto script = init_script(app.page_info(label_, token_));
    // The script, which carries the token, goes only into top frames whose address matches this
    // pattern, and it runs at document start, ahead of the page's own scripts. The null ends the
    // array.
    const gchar* allow[] = {"tidewell://localhost/*", nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    // Connected before the handler is registered, so that no message can arrive without a
    // receiver. The detail after the two colons must equal the name registered on the next line.
    g_signal_connect(content_, "script-message-with-reply-received::tidewell", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "tidewell", nullptr);

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(web_settings, acceleration_policy());
    // A related view shares its relative's context (and web process); WebKit refuses a context given as well.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
                                         related ? static_cast<gpointer>(related) : static_cast<gpointer>(web_context),
                                         "user-content-manager", content_, "settings", web_settings, nullptr));
    // The view took its own reference when the property was set, so this one is released.
    g_object_unref(web_settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // Ahead of the web view's own handlers: the edges of a frameless window and the start of a window drag.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
    // Sizes from the settings count as application pixels and are not divided by the scale factor,
    // unlike a physical request in set_size().
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(settings.width),
                                static_cast<gint>(settings.height));
    if (!settings.resizable) {
        // Kept at its size by the hints, not by GTK's own non-resizable mode, which sizes the window to the web
        // view's natural size; the page may still set a new size.
        fix_size(static_cast<gint>(settings.width), static_cast<gint>(settings.height));
    } else if (settings.min_width || settings.min_height || settings.max_width || settings.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        // One half of a pair is enough to set the hint, and the other half gets a value that does
        // not limit: a min_width of 400 alone gives a minimum of 400 by 0.
        if (settings.min_width || settings.min_height) {
            geometry.min_width = static_cast<gint>(settings.min_width.value_or(0));
            geometry.min_height = static_cast<gint>(settings.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        // Here the missing half becomes G_MAXSHORT, since 0 as a maximum would leave no room: a
        // max_width of 800 alone gives 800 by 32767.
        if (settings.max_width || settings.max_height) {
            geometry.max_width = static_cast<gint>(settings.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<gint>(settings.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        // GTK reads only the fields whose bits are in hints, so the zeros left in the others have
        // no effect.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    // TRUE for a fixed window as well, because its equal minimum and maximum already hold the
    // size. The actual setting lives on in resizable_, which set_size() and the edge handling
    // consult.
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window_), settings.decorations);
    decorated_ = settings.decorations;
    resizable_ = settings.resizable;
    // Remembered so that show() can ask for it again after the window was hidden.
    above_ = settings.always_on_top;
    gtk_window_set_keep_above(GTK_WINDOW(window_), settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), settings.skip_taskbar);
    // With focus off, the window asks neither for the keyboard when it is mapped nor for it later
    // when it is clicked.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), settings.focus);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), settings.focus);
    if (settings.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        // The visual must be chosen before the window is realized. A screen without an alpha
        // visual gives null, and the window then keeps its default one.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
        // Stops GTK from painting the theme's background, which would otherwise fill the window
        // behind the transparent page.
        gtk_widget_set_app_paintable(window_, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    // Placement goes by rank: a configured place, then the saved one, then centring. The
    // configured place needs both coordinates, so x = 100 without y falls through to the saved
    // place.
    if (settings.x && settings.y)
        gtk_window_move(GTK_WINDOW(window_), static_cast<gint>(*settings.x), static_cast<gint>(*settings.y));
    else if (const auto saved = read_position()) {
        // The place is the window's own, not its frame's: a frame removed after mapping moves nothing.
        gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_STATIC);
        gtk_window_move(GTK_WINDOW(window_), saved->first, saved->second);
    } else if (settings.center)
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

    // The view is shown even when the window is not, so that a later show() has to show only the
    // window.
    gtk_widget_show(GTK_WIDGET(view_));
    if (settings.visible) {
        gtk_widget_show(window_);
        if (settings.focus) gtk_window_present(GTK_WINDOW(window_));
    }
}

// Timers go first, because their callbacks would otherwise run on a freed object. Deleting the
// object directly is silent: the handlers are disconnected before the widget is destroyed, so no
// destroyed event is fired and the app is not told through window_destroyed().
GtkWebWindow::~GtkWebWindow() {
    if (pointer_source_) g_source_remove(pointer_source_);
    if (save_source_) {
        g_source_remove(save_source_);
        // Zeroed so that save_position() does not try to remove the same source a second time.
        save_source_ = 0;
        // A save still waiting for its delay is made now, or the last move would be lost. A hidden
        // window is skipped, as hide() has already written its place.
        if (!destroyed_ && window_ && gtk_widget_get_visible(window_)) save_position();
    }
    if (!destroyed_ && window_) {
        destroyed_ = true;
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
    if (content_) {
        // The view may hold the content manager longer than this object lives, so the message
        // handler is cut off before the reference goes.
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
}

// The constructor only prepares the view; no page is requested until this runs.
void GtkWebWindow::load() { webkit_web_view_load_uri(view_, url_.c_str()); }

// The message travels as a named argument of the script function and not as part of its source, so
// quotes or line breaks in it need no escaping. Nothing waits for the result: the callback is
// null, and a script error goes unreported here.
void GtkWebWindow::dispatch(const std::string& message) {
    if (destroyed_) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(message.c_str()));
    // The builder returns a floating reference. Sinking it makes it ours, so the unref at the end
    // is balanced whatever the call does with its own.
    GVariant* args = g_variant_ref_sink(g_variant_builder_end(&arguments));
    // The length is passed explicitly, so the function text need not end in a null byte.
    webkit_web_view_call_async_javascript_function(view_, kDispatchFunction.data(),
                                                   static_cast<gssize>(kDispatchFunction.size()), args, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(args);
}

// Empty both for a destroyed window and for a view that has no address yet, where WebKit returns
// null.
std::string GtkWebWindow::page_uri() const {
    if (destroyed_) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

// A window already visible is left alone, so it is not pulled back to hidden_at_ after the user
// has moved it. hidden_at_ is filled by hide(), so the first show of a window created invisible
// keeps the constructor's placement and skips the pointer step.
void GtkWebWindow::show() {
    if (destroyed_ || gtk_widget_get_visible(window_)) return;
    // A window shown again goes back where it was hidden, in the state it had: the window manager forgets both
    // once a window is withdrawn and would place it afresh.
    if (hidden_at_) gtk_window_move(GTK_WINDOW(window_), hidden_at_->first, hidden_at_->second);
    gtk_window_set_keep_above(GTK_WINDOW(window_), above_);
    gtk_widget_show(window_);
    // The pointer left with the window (no crossing event reaches an unmapped window): once the window is mapped
    // and the page visible again, it learns that the pointer is not over it, so no hover state comes back with it.
    if (hidden_at_ && !pointer_source_) {
        // Runs once. The id is kept so that a second show() does not start another timer and the
        // destructor can remove this one.
        pointer_source_ = g_timeout_add(
            50,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<GtkWebWindow*>(self);
                // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first; the
                // destructor would otherwise remove an id that no longer exists.
                w->pointer_source_ = 0;
                // The window can be hidden again or destroyed within the 50 ms, hence the checks
                // before the view is touched.
                if (!w->destroyed_ && gtk_widget_get_mapped(w->window_) && !w->pointer_inside()) w->leave_page();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

// Compares the pointer's place, relative to the view, with the view's area. The far edges are
// outside: at a width of 800, x = 799 is inside and x = 800 is not. The test is purely geometric,
// so a pointer over another window covering the view still counts as inside. Without a realized
// view or a pointer device the answer is false.
bool GtkWebWindow::pointer_inside() const {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!target || !pointer) return false;
    gint x = 0, y = 0;
    gdk_window_get_device_position(target, pointer, &x, &y, nullptr);
    return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(GTK_WIDGET(view_)) &&
           y < gtk_widget_get_allocated_height(GTK_WIDGET(view_));
}
// The position is read before the window is withdrawn, while the window manager still has a place
// for it. It is kept in application pixels, the unit gtk_window_move takes in show().
void GtkWebWindow::hide() {
    if (destroyed_ || !gtk_widget_get_visible(window_)) return;
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    hidden_at_.emplace(x, y);
    // Written at once and not through the delay; this also cancels a delayed save that is still
    // pending.
    save_position();
    gtk_widget_hide(window_);
}

// Gives nothing when no file is configured, when it cannot be read or parsed, or when it is too
// long; the constructor then goes on to centring. It needs window_ to exist already, because the
// monitors are found through the window's display.
std::optional<std::pair<gint, gint>> GtkWebWindow::read_position() const {
    if (position_file_.empty()) return std::nullopt;
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(position_file_.c_str(), &text, &length, nullptr)) return std::nullopt;
    // A text of 65 bytes or more is rejected without being parsed.
    const auto saved = length <= 64 ? parse_saved_position(std::string_view(text, length)) : std::nullopt;
    g_free(text);
    if (!saved) return std::nullopt;
    // At least this much of the window stays on a monitor, as the page keeps it.
    constexpr int kVisibleMargin = 120;
    // Monitor areas and the saved place are both in application pixels, so they can be compared
    // without a scale factor.
    std::vector<Area> monitors;
    GdkDisplay* display = gtk_widget_get_display(window_);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        monitors.push_back({area.x, area.y, area.width, area.height});
    }
    const auto placed = place_on_monitors(*saved, monitors, kVisibleMargin);
    return std::pair{placed.x, placed.y};
}

// Writes the unscaled position that read_position() expects. Calling it directly replaces a
// pending delayed save, so one move is not written twice. A failure is only logged, since the
// window works without a saved place.
void GtkWebWindow::save_position() {
    if (save_source_) {
        g_source_remove(save_source_);
        save_source_ = 0;
    }
    if (position_file_.empty() || destroyed_) return;
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gchar* dir = g_path_get_dirname(position_file_.c_str());
    // The result is not checked, because a directory that could not be made shows up as a failed
    // write just below.
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    const auto text = format_saved_position({x, y});
    GError* error = nullptr;
    // GLib writes a temporary file and renames it over the old one, so an interrupted save does
    // not leave half a position behind.
    if (!g_file_set_contents(position_file_.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
        diag::event(
            diag::Level::Warn, "shell::window",
            tw::util::fmt("cannot keep the place of window {}: {}", label_, error ? error->message : "unknown error"));
        if (error) g_error_free(error);
    }
}

// A running timer is left alone and not restarted, so moves are gathered: moves at 0, 100 and 400
// ms give one write at about 500 ms, with the position the window has then. During a long drag the
// file is written about twice a second.
void GtkWebWindow::save_position_soon() {
    if (position_file_.empty() || save_source_) return;
    constexpr guint kSaveDelayMs = 500;
    save_source_ = g_timeout_add(
        kSaveDelayMs,
        [](gpointer self) -> gboolean {
            auto* w = static_cast<GtkWebWindow*>(self);
            // Cleared before the save, because save_position() would otherwise remove the very
            // source that is now running.
            w->save_source_ = 0;
            w->save_position();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Feeds two made-up events to the view through gtk_widget_event, so they take the same way as real
// ones, signal handlers included. It does nothing without a realized view or a pointer device.
void GtkWebWindow::leave_page() {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!target || !pointer) return;
    // A move to a point outside the view, then the leave: the page drops its hover and pointer state.
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    // The event owns a reference to its window, and gdk_event_free drops it; without the extra
    // reference the view's window would lose one it still needs.
    motion->motion.window = GDK_WINDOW(g_object_ref(target));
    motion->motion.send_event = TRUE;
    motion->motion.time = GDK_CURRENT_TIME;
    motion->motion.x = motion->motion.y = -1;
    motion->motion.x_root = motion->motion.y_root = -1;
    // An event built by hand has no device, so it is given the seat's pointer for handlers that
    // ask for one.
    gdk_event_set_device(motion, pointer);
    gtk_widget_event(GTK_WIDGET(view_), motion);
    gdk_event_free(motion);
    GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
    // Again a reference of its own, for the second gdk_event_free.
    leave->crossing.window = GDK_WINDOW(g_object_ref(target));
    leave->crossing.send_event = TRUE;
    leave->crossing.time = GDK_CURRENT_TIME;
    leave->crossing.x = leave->crossing.y = -1;
    leave->crossing.mode = GDK_CROSSING_NORMAL;
    leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
    gdk_event_set_device(leave, pointer);
    gtk_widget_event(GTK_WIDGET(view_), leave);
    gdk_event_free(leave);
}
// gtk_window_present also shows a hidden window, but without the move back to hidden_at_ that
// show() makes.
void GtkWebWindow::set_focus() {
    if (!destroyed_) gtk_window_present(GTK_WINDOW(window_));
}
void GtkWebWindow::minimize() {
    if (!destroyed_) gtk_window_iconify(GTK_WINDOW(window_));
}
void GtkWebWindow::unminimize() {
    if (!destroyed_) gtk_window_deiconify(GTK_WINDOW(window_));
}
// Asks and does not force: GTK sends a delete-event from the main loop, and a handler reached
// through on_delete can still keep the window open.
void GtkWebWindow::close() {
    if (!destroyed_) gtk_window_close(GTK_WINDOW(window_));
}
// Skips the question that close() asks, so prevent_close has no say. The destroyed event still
// goes out through on_destroy.
void GtkWebWindow::destroy() {
    if (!destroyed_) gtk_widget_destroy(window_);
}
// decorated_ is kept as well because the resize edges inside the view work only while there is no
// frame.
void GtkWebWindow::set_decorations(bool on) {
    if (destroyed_) return;
    decorated_ = on;
    gtk_window_set_decorated(GTK_WINDOW(window_), on);
}
// above_ keeps the wish for show(), which applies it again to a window that was hidden.
void GtkWebWindow::set_always_on_top(bool on) {
    if (destroyed_) return;
    above_ = on;
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}

// A physical size is turned into application pixels: 1001 at a scale of 2 is 500.5 and rounds to
// 501. The result is at least 1, since GTK accepts no size of zero.
void GtkWebWindow::set_size(const SizeRequest& size) {
    if (destroyed_) return;
    const double scale = size.logical ? 1.0 : scale_factor();
    const auto w = std::max(1l, std::lround(size.width / scale));
    const auto h = std::max(1l, std::lround(size.height / scale));
    // The limits change before the resize, because GTK holds a requested size within the hints and
    // would otherwise keep the old one.
    if (!resizable_) fix_size(static_cast<gint>(w), static_cast<gint>(h));
    gtk_window_resize(GTK_WINDOW(window_), static_cast<gint>(w), static_cast<gint>(h));
}

// An equal minimum and maximum leave one permitted size. Each call replaces the former hints,
// which is how set_size() can still change a fixed window.
void GtkWebWindow::fix_size(gint width, gint height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Negative places are kept, as monitors can lie left of or above the origin: -101 at a scale of 2
// becomes -51, since lround rounds halves away from zero. Unlike a saved place, this one is not
// fitted to the monitors.
void GtkWebWindow::set_position(const PositionRequest& position) {
    if (destroyed_) return;
    const double scale = position.logical ? 1.0 : scale_factor();
    gtk_window_move(GTK_WINDOW(window_), static_cast<gint>(std::lround(position.x / scale)),
                    static_cast<gint>(std::lround(position.y / scale)));
}

void GtkWebWindow::set_opacity(double alpha) {
    if (!destroyed_) gtk_widget_set_opacity(window_, std::clamp(alpha, 0.0, 1.0));
}

// Works only while a press noted by on_button_press is still held. The window manager needs the
// button, root position and time of that press, and the request itself has none of these.
void GtkWebWindow::start_dragging() {
    if (destroyed_ || !press_) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_->button),
                               static_cast<gint>(press_->x_root), static_cast<gint>(press_->y_root), press_->time);
    // One press starts one drag. The window manager takes the pointer over, so the release that
    // would clear press_ may not reach the view.
    press_.reset();
}

bool GtkWebWindow::is_visible() const { return !destroyed_ && gtk_widget_get_visible(window_); }

// A destroyed window answers 1.0, so callers can still divide or multiply by the result.
double GtkWebWindow::scale_factor() const { return destroyed_ ? 1.0 : gtk_widget_get_scale_factor(window_); }

namespace {

// GDK gives a monitor's area in application pixels; the shell reports physical ones.
Monitor to_monitor(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The origin is scaled by the monitor's own factor, like the size: a 1920 by 1080 area at x =
    // 1920 with factor 2 is reported as 3840 by 2160 at x = 3840.
    const double scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{
        model ? model : "", {area.width * scale, area.height * scale}, {area.x * scale, area.y * scale}, scale};
}

}  // namespace

// A window not yet realized has no GdkWindow to look up, so the primary monitor stands in for it.
// A display may name no primary one, and then the first monitor is taken. Nothing is returned only
// when the window is destroyed or no monitor is found.
std::optional<Monitor> GtkWebWindow::current_monitor() const {
    if (destroyed_) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return to_monitor(monitor);
}

std::vector<Monitor> GtkWebWindow::available_monitors() const {
    std::vector<Monitor> out;
    if (destroyed_) return out;
    GdkDisplay* display = gtk_widget_get_display(window_);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(to_monitor(monitor));
    return out;
}

// The size leaves out the frame the window manager draws. It is multiplied by the scale, the
// reverse of the division in set_size().
PhysicalSize GtkWebWindow::inner_size() const {
    if (destroyed_) return {};
    gint w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const double scale = scale_factor();
    return {w * scale, h * scale};
}

// Which corner this means follows the window's gravity: the frame's by default, the window's own
// once the constructor has set static gravity for a saved place.
PhysicalPosition GtkWebWindow::outer_position() const {
    if (destroyed_) return {};
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    const double scale = scale_factor();
    return {x * scale, y * scale};
}

// The handlers share one event object by reference, so what one of them sets, such as
// prevent_close, is seen by the next and by the caller.
void GtkWebWindow::fire(WindowEvent& event) {
    for (auto& handler : handlers_) handler(event);
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    WindowEvent event{WindowEventKind::close_requested};
    w->fire(event);
    return event.prevent_close ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

// GTK may emit destroy more than once, so the first pass sets destroyed_ and later ones return at
// once.
void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (w->destroyed_) return;
    // Must come before destroyed_ is set, since save_position() does nothing afterwards.
    if (w->save_source_) w->save_position();
    w->destroyed_ = true;
    WindowEvent event{WindowEventKind::destroyed};
    w->fire(event);
    // Comes last, after the handlers have run; nothing below it uses w.
    w->app_.window_destroyed(w->label_);
}

// GTK sends the same signal for moves and resizes, so the current values are compared with the
// last ones reported and only real changes go out. Each change is told twice: first to the
// handlers in the process, then as an event to the page in this window.
gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    const auto position = w->outer_position();
    const auto size = w->inner_size();
    if (position.x != w->last_position_.x || position.y != w->last_position_.y) {
        w->last_position_ = position;
        // Places reported while the window is hidden are not saved, because hide() has stored the
        // one that counts.
        if (gtk_widget_get_visible(w->window_)) w->save_position_soon();
        WindowEvent event{WindowEventKind::moved, position};
        w->fire(event);
        w->app_.emit_to(w->label_, std::string(kMovedEvent), to_json(position), w->label_);
    }
    // Tested apart from the move, as one signal can bring both: dragging the left edge changes x
    // and width and gives a moved event, then a resized one.
    if (size.width != w->last_size_.width || size.height != w->last_size_.height) {
        w->last_size_ = size;
        WindowEvent event{WindowEventKind::resized, {}, size};
        w->fire(event);
        w->app_.emit_to(w->label_, std::string(kResizedEvent), to_json(size), w->label_);
    }
    // FALSE lets GTK go on with its own handling of the event.
    return FALSE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent event{WindowEventKind::focused};
    static_cast<GtkWebWindow*>(self)->fire(event);
    return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    WindowEvent event{WindowEventKind::blurred};
    static_cast<GtkWebWindow*>(self)->fire(event);
    return FALSE;
}

// Takes strings only; other values are dropped before they reach the app. The reply object and the
// script context go along, so that the app can answer in the context the message came from.
gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (w->destroyed_ || !jsc_value_is_string(value)) return TRUE;
    gchar* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    w->app_.handle_message(*w, std::move(message), reply, jsc_value_get_context(value));
    return TRUE;
}

// Decides on navigations and new windows; other decisions, such as those on responses, are left to
// WebKit by returning FALSE. A refused address may still be opened outside the app, which
// opens_outside() judges from the gesture, the link click and the kind of request.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    // A new window is refused even when its address would be allowed as a navigation in this one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(uri)) return FALSE;
    // The decision is made here, and the TRUE at the end tells WebKit not to make its own.
    webkit_policy_decision_ignore(decision);
    diag::event(diag::Level::Debug, "shell::window",
                tw::util::fmt("refused navigation of window {} to {}", w->label_, uri));
    const RefusedNavigation refused{
        .uri = uri,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
    };
    if (opens_outside(refused)) w->app_.open_external(uri);
    return TRUE;
}

// Runs before WebKit's handler, so TRUE keeps the press from the page and FALSE passes it on.
gboolean GtkWebWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // GDK sends an additional event for double and triple clicks; only plain presses count, so
    // those do not overwrite press_ or start a second resize.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == GDK_BUTTON_PRIMARY && !w->decorated_ && w->resizable_) {
        const auto edge = resize_edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget),
                                         gtk_widget_get_allocated_height(widget));
        if (edge != ResizeEdge::none) {
            // From here the window manager runs the resize. press_ stays unset, so the page cannot
            // start a drag from this press.
            gtk_window_begin_resize_drag(GTK_WINDOW(w->window_), gdk_edge(edge), static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                         event->time);
            return TRUE;
        }
    }
    // Noted before the page sees the press, so it is ready when the page answers with a request
    // for start_dragging().
    w->press_ = Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE;
}

gboolean GtkWebWindow::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) {
    // Without this, a late request from the page would start a move with no button held.
    static_cast<GtkWebWindow*>(self)->press_.reset();
    return FALSE;
}

gboolean GtkWebWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // With the primary button held the edges are ignored, so a text selection or a drag in the
    // page is not cut off when it reaches the border.
    const bool edges = !w->decorated_ && w->resizable_ && (event->state & GDK_BUTTON1_MASK) == 0;
    const auto edge = edges ? resize_edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget),
                                             gtk_widget_get_allocated_height(widget))
                            : ResizeEdge::none;
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (edge != ResizeEdge::none) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(edge));
        gdk_window_set_cursor(gdk_window, cursor);
        // The GDK window keeps its own reference. A theme without this cursor gives null, which
        // leaves the window with its inherited one.
        if (cursor) g_object_unref(cursor);
        w->edge_cursor_ = true;
        return TRUE;  // the page does not see the pointer on the edge
    }
    // The cursor is reset once, on the first motion after the edge. Doing it on every motion would
    // keep wiping out the cursor the page has chosen.
    if (w->edge_cursor_) {
        gdk_window_set_cursor(gdk_window, nullptr);
        w->edge_cursor_ = false;
    }
    return FALSE;
}

// Null tells WebKit that no view is provided, so a script's request for a new window opens
// nothing.
GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // WebKit reports this state after a failed load too, so the log line does not prove that the
    // page arrived.
    if (event == WEBKIT_LOAD_FINISHED)
        diag::event(diag::Level::Debug, "shell::window",
                    tw::util::fmt("window {} loaded {}", w->label_, w->page_uri()));
}

}  // namespace tw::shell::gtk
