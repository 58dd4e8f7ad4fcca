#pragma once
// The running application as commands and handlers see it. GTK-free: backends implement it.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "shell/desktop_notification.hpp"
#include "shell/state_registry.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"
#include "util/json.hpp"

namespace tw::shell {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Runs the task on the main thread; from the main thread itself it runs at once. Safe from any thread.
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_main_thread() const = 0;

    // Delivers the event to every window with a listener for it (source: the emitting window's label, or none
    // for the native side). Safe from any thread.
    virtual void emit(std::string event, Json payload, std::optional<std::string> source = std::nullopt) = 0;
    // Delivers the event to the window `target` if it listens.
    virtual void emit_to(std::string target, std::string event, Json payload,
                         std::optional<std::string> source = std::nullopt) = 0;

    // Main thread only.
    virtual Window* window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // Creates a window and loads its page; one window per label.
    virtual std::expected<Window*, std::string> create_window(const config::WindowSettings& settings) = 0;

    // Main thread only. Adds the tray icon; one icon per id. An error means the icon could not be built at all.
    virtual std::expected<TrayIcon*, std::string> create_tray(TraySettings settings) = 0;
    virtual TrayIcon* tray(std::string_view id) = 0;

    // Main thread only. Shows the notification; the error is the notification service's message.
    virtual std::expected<void, std::string> show_notification(DesktopNotification notification) = 0;

    // Ends the event loop; run() then returns the code. Safe from any thread.
    virtual void exit(int code) = 0;

    virtual const config::AppContext& context() const = 0;
    virtual const StateRegistry& states() const = 0;
    virtual const std::vector<std::string>& args() const = 0;

    template <class T>
    T* state() const {
        return states().template try_get<T>();
    }
};

}  // namespace tw::shell
