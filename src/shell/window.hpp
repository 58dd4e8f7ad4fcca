#pragma once
// One web-view window of the shell. Every member is called on the main thread; callers on other threads post to it
// through AppHandle::post first.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/geometry.hpp"

namespace tw::shell {

enum class WindowEventKind { close_requested, moved, resized, focused, blurred, destroyed };

struct WindowEvent {
    WindowEventKind kind;
    PhysicalPosition position;   // moved
    PhysicalSize size;           // resized
    bool prevent_close = false;  // close_requested: set by a handler to keep the window
};

class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    // The URI of the page shown, empty before the first load.
    virtual std::string page_uri() const = 0;

    // Requests: fire-and-forget, failures are ignored.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void close() = 0;    // asks the window to close, as the window manager would
    virtual void destroy() = 0;  // closes without asking
    virtual void set_decorations(bool on) = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual void set_size(const SizeRequest& size) = 0;
    virtual void set_position(const PositionRequest& position) = 0;
    virtual void set_opacity(double alpha) = 0;  // 0..1
    // Moves the window with the pointer while the button pressed last in its page stays down.
    virtual void start_dragging() = 0;

    virtual bool is_visible() const = 0;
    virtual double scale_factor() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    // Every monitor of the window's display, in physical pixels like current_monitor.
    virtual std::vector<Monitor> available_monitors() const = 0;
    virtual PhysicalSize inner_size() const = 0;
    virtual PhysicalPosition outer_position() const = 0;

    // Adds a handler for the window's events; handlers run on the main thread in the order added.
    virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;
};

}  // namespace tw::shell
