// The window commands: transparency, the ticker window, the close-to-tray flag, and the two commands that have no
// effect on this platform.
#include "desktop/window_commands.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "shell/app_handle.hpp"

namespace tw::desktop {

namespace asio = boost::asio;
using commands::reading;
using commands::Result;
using commands::Task;

// Written as a negated >= because each comparison with NaN is false. 0.05 gives 0.2, and 1.5 gives
// 1.0.
double clamp_window_alpha(double alpha) {
    if (!(alpha >= kMinWindowAlpha)) return kMinWindowAlpha;  // NaN too
    return std::min(alpha, kMaxWindowAlpha);
}

// Expects the result of clamp_window_alpha, since std::clamp would let a NaN through to the cast.
// 0.2 gives 51, and 0.5 gives 127.5, which rounds to 128.
std::uint8_t window_alpha_byte(double clamped_alpha) {
    const double scaled = std::round(std::clamp(clamped_alpha, 0.0, 1.0) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

config::WindowSettings ticker_window_settings() {
    config::WindowSettings w;
    w.label = "ticker";
    w.url = "index.html?view=ticker";
    w.title = "Tidemark行情条";
    w.width = TICKER_WINDOW_WIDTH;
    w.height = TICKER_WINDOW_HEIGHT;
    w.resizable = false;
    w.transparent = true;
    w.decorations = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    // The chip takes no keyboard input: it never takes the focus from the user's window, when it opens or later.
    w.focus = false;
    return w;
}

// A position counts only when both x and y are given.
std::optional<shell::LogicalPosition> ticker_position(const std::optional<shell::Monitor>& monitor,
                                                      std::optional<double> x, std::optional<double> y) {
    if (!monitor) {
        if (x && y) return shell::LogicalPosition{*x, *y};
        return std::nullopt;
    }
    const double s = monitor->scale_factor;
    // The monitor's size is physical and the window's is logical, hence the division. At 1920 x
    // 1080 with scale 1.25 the screen is 1536 x 864, so max_x is 1416, max_y is 840 and the
    // default position is (708, 792).
    const double max_x = monitor->size.width / s - TICKER_WINDOW_WIDTH;
    const double max_y = monitor->size.height / s - TICKER_WINDOW_HEIGHT;
    // On a monitor smaller than the ticker the limit is raised to 0, so 0 is still accepted. A NaN
    // fails these comparisons and leads to the default position.
    if (x && y && *x >= 0 && *y >= 0 && *x <= std::max(max_x, 0.0) && *y <= std::max(max_y, 0.0))
        return shell::LogicalPosition{*x, *y};
    return shell::LogicalPosition{max_x * 0.5, max_y - TICKER_BOTTOM_MARGIN};
}

namespace {

// Runs fn on the main thread and resumes the calling coroutine with its result on the coroutine's executor.
template <class F>
Task<std::invoke_result_t<F&>> on_main_thread(shell::AppHandle& app, F fn) {
    using R = std::invoke_result_t<F&>;
    // The calling coroutine stays suspended until the posted job has run. R cannot be void,
    // because the result is kept in a variable and handed to the handler.
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [&app](auto handler, F fn) {
            // The awaitable's handler can be moved but not copied; sharing it lets the lambda that
            // holds it be copied.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            app.post([shared, fn = std::move(fn)]() mutable {
                R result = fn();
                // Read before the next statement, whose capture moves `shared` away. Posting to
                // this executor keeps the rest of the command off the main thread.
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, [shared = std::move(shared), result = std::move(result)]() mutable {
                    (*shared)(std::move(result));
                });
            });
        },
        asio::use_awaitable, std::move(fn));
}

// Runs on the main thread, through on_main_thread. An existing ticker is only shown again and
// stays where it is; x and y serve a new window alone, placed after its creation because its
// monitor is asked from the window itself.
std::expected<void, std::string> show_ticker(shell::AppHandle& app, std::optional<double> x, std::optional<double> y) {
    if (auto* existing = app.window("ticker")) {
        existing->show();
        return {};
    }
    auto created = app.create_window(ticker_window_settings());
    if (!created) return std::unexpected(std::move(created.error()));
    if (const auto position = ticker_position((*created)->current_monitor(), x, y))
        (*created)->set_position(shell::PositionRequest{true, position->x, position->y});
    return {};
}

Task<Result> set_ticker_window(shell::AppHandle* app_ptr, bool visible, std::optional<double> x,
                               std::optional<double> y) {
    if (!app_ptr) co_return std::unexpected(Json("no desktop session"));
    auto& app = *app_ptr;
    if (!visible) {
        // Turning the ticker off closes its window, and having none is no error. The lambda
        // returns true just to give on_main_thread a value to carry.
        co_await on_main_thread(app, [&app] {
            if (auto* ticker = app.window("ticker")) ticker->close();
            return true;
        });
        co_return Json(nullptr);
    }
    auto shown = co_await on_main_thread(app, [&app, x, y] { return show_ticker(app, x, y); });
    if (!shown) co_return std::unexpected(Json(std::move(shown.error())));
    co_return Json(nullptr);
}

// Answers null without waiting for the change, even when there is no shell or no window with that
// label. The opacity goes through the byte, so it moves in steps of 1/255: 0.5 is applied as
// 128/255, about 0.502.
Result set_window_alpha(shell::AppHandle* app, double alpha, std::string window) {
    const auto byte = window_alpha_byte(clamp_window_alpha(alpha));
    if (app) {
        app->post([app, window = std::move(window), byte] {
            if (auto* w = app->window(window)) w->set_opacity(byte / 255.0);
        });
    }
    return Json(nullptr);
}

// on_main_window_event loads this flag at each close request, so a change counts from the next
// one. The atomic lets the two run on different threads.
Result set_close_to_tray(CloseBehaviorState& close, bool enabled) {
    close.close_to_tray.store(enabled);
    return Json(nullptr);
}

}  // namespace

void register_window_commands(commands::CommandTable& table, net::Runtime& runtime, CloseBehaviorState& close,
                              shell::AppHandle* app) {
    // The tray title and the background drag have no effect on this platform.
    table.add("set_tray_title", reading("title").run_inline([](std::string) -> Result { return Json(nullptr); }));
    table.add("set_window_alpha", reading("alpha", commands::window_label).run_inline(set_window_alpha, app));
    table.add("set_background_drag", reading("enabled").run_inline([](bool) -> Result { return Json(nullptr); }));
    table.add("set_close_to_tray", reading("enabled").run_inline(set_close_to_tray, close));
    // Run as a task because it awaits the main thread, unlike the commands above. The names follow
    // the order of the function's parameters after `app`.
    table.add("set_ticker_window", reading("visible", "x", "y").run_task(runtime, set_ticker_window, app));
}

}  // namespace tw::desktop
