// The program for bench/footprint.sh: the real start-up; with TIDEWELL_BENCH_TICKER=1 it also opens the ticker
// window once the event loop runs, as the page's `set_ticker_window` would.
#include <glib.h>

#include <cstdlib>
#include <cstring>

#include "app/run.hpp"
#include "desktop/window_commands.hpp"
#include "shell/app_handle.hpp"

int main() {
    const char* ticker = std::getenv("TIDEWELL_BENCH_TICKER");
    if (!ticker || std::strcmp(ticker, "1") != 0) return tw::app::run();
    return tw::app::run({}, [](tw::shell::AppHandle& app) {
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto& handle = *static_cast<tw::shell::AppHandle*>(data);
                if (!handle.window("ticker")) (void)handle.create_window(tw::desktop::ticker_window_settings());
                return G_SOURCE_REMOVE;
            },
            &app);
    });
}
