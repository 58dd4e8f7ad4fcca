/*
 * Ties the main window to the tray icon, from start-up to the closing of the window. setup_desktop
 * creates the tray first, then shows, hides or minimises the window, and last attaches the close
 * handler. Later events arrive through the lambdas set there: tray clicks and menu choices lead to
 * show_main_window or to the program's exit, and a close request is settled by decide_close. The
 * lambdas hold the AppHandle by reference, so it must outlive the tray, the window and the posted
 * jobs.
 */
#include "desktop/main_window.hpp"

#include <algorithm>

#include "shell/app_handle.hpp"

namespace tw::desktop {

// The tray host matters only while close_to_tray is on: (true, true) hides, (true, false)
// minimises, and (false, either) lets the close go on and exits.
CloseDecision decide_close(bool close_to_tray, bool tray_hosted) {
    if (!close_to_tray) return {false, CloseAction::exit};
    return {true, tray_hosted ? CloseAction::hide : CloseAction::minimize};
}

bool started_hidden(const std::vector<std::string>& args) { return std::ranges::find(args, HIDDEN_ARG) != args.end(); }

std::expected<shell::TraySettings, std::string> main_tray_settings(const config::AppContext& context) {
    const auto& icon = context.default_window_icon;
    // Widening the width to size_t first keeps the product from wrapping in unsigned arithmetic. A
    // 32 x 32 icon needs exactly 4096 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return std::unexpected("the application has no default window icon");
    shell::TraySettings tray;
    tray.id = std::string(TRAY_ICON_ID);
    // The context holds just a span, so the pixels are copied and the tray settings own theirs.
    tray.icon = {icon.width, icon.height, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())};
    tray.tooltip = std::string(TRAY_TOOLTIP);
    // The ids "show" and "quit" are what on_tray_menu_event compares with; change them in both
    // places.
    tray.menu = {{"show", "显示窗口", true}, {"quit", "退出", true}};
    tray.menu_on_left_click = false;
    return tray;
}

void focus_main_window(shell::AppHandle& app) {
    // The window is looked up when the job runs, not when it is posted, so a window that is gone
    // by then is simply skipped.
    app.post([&app] {
        if (auto* main = app.window(MAIN_WINDOW_LABEL)) {
            main->show();
            main->unminimize();
            main->set_focus();
        }
    });
}

void show_main_window(shell::AppHandle& app) {
    app.post([&app] {
        if (auto* main = app.window(MAIN_WINDOW_LABEL)) {
            main->show();
            main->set_focus();
        }
    });
}

void on_tray_menu_event(shell::AppHandle& app, std::string_view item_id) {
    if (item_id == "show")
        show_main_window(app);
    else if (item_id == "quit")
        app.exit(0);
}

void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
    // Reacting to the release alone gives one reaction per click, not a second one for the press.
    if (event.kind == shell::TrayIconEventKind::click && event.button == shell::MouseButton::left &&
        event.state == shell::MouseButtonState::up)
        show_main_window(app);
}

void on_main_window_event(shell::AppHandle& app, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::close_requested) return;
    const auto* close = app.state<CloseBehaviorState>();
    const auto* tray = app.tray(TRAY_ICON_ID);
    // With no CloseBehaviorState registered the flag counts as false and the program ends; with no
    // tray icon the tray counts as not hosted.
    const auto decision = decide_close(close && close->close_to_tray.load(), tray && tray->hosted());
    event.prevent_close = decision.prevent_close;
    switch (decision.action) {
        case CloseAction::exit:
            app.exit(0);
            break;
        case CloseAction::hide:
            app.post([&app] {
                if (auto* main = app.window(MAIN_WINDOW_LABEL)) main->hide();
            });
            break;
        case CloseAction::minimize:
            app.post([&app] {
                if (auto* main = app.window(MAIN_WINDOW_LABEL)) main->minimize();
            });
            break;
    }
}

std::expected<void, std::string> setup_desktop(shell::AppHandle& app) {
    auto settings = main_tray_settings(app.context());
    // Any error return from here on leaves the main window as it was, with no close handler
    // attached.
    if (!settings) return std::unexpected(std::move(settings.error()));
    settings->on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    settings->on_icon_event = [&app](const shell::TrayIconEvent& e) { on_tray_icon_event(app, e); };
    auto tray = app.create_tray(std::move(*settings));
    if (!tray) return std::unexpected(std::move(tray.error()));

    auto* main = app.window(MAIN_WINDOW_LABEL);
    if (!main) return std::unexpected("the main window does not exist");
    if (started_hidden(app.args())) {
        // Without a tray host a hidden window could never be reached again.
        if ((*tray)->hosted())
            main->hide();
        else
            main->minimize();
    } else {
        main->show();
        main->set_focus();
    }
    main->set_decorations(false);
    main->on_event([&app](shell::WindowEvent& e) { on_main_window_event(app, e); });
    return {};
}

}  // namespace tw::desktop
