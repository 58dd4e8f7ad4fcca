// The program with its main window on the interface's bridge check page, for the smoke test. With
// TIDEWELL_BRIDGE_CHECK_EVENTS=<n> it also sends the ticker window, once that has listened for a few seconds, n
// "ticker:data" events of 200 securities each (every one different, one every 10 ms), and writes "sending <n> events"
// before the first and "sent <n> events" after the last to standard error.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.hpp"
#include "shell/app_handle.hpp"
#include "util/json.hpp"

namespace {

struct Sender {
    tw::shell::AppHandle* app = nullptr;
    int total = 0;
    int sent = 0;
    int waited = 0;
};

tw::Json ticker_data(int round) {
    auto stocks = tw::Json::array();
    for (int i = 0; i < 200; ++i) {
        const auto code = std::to_string(600000 + i);
        stocks.push_back({{"code", code},
                          {"name", "股票" + code},
                          {"market", "sh"},
                          {"price", 10.0 + i + round / 100.0},
                          {"change", 0.01 * ((round + i) % 50)},
                          {"changePercent", 0.1 * ((round * 7 + i) % 100 - 50)},
                          {"volume", 123456 + round},
                          {"amount", 98765432.1 + round},
                          {"updatedAt", "2026-12-16T02:00:00.000Z"}});
    }
    return {{"stocks", stocks}, {"intervalMs", 3000}};
}

gboolean send_next(gpointer data) {
    auto& s = *static_cast<Sender*>(data);
    if (!s.app->window("ticker")) return G_SOURCE_CONTINUE;
    // The ticker's page loads and listens first.
    if (s.waited < 500) {
        if (++s.waited == 500) std::fprintf(stderr, "sending %d events\n", s.total);
        return G_SOURCE_CONTINUE;
    }
    s.app->emit_to("ticker", "ticker:data", ticker_data(s.sent));
    if (++s.sent < s.total) return G_SOURCE_CONTINUE;
    std::fprintf(stderr, "sent %d events\n", s.total);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    const char* events = std::getenv("TIDEWELL_BRIDGE_CHECK_EVENTS");
    const int total = events ? std::atoi(events) : 0;
    if (total <= 0) return tw::app::run("index.html?bridge-checks");
    static Sender sender;
    sender.total = total;
    return tw::app::run("index.html?bridge-checks", [](tw::shell::AppHandle& app) {
        sender.app = &app;
        g_timeout_add(10, send_next, &sender);
    });
}
