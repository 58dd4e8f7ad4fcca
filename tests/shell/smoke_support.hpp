#pragma once
// Shared pieces of the tests that run the real program: a child process read line by line, a private Xvfb display,
// and the top-level windows as X11 sees them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tw::smoke {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process whose standard error (and output) is read line by line.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> env, bool capture) {
        // Built before the fork: the child of a threaded process must not allocate.
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2] = {-1, -1};
        if (capture && pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (capture) {
                dup2(fds[1], 1);
                dup2(fds[1], 2);
                close(fds[0]);
                close(fds[1]);
            }
            setpgid(0, 0);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        if (capture) {
            close(fds[1]);
            reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
        }
    }
    ~Child() {
        stop();
        if (reader_.joinable()) reader_.join();
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The first line the predicate accepts, waiting up to `timeout`.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& accept,
                                         std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        cv_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_)
                if (accept(l)) {
                    found = l;
                    return true;
                }
            return eof_;
        });
        if (!found)
            for (const auto& l : lines_)
                if (accept(l)) found = l;
        return found;
    }
    std::optional<std::string> wait_contains(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        return wait_line([&](const std::string& l) { return l.find(text) != std::string::npos; }, timeout);
    }
    // How many lines hold `text`.
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Waits until at least `n` lines hold `text`.
    bool wait_count(const std::string& text, std::size_t n, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        const auto enough = [&] {
            std::size_t seen = 0;
            for (const auto& l : lines_) seen += l.find(text) != std::string::npos ? 1 : 0;
            return seen >= n;
        };
        cv_.wait_for(lock, timeout, [&] { return enough() || eof_; });
        return enough();
    }
    std::string all() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }
    // The exit status once the process ends by itself within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return std::nullopt;
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    std::optional<int> stop() {
        if (pid_ <= 0) return std::nullopt;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(100ms);
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    void read_lines(int fd) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const auto n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t pos;
            while ((pos = pending.find('\n')) != std::string::npos) {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, pos));
                pending.erase(0, pos + 1);
                cv_.notify_all();
            }
        }
        close(fd);
        std::lock_guard lock(mutex_);
        if (!pending.empty()) lines_.push_back(pending);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

// A window can vanish between listing and querying it (the ticker closing, say); Xlib's default handler
// would end the test process on the BadWindow that follows, so errors only fail the call that caused them.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

inline Display* open_display(const std::string& name) {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(name.c_str());
}

inline std::string find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const auto path = fs::path(dir) / name;
        if (fs::exists(path)) return path.string();
    }
    return {};
}

struct XWindowInfo {
    Window id = 0;
    std::string title;
    bool viewable = false;
    int width = 0, height = 0;
};

inline std::string window_title(Display* dpy, Window w) {
    Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

inline std::vector<XWindowInfo> top_windows(Display* dpy) {
    std::vector<XWindowInfo> out;
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs)) continue;
        out.push_back(
            {children[i], window_title(dpy, children[i]), attrs.map_state == IsViewable, attrs.width, attrs.height});
    }
    if (children) XFree(children);
    return out;
}

// Saves the whole screen as PNG; true when the area of `w` holds more than one colour (the page has painted).
inline bool save_screenshot(Display* dpy, const fs::path& file, Window w) {
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, root, &attrs);
    XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                              AllPlanes, ZPixmap);
    if (!image) return false;
    int wx = 0, wy = 0;
    Window child;
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, w, &wa);
    XTranslateCoordinates(dpy, w, root, 0, 0, &wx, &wy, &child);
    std::set<unsigned long> colours;
    for (int y = std::max(0, wy); y < std::min(attrs.height, wy + wa.height) && colours.size() < 2; y += 2)
        for (int x = std::max(0, wx); x < std::min(attrs.width, wx + wa.width) && colours.size() < 2; x += 2)
            colours.insert(XGetPixel(image, x, y));
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            guchar* dst = pixels + y * stride + x * 3;
            dst[0] = static_cast<guchar>((p & image->red_mask) >> 16);
            dst[1] = static_cast<guchar>((p & image->green_mask) >> 8);
            dst[2] = static_cast<guchar>(p & image->blue_mask);
        }
    }
    XDestroyImage(image);
    const bool ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return ok && colours.size() > 1;
}

// The window's pixels as X11 has them; empty when they cannot be read.
inline std::vector<unsigned long> window_image(Display* dpy, Window w) {
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, w, &wa)) return {};
    XImage* image =
        XGetImage(dpy, w, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<unsigned long> out;
    out.reserve(static_cast<std::size_t>(wa.width) * static_cast<std::size_t>(wa.height));
    for (int y = 0; y < wa.height; ++y)
        for (int x = 0; x < wa.width; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
}

inline std::size_t pixels_differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
}

// Fewer pixels than a view's change: a blinking caret.
constexpr std::size_t kCaretPixels = 300;

// Waits until the window's picture holds still: two looks 300 ms apart that differ in no more than a caret.
inline bool wait_still(Display* dpy, Window w, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto last = window_image(dpy, w);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(300ms);
        auto now = window_image(dpy, w);
        const bool still = !now.empty() && pixels_differing(last, now) <= kCaretPixels;
        last = std::move(now);
        if (still) return true;
    }
    return false;
}

// Waits until the window's picture differs from `before` by more than a caret, then until it holds still.
inline bool wait_changed(Display* dpy, Window w, const std::vector<unsigned long>& before,
                         std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pixels_differing(before, window_image(dpy, w)) <= kCaretPixels) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return wait_still(dpy, w, timeout);
}

// Starts Xvfb on a display it picks itself and returns the display name.
inline std::optional<std::string> start_xvfb(std::unique_ptr<Child>& xvfb, const fs::path& dir) {
    const auto bin = find_program("Xvfb");
    if (bin.empty()) return std::nullopt;
    for (int display = 140 + static_cast<int>(getpid() % 200); display < 400; display += 7) {
        const auto lock = fs::path("/tmp") / (".X" + std::to_string(display) + "-lock");
        if (fs::exists(lock)) continue;
        const auto name = ":" + std::to_string(display);
        xvfb = std::make_unique<Child>(
            std::vector<std::string>{bin, name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            std::vector<std::string>{"HOME=" + dir.string()}, true);
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(100ms);
            if (Display* dpy = XOpenDisplay(name.c_str())) {
                XCloseDisplay(dpy);
                return name;
            }
        }
        xvfb.reset();
    }
    return std::nullopt;
}

// A private display and session bus, and the environment the program runs in there.
struct Desktop {
    fs::path dir;
    std::unique_ptr<Child> xvfb;
    std::unique_ptr<Child> dbus;
    std::string display;
    std::string bus_address;
    std::vector<std::string> env;

    // Empty when something could not be started; `error` then says what.
    std::string error;

    explicit Desktop(const std::string& name) : dir(fs::path(TIDEWELL_BUILD_DIR) / name) {
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "runtime");
        fs::create_directories(dir / "no-apps");
        fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const auto shown = start_xvfb(xvfb, dir);
        if (!shown) {
            error = "Xvfb could not be started";
            return;
        }
        display = *shown;
        const auto dbus_bin = find_program("dbus-daemon");
        if (dbus_bin.empty()) {
            error = "no dbus-daemon";
            return;
        }
        dbus = std::make_unique<Child>(std::vector<std::string>{dbus_bin, "--session", "--nofork", "--print-address=1"},
                                       std::vector<std::string>{"HOME=" + dir.string()}, true);
        const auto address = dbus->wait_line([](const std::string& l) { return l.starts_with("unix:"); }, 10s);
        if (!address) {
            error = "the session bus did not start: " + dbus->all();
            return;
        }
        bus_address = *address;
        env = {
            "DISPLAY=" + display,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
            "HOME=" + (dir / "home").string(),
            "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
            "XDG_DATA_HOME=" + (dir / "home" / "data").string(),
            "XDG_CACHE_HOME=" + (dir / "home" / "cache").string(),
            "XDG_CONFIG_HOME=" + (dir / "home" / "config").string(),
            "XDG_DATA_DIRS=" + (dir / "no-apps").string(),       // no handler for outside addresses
            "GSETTINGS_SCHEMA_DIR=/usr/share/glib-2.0/schemas",  // GIO aborts a process that finds no schemas
            "TIDEWELL_LOG=debug",
            "PATH=/usr/bin:/bin",
            "LIBGL_ALWAYS_SOFTWARE=1",
            "ASAN_OPTIONS=detect_leaks=0",  // the GUI libraries keep caches to the end; their leaks are not ours
        };
        // The web views' accelerated mode, when the run asks for it.
        if (const char* gpu = std::getenv("TIDEWELL_GPU")) env.push_back(std::string("TIDEWELL_GPU=") + gpu);
    }
    ~Desktop() {
        if (dbus) dbus->stop();
        xvfb.reset();
    }
};

}  // namespace tw::smoke
