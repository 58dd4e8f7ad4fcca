// Events delivered to a page of the real program: the web process keeps nothing of each delivery once the page
// has handled it.
#include <gtest/gtest.h>

#include <unistd.h>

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

// The CPU time the process has used, in clock ticks (user and system).
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // After the name: state, then fields 4 to 13; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13; ++i) rest >> field;
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    return utime + stime;
}

// Waits until the process is idle: under 2 % of a core over half a second.
bool wait_idle(pid_t pid, std::chrono::milliseconds timeout) {
    const long per_half_second = sysconf(_SC_CLK_TCK) / 2;
    const auto end = std::chrono::steady_clock::now() + timeout;
    long last = cpu_ticks(pid);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        const long now = cpu_ticks(pid);
        if (now < 0) return false;
        if ((now - last) * 50 < per_half_second) return true;
        last = now;
    }
    return false;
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
        << "the ticker's page did not listen before the events\n"
        << app.all();
    const auto web = web_process_of(app.pid());
    ASSERT_TRUE(web) << "no web process";
    const long before = anonymous_kib(*web);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(app.wait_contains("sent 500 events", 120s)) << app.all();
    // The page handles what is queued (the web process goes idle), and its collector runs: the memory falls back
    // within the bound, or never does.
    const auto handed = std::chrono::steady_clock::now();
    const bool idle = wait_idle(*web, 60s);
    constexpr long kBoundKib = 25 * 1024;
    long after = anonymous_kib(*web);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (after - before >= kBoundKib && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        after = anonymous_kib(*web);
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - handed);
    std::printf("web process anonymous memory: %ld KiB before the events, %ld KiB after (%s, %lld ms on)\n", before,
                after, idle ? "idle" : "still busy", static_cast<long long>(waited.count()));
    // Kept per event (as a script of its own each once was), the text and its compiled code came to over 60 MB.
    ASSERT_GT(after, 0) << "the web process is gone";
    EXPECT_LT(after - before, kBoundKib) << "anonymous memory " << before / 1024 << " -> " << after / 1024 << " MiB";
}

}  // namespace
