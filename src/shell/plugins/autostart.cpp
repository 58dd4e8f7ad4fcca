/*
 * Turns a program and its arguments into desktop-entry text and keeps it as a file in the
 * autostart folder, where the file's presence is the whole on/off state. Text passes two layers in
 * a fixed order: quote_exec_argument quotes each argument for the Exec key, then exec_value
 * escapes the joined line once for the file format. An Autostart object holds only its inputs;
 * path and text are worked out when a method runs, so they follow the environment of that moment.
 */
#include "shell/plugins/autostart.hpp"

#include <cstdlib>
#include <system_error>

#include "shell/plugins/atomic_file.hpp"
#include "util/text.hpp"

namespace tw::shell::plugins {

namespace fs = std::filesystem;

namespace {

// A character from this set forces double quotes. '%' is not in it because doubling alone is
// enough: 50% becomes 50%% without quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The string-value escapes of a desktop entry.
std::string escape_value(std::string_view v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool is_utf8(std::string_view s) { return util::sanitize_utf8(s) == s; }

}  // namespace

// An empty argument is quoted as well, or it would vanish between two blanks. Example: a b$
// becomes "a b\$" here, and the escape pass in exec_value then writes it as "a b\\$".
std::string quote_exec_argument(std::string_view arg) {
    std::string body;
    for (char c : arg) {
        if (c == '%') {
            body += "%%";
        } else {
            body += c;
        }
    }
    if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) return body;
    std::string out = "\"";
    for (char c : body) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::expected<std::string, std::string> exec_value(const fs::path& program, const std::vector<std::string>& args) {
    const std::string p = program.string();
    if (p.find('=') != std::string::npos) {
        return std::unexpected("launch at login: the program path contains '=', which an autostart entry cannot hold");
    }
    if (!is_utf8(p)) return std::unexpected("launch at login: the program path is not UTF-8 text");
    std::string exec = quote_exec_argument(p);
    for (const auto& a : args) {
        exec += ' ';
        exec += quote_exec_argument(a);
    }
    return escape_value(exec);
}

std::expected<std::string, std::string> autostart_entry(std::string_view name, const fs::path& program,
                                                        const std::vector<std::string>& args) {
    auto exec = exec_value(program, args);
    if (!exec) return std::unexpected(exec.error());
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.0\n";
    // Escaping keeps a line break in the name from starting a new key. The Exec value arrives
    // already escaped and must not pass through escape_value again.
    out += "Name=" + escape_value(name) + "\n";
    out += "Exec=" + *exec + "\n";
    out += "Terminal=false\n";
    out += "X-GNOME-Autostart-enabled=true\n";
    return out;
}

fs::path autostart_dir() {
    // A relative XDG_CONFIG_HOME is ignored: with the value conf the folder comes from HOME, and
    // without HOME from the temporary directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "autostart";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "autostart";
    return fs::temp_directory_path() / "autostart";
}

Autostart::Autostart(std::string identifier, std::string name, fs::path program, std::vector<std::string> args)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

fs::path Autostart::entry_path() const { return autostart_dir() / (identifier_ + ".desktop"); }

std::expected<bool, std::string> Autostart::is_enabled() const {
    std::error_code ec;
    bool exists = fs::is_regular_file(entry_path(), ec);
    // A missing entry means disabled, not an error.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return std::unexpected("launch at login: cannot read " + entry_path().string() + ": " + ec.message());
    }
    return exists;
}

std::expected<void, std::string> Autostart::enable() const {
    auto text = autostart_entry(name_, program_, args_);
    if (!text) return std::unexpected(text.error());
    if (auto w = write_file_atomically(entry_path(), *text); !w)
        return std::unexpected("launch at login: " + w.error());
    return {};
}

std::expected<void, std::string> Autostart::disable() const {
    std::error_code ec;
    // remove reports no error for a missing file, so disabling twice succeeds.
    fs::remove(entry_path(), ec);
    if (ec) return std::unexpected("launch at login: cannot remove " + entry_path().string() + ": " + ec.message());
    return {};
}

}  // namespace tw::shell::plugins
