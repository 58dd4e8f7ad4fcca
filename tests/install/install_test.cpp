// Installation: into a prefix (the desktop entry, icons and metainfo the desktop reads, checked with the freedesktop
// validators), per user (the layout the updater updates, then a real update from a loopback update host and a start
// of the installed launcher under Xvfb), and the Debian package.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "shell/plugin_support.hpp"
#include "shell/plugins/install_layout.hpp"
#include "shell/plugins/updater/updater.hpp"
// Last: it brings Xlib's macros.
#include "shell/smoke_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace sp = tw::shell::plugins;
using namespace std::chrono_literals;
using tw::Json;
using tw::smoke::Child;

// Names the desktop entry, icons, metainfo and per-user folder, and is also the window class, by
// which the desktop ties a window to its entry.
constexpr const char* kId = "cn.morrowlab.tidewell";
const std::vector<int> kIconSizes{16, 22, 24, 32, 48, 64, 96, 128, 256, 512};

// status stays -1 when wait_exit gives no status or a signal ended the child, so ok() is true only
// after a normal exit with code 0.
struct Run {
    int status = -1;
    std::string output;
    bool ok() const { return status == 0; }
};

// Runs a command to its end (standard output and error together).
Run run(std::vector<std::string> argv, std::vector<std::string> env = {"PATH=/usr/bin:/bin"},
        std::chrono::seconds timeout = 200s) {
    Child child(std::move(argv), std::move(env), true);
    const auto status = child.wait_exit(timeout);
    Run r;
    r.output = child.all();
    if (status && WIFEXITED(*status)) r.status = WEXITSTATUS(*status);
    return r;
}

// A missing program fails the test but does not stop it: the empty path is returned and the caller
// goes on.
std::string tool(const char* name) {
    const auto path = tw::smoke::find_program(name);
    EXPECT_FALSE(path.empty()) << name << " is not installed";
    return path;
}

// One key of the [Desktop Entry] group, as the desktop reads it (escapes undone), or nothing.
std::optional<std::string> entry_key(const fs::path& file, const char* key) {
    GKeyFile* kf = g_key_file_new();
    std::optional<std::string> out;
    if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        // The string is a copy owned here, hence g_free; a missing key gives null and leaves out
        // empty. Escapes are undone but the quotes of an Exec value stay, as the per-user test
        // expects.
        if (gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr)) {
            out = v;
            g_free(v);
        }
    }
    g_key_file_free(kf);
    return out;
}

// Each icon of the theme folder: square at its size, transparent corners, opaque tile in the middle.
void expect_icons(const fs::path& hicolor) {
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        const auto file =
            hicolor / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (std::string(kId) + ".png");
        GError* error = nullptr;
        GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), &error);
        // ASSERT leaves only this function; the calling test goes on with its next step, so a
        // cleanup after the call still runs.
        ASSERT_NE(icon, nullptr) << file << ": " << (error ? error->message : "");
        EXPECT_EQ(gdk_pixbuf_get_width(icon), size);
        EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
        // Needed before the pixels are read: the offsets below count four bytes a pixel, with
        // alpha last.
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
        const guchar* px = gdk_pixbuf_get_pixels(icon);
        const int stride = gdk_pixbuf_get_rowstride(icon);
        EXPECT_EQ(px[3], 0);  // top-left corner
        // Rows are stride bytes apart, which may be more than size * 4. For size 48 this is row
        // 24, byte 96, with the alpha at byte 99.
        const guchar* middle = px + (size / 2) * stride + (size / 2) * 4;
        EXPECT_EQ(middle[3], 255);
        g_object_unref(icon);
    }
}

TEST(SystemInstall, IntoAPrefixWithAValidEntryIconsAndMetainfo) {
    const fs::path prefix = fs::path(TIDEWELL_BUILD_DIR) / "install-test-prefix";
    // A run that stopped at an ASSERT never reached the removal at the end, and its left-overs
    // could hide a file that is no longer installed.
    fs::remove_all(prefix);
    const auto install = run({TIDEWELL_CMAKE, "--install", TIDEWELL_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_TRUE(install.ok()) << install.output;

    const auto program = prefix / "bin" / "tidewell";
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // Execute permission for owner, group and others, all three required.
    EXPECT_EQ(st.st_mode & 0111, 0111u);

    const auto entry = prefix / "share" / "applications" / (std::string(kId) + ".desktop");
    const auto validated = run({tool("desktop-file-validate"), entry.string()});
    // Silence is required as well as exit code 0, so a mere warning fails the test.
    EXPECT_TRUE(validated.ok() && validated.output.empty()) << validated.output;
    EXPECT_EQ(entry_key(entry, "Type"), "Application");
    EXPECT_EQ(entry_key(entry, "Name"), "Tidemark");
    EXPECT_EQ(entry_key(entry, "Comment"), "A small desktop companion for following securities prices");
    EXPECT_EQ(entry_key(entry, "Exec"), "tidewell");  // found on PATH, started with no argument
    EXPECT_EQ(entry_key(entry, "Icon"), kId);
    EXPECT_EQ(entry_key(entry, "StartupWMClass"), kId);
    const auto categories = entry_key(entry, "Categories").value_or("");
    // The added ';' lets Finance match in first place too: "Finance;Office;" becomes
    // ";Finance;Office;". A missing key leaves just ";" and fails.
    EXPECT_NE((";" + categories).find(";Finance;"), std::string::npos) << categories;

    const auto metainfo = prefix / "share" / "metainfo" / (std::string(kId) + ".metainfo.xml");
    // --no-net: the validator would otherwise try the addresses it finds.
    const auto checked = run({tool("appstreamcli"), "validate", "--no-net", "--pedantic", metainfo.string()});
    EXPECT_TRUE(checked.ok()) << checked.output;
    const auto text = tw::test::read_file(metainfo);
    EXPECT_NE(text.find("<id>cn.morrowlab.tidewell</id>"), std::string::npos);
    EXPECT_NE(text.find(R"(<launchable type="desktop-id">cn.morrowlab.tidewell.desktop</launchable>)"),
              std::string::npos);
    // The version is spelled out here and in the tests below (versions/1.8.6, the package's file
    // name), so they must change along with the program's.
    EXPECT_NE(text.find(R"(<release version="1.8.6")"), std::string::npos);

    expect_icons(prefix / "share" / "icons" / "hicolor");
    fs::remove_all(prefix);
}

// The class hint of a window: {instance, class}.
std::pair<std::string, std::string> window_class(Display* dpy, Window w) {
    XClassHint hint{};
    std::pair<std::string, std::string> out;
    // Xlib allocates both strings, so they are copied before XFree; without a hint both stay
    // empty.
    if (XGetClassHint(dpy, w, &hint)) {
        if (hint.res_name) out.first = hint.res_name;
        if (hint.res_class) out.second = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return out;
}

// Gives 0 when the window has no such property, which the caller treats as a failure.
long window_pid(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        // Xlib hands over 32-bit properties as an array of long, which is 64 bits wide on 64-bit
        // Linux, so the cast is to unsigned long and not to a 32-bit type.
        if (count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

// Describes one release for one platform. The caller has to sign the same bytes it serves at url,
// and for the same version.
Json manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version},
            {"notes", "Faster quotes"},
            {"pub_date", "2026-01-31T08:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
}

// Each stage builds on the one before: the installed layout is what the updater changes, the
// launcher then starts the updated version, and the uninstall must clear both versions.
TEST(UserInstall, InstallsUpdatesFromTheUpdateHostStartsTheNewVersionAndUninstalls) {
    tw::smoke::Desktop desktop("install-user");
    ASSERT_TRUE(desktop.error.empty()) << desktop.error;
    const fs::path data = desktop.dir / "home" / "data";
    const fs::path config = desktop.dir / "home" / "config";

    const auto installed =
        run({"/bin/bash", TIDEWELL_SOURCE_DIR "/scripts/install.sh", "--build-dir", TIDEWELL_BUILD_DIR}, desktop.env);
    ASSERT_TRUE(installed.ok()) << installed.output;

    // The layout the program itself finds from the same environment.
    tw::test::ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
    const auto layout = sp::InstallLayout::for_user(kId);
    ASSERT_EQ(layout.root, data / kId);
    // read_symlink gives the target as stored, here relative to the link's folder, and not a
    // resolved path.
    EXPECT_EQ(fs::read_symlink(layout.current_link()), "versions/1.8.6");
    struct stat st {};
    ASSERT_EQ(::stat(layout.launcher().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const fs::path running = fs::canonical(layout.launcher());  // what the started program sees as itself
    EXPECT_TRUE(sp::check_self_update(layout, running));

    const auto entry = data / "applications" / (std::string(kId) + ".desktop");
    const auto validated = run({tool("desktop-file-validate"), entry.string()});
    EXPECT_TRUE(validated.ok() && validated.output.empty()) << validated.output;
    // The quotes keep a path with spaces in it one argument.
    EXPECT_EQ(entry_key(entry, "Exec"), "\"" + layout.launcher().string() + "\"");
    const auto wm_class = entry_key(entry, "StartupWMClass");
    EXPECT_EQ(wm_class, kId);
    expect_icons(data / "icons" / "hicolor");

    // A newer version on a loopback update host, signed with the key the updater is given: the installed program
    // once more, told apart by its folder.
    tw::test::FakeHttpServer host;
    tw::test::TestSigningKey key;
    const std::string package = tw::test::read_file(running);
    host.route(
        "/releases/latest.json",
        tw::test::Reply::json(
            manifest("1.9.0", host.base_url() + "/pkg/tidewell-1.9.0", key.sign_release(package, "1.9.0")).dump()));
    host.route("/pkg/tidewell-1.9.0", tw::test::Reply::bytes(package));
    sp::UpdaterConfig updater;
    updater.endpoint = host.base_url() + "/releases/latest.json";
    // The public key belongs to the key that signed the manifest, and the current version is below
    // its 1.9.0, so there is a newer, properly signed release to install.
    updater.pubkey = key.public_key();
    updater.current_version = "1.8.6";
    updater.layout = layout;
    updater.executable = running;
    auto client = tw::net::HttpClient::create({}).value();
    auto updated = tw::test::run(sp::download_and_install(client, updater, nullptr));
    ASSERT_TRUE(updated) << updated.error();
    ASSERT_TRUE(*updated);
    EXPECT_EQ(fs::read_symlink(layout.current_link()), "versions/1.9.0");

    // The installed launcher (the desktop entry's Exec) now starts the new version, whose window carries the
    // entry's class.
    {
        // The braces keep the child alive for the /proc look-up and end its lifetime before the
        // uninstall.
        Child app({layout.launcher().string()}, desktop.env, true);
        ASSERT_TRUE(app.wait_contains("window main loaded tidewell://localhost/index.html", 75s)) << app.all();
        Display* dpy = tw::smoke::open_display(desktop.display);
        ASSERT_NE(dpy, nullptr);
        std::optional<tw::smoke::XWindowInfo> main;
        // Up to 50 tries 100 ms apart, about 5 seconds: the window may be mapped after the log
        // line appears.
        for (int i = 0; i < 50 && !main; ++i) {
            for (const auto& w : tw::smoke::top_windows(dpy))
                if (w.title == "Tidemark" && w.viewable) main = w;
            if (!main) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(main) << "no mapped window titled Tidemark";
        EXPECT_EQ(window_class(dpy, main->id), std::make_pair(std::string(kId), std::string(kId)));
        // Read while the display is open, but checked only after XCloseDisplay, so that a failed
        // check does not skip the closing.
        const long pid = window_pid(dpy, main->id);
        // For a look at the installed program's page (its texts need the set-up's fonts): signed out, the page has
        // set the window's opacity once it shows its prompt.
        EXPECT_TRUE(app.wait_contains("answered `set_window_alpha` of window main", 20s)) << app.all();
        tw::smoke::wait_still(dpy, main->id);
        bool painted = false;
        // Waits before each try, 20 times 250 ms or about 5 seconds at most, and stops at the
        // first screenshot that succeeds.
        for (int i = 0; i < 20 && !painted; ++i) {
            std::this_thread::sleep_for(250ms);
            painted = tw::smoke::save_screenshot(dpy, desktop.dir / "installed-main-window.png", main->id);
        }
        EXPECT_TRUE(painted) << "the page never painted";
        XCloseDisplay(dpy);
        ASSERT_GT(pid, 0);
        // Both versions hold the same bytes, so only the path of the running file shows which one
        // was started. canonical resolves links on both sides.
        EXPECT_EQ(fs::canonical("/proc/" + std::to_string(pid) + "/exe"), fs::canonical(layout.program_of("1.9.0")));
    }

    // A login entry as the installed program writes it starts the launcher; uninstalling removes it with the rest.
    tw::test::write_file(
        config / "autostart" / (std::string(kId) + ".desktop"),
        "[Desktop Entry]\nType=Application\nName=Tidemark\nExec=\"" + layout.launcher().string() + "\" --hidden\n");
    const auto removed = run({"/bin/bash", TIDEWELL_SOURCE_DIR "/scripts/install.sh", "--uninstall"}, desktop.env);
    ASSERT_TRUE(removed.ok()) << removed.output;
    EXPECT_FALSE(fs::exists(layout.versions_dir()));
    // exists follows links and would report a dangling one as absent, which this would be with the
    // versions gone; is_symlink tests the link itself.
    EXPECT_FALSE(fs::is_symlink(layout.current_link()));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(data / "icons" / "hicolor" / "48x48" / "apps" / (std::string(kId) + ".png")));
    EXPECT_FALSE(fs::exists(config / "autostart" / (std::string(kId) + ".desktop")));
    EXPECT_TRUE(fs::exists(layout.root)) << "the user's data folder stays";
}

TEST(DebianPackage, BuildsWithItsDependenciesFromTheSharedLibraries) {
    const fs::path out = fs::path(TIDEWELL_BUILD_DIR) / "install-test-deb";
    fs::remove_all(out);
    // Packing gets 280 seconds in place of the default 200 of run.
    const auto packed =
        run({TIDEWELL_CPACK, "--config", TIDEWELL_BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", out.string()},
            {"PATH=/usr/bin:/bin"}, 280s);
    ASSERT_TRUE(packed.ok()) << packed.output;
    const auto deb = out / "tidewell_1.8.6_amd64.deb";
    ASSERT_TRUE(fs::exists(deb)) << packed.output;

    const auto info = run({tool("dpkg-deb"), "--info", deb.string()});
    ASSERT_TRUE(info.ok()) << info.output;
    // dpkg-deb prints a control field on its own line after one space. With the newline included,
    // a longer name such as tidewell-data does not match.
    EXPECT_NE(info.output.find(" Package: tidewell\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(" Version: 1.8.6\n"), std::string::npos) << info.output;
    const auto depends_at = info.output.find(" Depends: ");
    ASSERT_NE(depends_at, std::string::npos) << info.output;
    // Cuts out this one line, so a library named in another field does not count. The search for
    // the newline starts at depends_at to find this line's own end.
    const auto depends = info.output.substr(depends_at, info.output.find('\n', depends_at) - depends_at);
    // The "(>=" asks for a minimum version with each library, not just its name.
    for (const char* lib : {"libc6 (>=", "libgtk-3-0 (>=", "libwebkit2gtk-4.1-0 (>=", "libcurl4 (>=", "libsodium23 (>=",
                            "libnotify4 (>=", "libdbusmenu-glib4 (>="}) {
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from" << depends;
    }

    const auto contents = run({tool("dpkg-deb"), "--contents", deb.string()});
    ASSERT_TRUE(contents.ok()) << contents.output;
    for (const std::string file : {"./usr/bin/tidewell", "./usr/share/applications/cn.morrowlab.tidewell.desktop",
                                   "./usr/share/metainfo/cn.morrowlab.tidewell.metainfo.xml",
                                   "./usr/share/icons/hicolor/256x256/apps/cn.morrowlab.tidewell.png"}) {
        // The space before and the newline after enclose the full path, so neither a longer path
        // nor a link, which is listed with its target, matches.
        EXPECT_NE(contents.output.find(" " + file + "\n"), std::string::npos) << file;
    }
    fs::remove_all(out);
}

}  // namespace
