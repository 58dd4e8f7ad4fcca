#pragma once
// The notification-area icon with its context menu. GTK-free: backends implement TrayIcon.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/geometry.hpp"

namespace tw::shell {

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::click;
    MouseButton button = MouseButton::left;
    MouseButtonState state = MouseButtonState::up;  // clicks only
    PhysicalPosition position;
};

struct TrayMenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
};

struct TrayIconImage {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // row by row from the top
};

struct TraySettings {
    std::string id;
    TrayIconImage icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;  // in display order
    bool menu_on_left_click = false;
    // Both run on the main thread.
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent& event)> on_icon_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    // True while a tray host shows the icon. A session may have none; the icon then exists but nobody sees it.
    virtual bool hosted() const = 0;
};

}  // namespace tw::shell
