// Starts the real program under a private Xvfb display and D-Bus session and checks the window, the page and the
// bridge from the outside: the window as X11 sees it, and the program's debug lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "smoke_support.hpp"

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShellSmoke, MainWindowShowsThePageAndTheBridgeAnswers) {
    Desktop desktop("smoke");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    const auto& dir = desktop.dir;
    const auto& env = desktop.env;
    const auto display = std::optional<std::string>(desktop.display);
    // The bridge checks run on their own page of the interface.
    Child app({TIDEWELL_BRIDGE_CHECK_BIN}, env, true);
    ASSERT_TRUE(app.running());

    // Generous: a sanitizer build on a busy machine starts slowly.
    ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();

    // The page's invoke of one of the program's own commands, answered through the bridge: the command table's
    // argument error, or "not found" while the table has no such command.
    const auto answered = app.wait_contains("answered `fetch_quotes` of window main: ");
    ASSERT_TRUE(answered) << app.all();
    EXPECT_TRUE(answered->find(R"({"ok":false,"error":"invalid args `codes` for command `fetch_quotes`: )") !=
                    std::string::npos ||
                answered->find(R"({"ok":false,"error":"Command fetch_quotes not found"})") != std::string::npos)
        << *answered;
    EXPECT_TRUE(app.wait_contains(R"(answered `plugin:app|version` of window main: {"ok":true,"value":"1.8.6"})"))
        << app.all();

    EXPECT_TRUE(app.wait_contains("dropped a message of window main: `plugin:app|version`: wrong token")) << app.all();
    EXPECT_TRUE(app.wait_contains("refused navigation of window main to tidewell://elsewhere/")) << app.all();
    // The forged call was never answered.
    EXPECT_EQ(app.all().find("answered `plugin:app|version` of window main: {\"ok\":true,\"value\":\"1.8.6\"}\n"),
              app.all().rfind("answered `plugin:app|version` of window main: {\"ok\":true,\"value\":\"1.8.6\"}\n"));

    Display* dpy = open_display(*display);
    ASSERT_NE(dpy, nullptr);
    std::optional<XWindowInfo> main;
    for (int i = 0; i < 50 && !main; ++i) {
        for (const auto& w : top_windows(dpy))
            if (w.title == "Tidemark" && w.viewable) main = w;
        if (!main) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(main) << "no mapped window titled Tidemark";
    EXPECT_EQ(main->width, 400);
    EXPECT_EQ(main->height, 300);

    // The checks' results may take a moment to paint on a busy machine.
    const auto shot = dir / "main-window.png";
    bool painted = false;
    for (int i = 0; i < 20 && !painted; ++i) {
        std::this_thread::sleep_for(250ms);
        painted = save_screenshot(dpy, shot, main->id);
    }
    EXPECT_TRUE(painted) << "the page never painted";
    EXPECT_GT(fs::file_size(shot), 1000u);

    // Closing the window the way a window manager asks for it ends the program with code 0.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = main->id;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, main->id, False, NoEventMask, &close);
    XFlush(dpy);
    XCloseDisplay(dpy);

    const auto status = app.wait_exit(15s);
    ASSERT_TRUE(status) << "the program did not end after its window closed";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The real program loads the interface from the embedded assets, and the interface's start-up calls reach the
    // native side through the bridge.
    {
        Child real({TIDEWELL_BIN}, env, true);
        ASSERT_TRUE(real.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << real.all();
        EXPECT_TRUE(real.wait_contains(R"(answered `plugin:app|version` of window main: {"ok":true,"value":"1.8.6"})"))
            << real.all();
        EXPECT_TRUE(real.wait_contains("answered `plugin:secret|get` of window main: ")) << real.all();
        // Signed out, the settings make the window opaque and closing quit.
        EXPECT_TRUE(real.wait_contains(R"(answered `set_close_to_tray` of window main: {"ok":true,"value":null})", 20s))
            << real.all();
        EXPECT_TRUE(real.wait_contains(R"(answered `set_window_alpha` of window main: {"ok":true,"value":null})", 20s))
            << real.all();
    }
}

}  // namespace

namespace {

TEST(ShellStartup, WithoutADisplayBuildingTheApplicationFailsWithItsMessage) {
    const fs::path home = fs::path(TIDEWELL_BUILD_DIR) / "smoke-nodisplay";
    fs::create_directories(home);
    Child app({TIDEWELL_BIN}, {"HOME=" + home.string(), "PATH=/usr/bin:/bin"}, true);
    const auto line = app.wait_contains("error while building the application: ", 20s);
    EXPECT_TRUE(line) << app.all();
    const auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    // No window, so nothing else was started.
    EXPECT_EQ(app.all().find("loaded"), std::string::npos);
}

}  // namespace
