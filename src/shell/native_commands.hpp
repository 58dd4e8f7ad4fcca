#pragma once
// Native handlers of the shell commands the interface calls: window control, application information, events.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/bridge.hpp"

namespace tw::shell {

// An argument reader of the native handlers: a JSON type check, failing with "expected {what}, found {type}".
template <class T>
auto typed(bool (Json::*is_type)() const noexcept, std::string_view what) {
    return [is_type, what](const Json& v) -> std::expected<T, std::string> {
        if (!(v.*is_type)()) return std::unexpected("expected " + std::string(what) + ", found " + v.type_name());
        return v.get<T>();
    };
}

// Readers of the application and the calling window of a native call.
inline constexpr auto app_of =
    [](const NativeCall& call) -> std::expected<std::reference_wrapper<AppHandle>, std::string> {
    return std::ref(*call.app);
};
inline constexpr auto window_of =
    [](const NativeCall& call) -> std::expected<std::reference_wrapper<Window>, std::string> {
    return std::ref(*call.caller);
};

// Window events reach the page under these names, to the window itself, when it listens.
inline constexpr std::string_view kMovedEvent = "window:moved";      // {x, y} physical pixels
inline constexpr std::string_view kResizedEvent = "window:resized";  // {width, height} physical pixels

void register_window_commands(CommandRouter& router);
void register_app_commands(CommandRouter& router, std::string shell_version);
void register_event_commands(CommandRouter& router, EventListeners& listeners);

}  // namespace tw::shell
