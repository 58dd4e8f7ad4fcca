#pragma once
// Which window may call which of the shell's own commands ("plugin:{family}|{command}"), and the opener's URL scope.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::config {

// Where a call comes from: the application's own pages, or anything else.
enum class CallOrigin { local, remote };

struct CommandAccessEntry {
    std::string key;  // "plugin:window|set_size"
    CallOrigin context = CallOrigin::local;
    std::vector<std::string> windows;   // labels that may call it
    std::vector<std::string> webviews;  // always empty here
};

struct UrlScope {
    std::vector<std::string> allow;  // glob patterns, "*" matches any run of characters
    std::vector<std::string> deny;
    bool allows(std::string_view url) const;
};

class CommandAccessTable {
public:
    CommandAccessTable(std::vector<CommandAccessEntry> entries, UrlScope opener_scope);

    // Allowed when an entry exists for the key, the call is local and the label is listed.
    bool allows(std::string_view key, std::string_view window_label, CallOrigin origin = CallOrigin::local) const;
    const CommandAccessEntry* find(std::string_view key) const;
    std::size_t count_for(std::string_view window_label) const;
    const std::vector<CommandAccessEntry>& entries() const { return entries_; }
    const UrlScope& opener_scope() const { return opener_scope_; }

private:
    std::vector<CommandAccessEntry> entries_;  // sorted by key
    UrlScope opener_scope_;
};

// The resolved table of the two windows "main" and "ticker".
CommandAccessTable build_command_access_table();

// "Command {} not allowed by ACL", "Command {} not found", "Not allowed to open url {}".
std::string not_allowed_by_acl(std::string_view key);
std::string command_not_found(std::string_view name);
std::string not_allowed_to_open_url(std::string_view url);

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tw::config
