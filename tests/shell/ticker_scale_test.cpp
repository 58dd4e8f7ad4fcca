// The ticker window of the real program under Xvfb at GTK scales 1 and 2: the window takes the size its page asks
// for in logical pixels, and the chip, drawn at the scale, fills it. Screenshots go to the build folder.
#include <gtest/gtest.h>

#include "tray_support.hpp"
#include "util/json.hpp"

namespace {

using namespace tw::smoke;
using namespace std::chrono_literals;

// The box of the pixels that differ from the window's top left corner (nothing drawn there: the chip sits lower).
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};
std::optional<Box> drawn_box(const std::vector<unsigned long>& pixels, int width, int height) {
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return std::nullopt;
    const unsigned long empty = pixels[0];
    std::optional<Box> box;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] == empty) continue;
            if (!box) box = Box{x, y, x + 1, y + 1};
            box->left = std::min(box->left, x);
            box->top = std::min(box->top, y);
            box->right = std::max(box->right, x + 1);
            box->bottom = std::max(box->bottom, y + 1);
        }
    return box;
}

struct Shown {
    double asked_width = 0;  // logical pixels
    int window_width = 0, window_height = 0;
    Box chip;
};

// Runs the program at a scale until its ticker has sized itself and holds still.
void show_ticker(int scale, Shown& out) {
    Desktop desktop("ticker-scale-" + std::to_string(scale));
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    auto env = desktop.env;
    env.push_back("GDK_SCALE=" + std::to_string(scale));
    Child app({TIDEWELL_BRIDGE_CHECK_BIN}, env, true);
    ASSERT_TRUE(app.wait_contains(R"(answered `set_ticker_window` of window main: {"ok":true,"value":null})", 75s))
        << app.all();
    const std::string prefix = "window ticker asks for size ";
    const auto asked = app.wait_contains(prefix, 30s);
    ASSERT_TRUE(asked) << app.all();
    const auto size = tw::Json::parse(asked->substr(asked->find(prefix) + prefix.size()), nullptr, false);
    ASSERT_TRUE(size.is_object() && size.value("type", "") == "Logical") << *asked;
    EXPECT_EQ(size.value("height", 0.0), 24.0) << *asked;
    out.asked_width = size.value("width", 0.0);

    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    std::optional<XWindowInfo> ticker;
    XWindowAttributes attrs{};
    const int want_width = static_cast<int>(std::lround(out.asked_width)) * scale;
    for (int i = 0; i < 200; ++i) {
        ticker = find_window(dpy, "Tidemark行情条");
        if (ticker && XGetWindowAttributes(dpy, ticker->id, &attrs) && attrs.map_state == IsViewable &&
            attrs.width == want_width)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ticker);
    EXPECT_TRUE(wait_still(dpy, ticker->id));
    ASSERT_TRUE(XGetWindowAttributes(dpy, ticker->id, &attrs));
    out.window_width = attrs.width;
    out.window_height = attrs.height;
    EXPECT_TRUE(save_screenshot(dpy, desktop.dir / "ticker.png", ticker->id));
    const auto chip = drawn_box(window_image(dpy, ticker->id), attrs.width, attrs.height);
    XCloseDisplay(dpy);
    ASSERT_TRUE(chip) << "nothing drawn in the ticker window";
    out.chip = *chip;
    app.stop();
}

TEST(TickerScale, TheChipFillsItsWindowAtScalesOneAndTwo) {
    Shown at[3];
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("GDK_SCALE=" + std::to_string(scale));
        show_ticker(scale, at[scale]);
        if (HasFatalFailure()) return;
        const auto& s = at[scale];
        // The window: the asked logical size at the scale.
        EXPECT_EQ(s.window_width, static_cast<int>(std::lround(s.asked_width)) * scale);
        EXPECT_EQ(s.window_height, 24 * scale);
        // The chip: 20 logical pixels high in the middle of the window, from its left edge to within a logical
        // pixel of its right edge.
        EXPECT_EQ(s.chip.left, 0);
        EXPECT_EQ(s.chip.top, 2 * scale);
        EXPECT_EQ(s.chip.height(), 20 * scale);
        EXPECT_GE(s.chip.right, s.window_width - scale);
        EXPECT_LE(s.chip.right, s.window_width);
    }
    // The same page at twice the scale: the same logical size, twice the pixels.
    EXPECT_NEAR(at[2].asked_width, at[1].asked_width, 2);
    EXPECT_NEAR(at[2].chip.width(), 2 * at[1].chip.width(), 4);
}

}  // namespace
