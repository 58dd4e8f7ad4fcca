/*
 * Checks the window rules as plain functions of their arguments, without opening a window. The
 * tables cover opacity, ticker placement and what closing the main window does, and separate tests
 * pin the ticker's settings and the start-hidden argument. The ticker's 120 by 24 size links two
 * of the tests: the settings declare it and the expected positions are worked out from it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "desktop/main_window.hpp"
#include "desktop/window_commands.hpp"

namespace tw::desktop {
namespace {

TEST(WindowAlpha, ClampedThenRoundedHalfAwayFromZero) {
    // The byte is the clamped alpha times 255, rounded: 0.998 gives 254.49 and so 254, 0.999 gives
    // 254.745 and so 255. NaN takes the lower limit of 0.2 instead of passing through.
    const struct {
        double alpha;
        double clamped;
        int byte;
    } cases[] = {
        {0, 0.2, 51},        {0.1, 0.2, 51},      {-7, 0.2, 51},
        {0.2, 0.2, 51},      {0.5, 0.5, 128},  // 127.5 rounds up
        {0.75, 0.75, 191},   {1, 1, 255},         {5, 1, 255},
        {0.998, 0.998, 254}, {0.999, 0.999, 255}, {std::nan(""), 0.2, 51},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_window_alpha(c.alpha), c.clamped) << c.alpha;
        EXPECT_EQ(window_alpha_byte(clamp_window_alpha(c.alpha)), c.byte) << c.alpha;
    }
}

TEST(TickerPlacement, AskedPositionWhenItFitsElseNearTheBottom) {
    const shell::Monitor fhd{"", {1920, 1080}, {0, 0}, 1};
    const shell::Monitor hidpi{"", {2560, 1440}, {0, 0}, 1.5};
    const shell::Monitor tiny{"", {100, 20}, {0, 0}, 1};
    const shell::Monitor offset{"", {1920, 1080}, {1920, 0}, 1};  // the monitor's own position is not used
    using P = std::optional<shell::LogicalPosition>;
    // Monitor sizes are divided by the scale first. The default centres the 120 wide ticker and
    // puts its top 72 above the bottom: (1920 - 120) / 2 = 900 and 1080 - 72 = 1008. At scale 1.5
    // the height is 960, which gives 888. An asked position needs both coordinates and room for
    // the whole ticker, so x may reach 1920 - 120 = 1800 and y 1080 - 24 = 1056. The origin is
    // accepted even where the ticker is larger than the monitor.
    const struct {
        const char* what;
        std::optional<shell::Monitor> monitor;
        std::optional<double> x, y;
        P expected;
    } cases[] = {
        {"asked, fits", fhd, 100, 100, shell::LogicalPosition{100, 100}},
        {"no x and y", fhd, {}, {}, shell::LogicalPosition{900, 1008}},
        {"scale 1.5 keeps the fraction", hidpi, {}, {}, shell::LogicalPosition{(2560 / 1.5 - 120) * 0.5, 888}},
        {"x -1", fhd, -1, 100, shell::LogicalPosition{900, 1008}},
        {"only x", fhd, 100, {}, shell::LogicalPosition{900, 1008}},
        {"only y", fhd, {}, 100, shell::LogicalPosition{900, 1008}},
        {"right edge exactly", fhd, 1800, 1056, shell::LogicalPosition{1800, 1056}},
        {"past the right edge", fhd, 1800.5, 0, shell::LogicalPosition{900, 1008}},
        {"past the bottom", fhd, 0, 1057, shell::LogicalPosition{900, 1008}},
        {"monitor smaller than the ticker: only the origin fits", tiny, 0, 0, shell::LogicalPosition{0, 0}},
        {"monitor smaller than the ticker: default", tiny, 1, 0, shell::LogicalPosition{-10, -52}},
        {"offset monitor", offset, 2000, 100, shell::LogicalPosition{900, 1008}},
        {"no monitor, both given: unchecked", std::nullopt, -50, 99999, shell::LogicalPosition{-50, 99999}},
        {"no monitor, one given: stays", std::nullopt, 10, {}, std::nullopt},
        {"no monitor, none given: stays", std::nullopt, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = ticker_position(c.monitor, c.x, c.y);
        // Stops the test on a mismatch, since the lines below read both values.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        // Allows a few units in the last place, because the scaled case has a fraction that binary
        // cannot hold exactly.
        EXPECT_DOUBLE_EQ(got->x, c.expected->x) << c.what;
        EXPECT_DOUBLE_EQ(got->y, c.expected->y) << c.what;
    }
}

TEST(TickerPlacement, WindowSettings) {
    const auto w = ticker_window_settings();
    EXPECT_EQ(w.label, "ticker");
    EXPECT_EQ(w.url, "index.html?view=ticker");
    EXPECT_EQ(w.title, "Tidemark行情条");
    // These must agree with the size the placement rules assume, or the ticker would be off centre
    // or cross an edge.
    EXPECT_EQ(w.width, 120);
    EXPECT_EQ(w.height, 24);
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
    // Shown at once but without taking the keyboard focus from the window in use.
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.focus);
}

TEST(MainWindowClose, DecisionTable) {
    // With close-to-tray off, the tray host makes no difference and the program exits. The first
    // expected member is true in the rows where the window is kept, hidden or minimized.
    const struct {
        bool close_to_tray, hosted;
        CloseDecision expected;
    } cases[] = {
        {false, true, {false, CloseAction::exit}},
        {false, false, {false, CloseAction::exit}},
        {true, true, {true, CloseAction::hide}},
        {true, false, {true, CloseAction::minimize}},  // no tray host: the window must stay reachable
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_close(c.close_to_tray, c.hosted), c.expected) << c.close_to_tray << c.hosted;
}

TEST(MainWindowClose, OnlyTheExactHiddenArgument) {
    EXPECT_TRUE(started_hidden({"/usr/bin/tidewell", "--hidden"}));
    // The position and the neighbouring arguments do not matter, but the whole argument must
    // match, case included.
    EXPECT_TRUE(started_hidden({"/usr/bin/tidewell", "--x", "--hidden", "y"}));
    EXPECT_FALSE(started_hidden({"/usr/bin/tidewell"}));
    EXPECT_FALSE(started_hidden({"/usr/bin/tidewell", "--Hidden"}));
    EXPECT_FALSE(started_hidden({"/usr/bin/tidewell", "--hidden=1"}));
    EXPECT_FALSE(started_hidden({"/usr/bin/tidewell", " --hidden"}));
}

}  // namespace
}  // namespace tw::desktop
