// The program for bench/footprint.sh: the real start-up; with TIDEWELL_BENCH_TICKER=1 it also opens the ticker
// window once the event loop runs, as the page's `set_ticker_window` would; with TIDEWELL_BENCH_TOKEN set it first
// stores that access token in the secret service, where the page looks for a signed-in user's token.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/run.hpp"
#include "desktop/window_commands.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugins/secret_store.hpp"
#include "shell/render_env.hpp"

int main() {
    if (const char* token = std::getenv("TIDEWELL_BENCH_TOKEN")) {
        // The secret service's client starts threads, so the rendering switches go in first, as run() would.
        tw::shell::prefer_software_rendering();
        auto stored =
            tw::shell::plugins::SecretStore("cn.morrowlab.tidewell").set("tidewell_auth_v1.access_token", token);
        if (!stored) {
            std::fprintf(stderr, "cannot store the token: %s\n", stored.error().c_str());
            return 1;
        }
    }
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
