#pragma once
// The main window's life with the tray: the setup hook's steps, the tray and close handlers, and focusing "main".
#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace tw::config {
struct AppContext;
}
namespace tw::shell {
class AppHandle;
}

namespace tw::desktop {

// Whether closing the main window hides it to the tray instead of ending the program.
struct CloseBehaviorState {
    std::atomic<bool> close_to_tray{false};
};

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view TRAY_ICON_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Tidemark - 股票小浮窗";
inline constexpr std::string_view HIDDEN_ARG = "--hidden";

// Whether closing "main" keeps the program: hidden to the tray when a tray host shows the icon, minimised when
// none does (the window must stay reachable), or the program ends.
enum class CloseAction { exit, hide, minimize };
struct CloseDecision {
    bool prevent_close;
    CloseAction action;
    friend bool operator==(const CloseDecision&, const CloseDecision&) = default;
};
CloseDecision decide_close(bool close_to_tray, bool tray_hosted);

// True when one argument is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& args);

// The tray icon "main": the default window icon, the tooltip and the menu "show", "quit"; handlers not set.
std::expected<shell::TraySettings, std::string> main_tray_settings(const config::AppContext& context);

// Show, unminimise, focus "main" (alert toasts). The tray shows and focuses only.
void focus_main_window(shell::AppHandle& app);
void show_main_window(shell::AppHandle& app);

void on_tray_menu_event(shell::AppHandle& app, std::string_view item_id);
void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);
void on_main_window_event(shell::AppHandle& app, shell::WindowEvent& event);

// The setup hook: tray icon and menu, start-up visibility of "main", its frame removed, its close handler.
std::expected<void, std::string> setup_desktop(shell::AppHandle& app);

}  // namespace tw::desktop
