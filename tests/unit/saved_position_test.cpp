// A window's remembered place: the one line it is kept in, and where it lands on the monitors at the next start.
#include <gtest/gtest.h>

#include "shell/saved_position.hpp"

namespace tw::shell {
namespace {

TEST(SavedPosition, ReadsOnlyTwoIntegersInRange) {
    const struct {
        const char* text;
        std::optional<SavedPosition> expected;
    } cases[] = {
        {"100 200\n", SavedPosition{100, 200}},
        {"100 200", SavedPosition{100, 200}},
        {"-1920 -40\n", SavedPosition{-1920, -40}},
        {"1000000 -1000000", SavedPosition{1000000, -1000000}},
        {"1000001 0", std::nullopt},
        {"99999999999999999999 0", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"100", std::nullopt},
        {"100  200", std::nullopt},
        {" 100 200", std::nullopt},
        {"+100 200", std::nullopt},
        {"100 200 300", std::nullopt},
        {"100 200\n\n", std::nullopt},
        {"1.5 2", std::nullopt},
        {"0x10 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_saved_position(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(format_saved_position({-12, 34}), "-12 34\n");
}

TEST(SavedPosition, StaysOnTheMonitorThatHoldsItOrComesBackOntoTheFirst) {
    const std::vector<Area> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const struct {
        SavedPosition saved, expected;
    } cases[] = {
        {{300, 200}, {300, 200}},    {{2000, 100}, {2000, 100}},  // on the second monitor
        {{1900, 1000}, {1800, 960}},                              // the corner kept 120 px inside its monitor
        {{5000, 3000}, {1800, 960}},                              // a monitor no longer attached: onto the first
        {{-400, -50}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_on_monitors(c.saved, monitors, 120), c.expected) << c.saved.x << "," << c.saved.y;
    EXPECT_EQ(place_on_monitors({5000, 3000}, {}, 120), (SavedPosition{5000, 3000}));
}

}  // namespace
}  // namespace tw::shell
