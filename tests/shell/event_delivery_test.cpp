// Events delivered to a page of the real program: the web process keeps nothing of each delivery once the page
// has handled it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "smoke_support.hpp"

namespace {

using namespace tw::smoke;
using namespace std::chrono_literals;

// The web process the program started (its windows share one).
std::optional<pid_t> web_process_of(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// The process's own memory (anonymous pages), in KiB.
long anonymous_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Anonymous:")) return std::stol(line.substr(10));
    return -1;
}

TEST(EventDelivery, TheWebProcessKeepsNothingOfTheEventsItWasHanded) {
    Desktop desktop("event-delivery");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    auto env = desktop.env;
    // 500 events of 200 securities, about 17 MB of event text.
    constexpr int kEvents = 500;
    env.push_back("TIDEWELL_BRIDGE_CHECK_EVENTS=" + std::to_string(kEvents));
    Child app({TIDEWELL_BRIDGE_CHECK_BIN}, env, true);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(app.wait_contains("sending 500 events", 120s)) << app.all();
    ASSERT_NE(app.all().find("answered `plugin:event|listen` of window ticker"), std::string::npos)
        << "the ticker's page did not listen before the events\n" << app.all();
    const auto web = web_process_of(app.pid());
    ASSERT_TRUE(web) << "no web process";
    const long before = anonymous_kib(*web);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(app.wait_contains("sent 500 events", 120s)) << app.all();
    // The page handles what is queued, and its collector runs.
    std::this_thread::sleep_for(8s);
    const long after = anonymous_kib(*web);
    std::printf("web process anonymous memory: %ld KiB before the events, %ld KiB after\n", before, after);
    // Kept per event (as a script of its own each once was), the text and its compiled code came to over 60 MB.
    EXPECT_LT(after - before, 25 * 1024) << "anonymous memory " << before / 1024 << " -> " << after / 1024 << " MiB";
}

}  // namespace
