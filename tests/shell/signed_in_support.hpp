#pragma once
// What the smoke tests of a signed-in program share: the private bus, the backend's SQLite file read with the
// sqlite3 program, and the main window found, photographed and closed as a window manager would.
#include <cstdio>

#include "smoke_support.hpp"

namespace tw::smoke {

inline GDBusConnection* connect_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

inline bool has_owner(GDBusConnection* bus, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
}

inline bool wait_owner(GDBusConnection* bus, const char* name) {
    for (int i = 0; i < 150; ++i) {
        if (has_owner(bus, name)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A shell word for `s`.
inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The first column of the first row of a query on the backend's file ("" when none).
inline std::string sql_value(const std::filesystem::path& db, const std::string& query) {
    FILE* p = ::popen(("sqlite3 -batch " + quoted(db.string()) + " " + quoted(query) + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.substr(0, out.find('\n'));
}

inline bool wait_value(const std::filesystem::path& db, const std::string& query, const std::string& want,
                       std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (sql_value(db, query) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

inline std::optional<XWindowInfo> wait_main(Display* dpy) {
    for (int i = 0; i < 150; ++i) {
        for (const auto& w : top_windows(dpy))
            if (w.title == "Tidemark" && w.viewable) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// The page has started: it has asked for its stored session, and its view holds still.
inline bool wait_started(Child& app, Display* dpy, Window w) {
    return app.wait_contains("answered `plugin:secret|get` of window main", 30s) && wait_still(dpy, w);
}

// The page's command `command` answered with success, the answer holding `text`.
inline bool wait_answer(Child& app, const std::string& command, const std::string& text,
                        std::chrono::milliseconds timeout = 30s) {
    const std::string head = "answered `" + command + "` of window main: " + R"({"ok":true)";
    const auto accept = [&](const std::string& l) {
        const auto at = l.find(head);
        return at != std::string::npos && l.find(text, at + head.size()) != std::string::npos;
    };
    return app.wait_line(accept, timeout).has_value();
}

// A reply of the backend, through the program's proxy, that holds `text`.
inline bool wait_backend_answer(Child& app, const std::string& text) { return wait_answer(app, "auth_request", text); }

// Signed in, the page has read the cloud list (and saved its own rows there, when it had any and the cloud none),
// and shows the result.
inline bool wait_synced(Child& app, Display* dpy, Window w) {
    return wait_backend_answer(app, R"("body":{"codes":)") && wait_still(dpy, w);
}

// The page has the quote of `code` from the quote source and shows it.
inline bool wait_quoted(Child& app, Display* dpy, Window w, const std::string& code = "600519") {
    return wait_answer(app, "fetch_asset_quotes", '"' + code + '"') && wait_still(dpy, w);
}

inline void shoot(Display* dpy, const std::filesystem::path& file, Window w) {
    for (int i = 0; i < 20; ++i) {
        if (save_screenshot(dpy, file, w)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// Closes the window the way a window manager asks for it and waits for the program to end.
inline bool close_window(Display* dpy, Window w, Child& app) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &close);
    XFlush(dpy);
    return app.wait_exit(std::chrono::seconds(20)).has_value();
}

}  // namespace tw::smoke
