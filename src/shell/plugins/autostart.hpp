#pragma once
// Launch at login: an XDG autostart entry <config home>/autostart/<identifier>.desktop whose Exec line starts the
// program with its launch arguments.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell::plugins {

// One argument quoted for an Exec key: double quotes when it holds a reserved character, backslash before '"',
// '`', '$' and '\\' inside them, '%' doubled. (The key file's own escapes are applied on top, see below.)
std::string quote_exec_argument(std::string_view arg);

// The whole Exec value as written to the file: the quoted program and arguments joined by blanks, then the
// string escapes of desktop entries ("\\\\", "\\n", "\\t", "\\r"). Fails for a program path the format cannot
// hold (an '=' in it, or text that is not UTF-8).
std::expected<std::string, std::string> exec_value(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args);

// The entry file's text.
std::expected<std::string, std::string> autostart_entry(std::string_view name, const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path autostart_dir();

class Autostart {
public:
    Autostart(std::string identifier, std::string name, std::filesystem::path program, std::vector<std::string> args);

    std::filesystem::path entry_path() const;
    std::expected<bool, std::string> is_enabled() const;
    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;

private:
    std::string identifier_;
    std::string name_;
    std::filesystem::path program_;
    std::vector<std::string> args_;
};

}  // namespace tw::shell::plugins
