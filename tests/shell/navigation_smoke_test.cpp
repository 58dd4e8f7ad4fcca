// Refused navigations of the real web view under Xvfb: of the outside addresses the bridge check page tries (a frame,
// a script's navigation, a script's form post, a script's click on a link, a window opened without a click), none
// reaches the desktop's handler; a user's click on a link does.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "smoke_support.hpp"

// Last, as in smoke_support.hpp: Xlib's macros.
#include <X11/extensions/XTest.h>

namespace {

using namespace tw::smoke;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The desktop's default handler of web, mail and phone addresses: a script that records each address it is given.
fs::path install_recording_handler(const Desktop& desktop) {
    const auto record = desktop.dir / "opened";
    const auto script = desktop.dir / "record.sh";
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    write_text(desktop.dir / "home" / "data" / "applications" / "tidewell-test-handler.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/"
                   "mailto;x-scheme-handler/tel;\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel"})
        defaults += std::string("x-scheme-handler/") + scheme + "=tidewell-test-handler.desktop\n";
    write_text(desktop.dir / "home" / "config" / "mimeapps.list", defaults);
    return record;
}

TEST(ShellNavigation, OnlyAUsersClickOpensAnOutsideAddress) {
    Desktop desktop("navigation");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    const auto record = install_recording_handler(desktop);
    Child app({TIDEWELL_BRIDGE_CHECK_BIN}, desktop.env, true);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();

    for (const char* path : {"frame", "assign", "form", "scripted-click"})
        ASSERT_TRUE(
            app.wait_contains(std::string("refused navigation of window main to https://refused.invalid/") + path))
            << path << "\n"
            << app.all();
    // A handler started for any of them would have written its address before the one the click below starts: the
    // record is checked again once that has arrived.
    EXPECT_EQ(read_text(record), "") << "opened without a click";

    Display* dpy = open_display(desktop.display);
    ASSERT_NE(dpy, nullptr);
    std::optional<XWindowInfo> main;
    for (int i = 0; i < 50 && !main; ++i) {
        for (const auto& w : top_windows(dpy))
            if (w.title == "Tidemark" && w.viewable) main = w;
        if (!main) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(main) << "no mapped window titled Tidemark";
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, main->id, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    // The page's "outside link" sits at the window's bottom right, 120 x 40.
    XTestFakeMotionEvent(dpy, -1, x + main->width - 60, y + main->height - 20, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, 20);
    XTestFakeButtonEvent(dpy, 1, False, 40);
    XFlush(dpy);

    std::string opened;
    for (int i = 0; i < 100 && opened.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        opened = read_text(record);
    }
    EXPECT_EQ(opened, "https://clicked.invalid/link\n") << "only the clicked address is opened\n" << app.all();
    EXPECT_TRUE(app.wait_contains("refused navigation of window main to https://clicked.invalid/link", 1s))
        << app.all();
    XCloseDisplay(dpy);
}

}  // namespace
