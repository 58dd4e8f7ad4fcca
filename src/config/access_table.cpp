/*
 * Decides which window may call which built-in shell command and which URLs may be opened. A
 * static list of command families is flattened into one entry per command, each with its key and
 * the window labels granted, and the table sorts these entries once so that lookups can use binary
 * search. A call passes only if its key is found, its origin equals the entry's and its window
 * label is listed; whatever is not listed is refused. URLs go through a separate scope of wildcard
 * patterns in which a deny match beats an allow match.
 */
#include "config/access_table.hpp"

#include <algorithm>
#include <array>
#include "util/fmt.hpp"
#include <initializer_list>

namespace tw::config {

namespace {

// One row of grants. A family may fill several rows when its commands differ in the ticker flag,
// as "window" does. The rows must not repeat a command, because each listing becomes an entry of
// its own.
struct Family {
    std::string_view family;
    bool ticker;  // main may call every entry of the table; the ticker only some
    std::initializer_list<std::string_view> commands;
};

// The resolved grants of both windows. "main": the core defaults, the window change permissions, the defaults of
// the five plugins and the secret store. "ticker": the core defaults and the window change permissions except those
// for the main window alone.
const std::array<Family, 17> kFamilies{{
    {"window",
     true,
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
    {"window", true, {"close", "hide", "set_always_on_top", "set_position", "set_size", "show", "start_dragging"}},
    {"window", false, {"center", "minimize", "set_decorations", "set_focus"}},
    {"app",
     true,
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    {"event", true, {"emit", "emit_to", "listen", "unlisten"}},
    {"image", true, {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     true,
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     true,
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", true, {"close"}},
    {"tray",
     true,
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", true, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"autostart", false, {"enable", "disable", "is_enabled"}},
    {"notification",
     false,
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", false, {"open_url", "reveal_item_in_dir"}},
    {"process", false, {"exit", "restart"}},
    {"updater", false, {"check", "download", "download_and_install", "install"}},
    {"secret", false, {"get", "set", "delete"}},
}};

}  // namespace

// The whole text has to match, not just a part of it, and letters are compared case-sensitively.
// Example: "a*bc" against "abbc" first lets the star match nothing, fails at the second b, then
// lets the star take one b and succeeds.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with single-star backtracking.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers this star and first tries it as an empty match. A later star replaces an
            // earlier one, which is enough: the part before it has already matched as early as
            // possible, leaving the most text for the rest.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star swallows one more character and the pattern resumes
            // right behind it. mark only moves forward, so the loop ends.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so leftover pattern characters other than stars mean no match. A
    // trailing star may match nothing, so "tel:*" accepts "tel:".
    return p == pattern.size();
}

// Deny patterns are tried first and settle the matter. With an empty allow list every URL is
// refused.
bool UrlScope::allows(std::string_view url) const {
    for (const auto& d : deny)
        if (glob_match(d, url)) return false;
    return std::ranges::any_of(allow, [&](const std::string& a) { return glob_match(a, url); });
}

CommandAccessTable::CommandAccessTable(std::vector<CommandAccessEntry> entries, UrlScope opener_scope)
    : entries_(std::move(entries)), opener_scope_(std::move(opener_scope)) {
    // find relies on this order, so entries_ must not be changed after construction without
    // sorting again.
    std::ranges::sort(entries_, {}, &CommandAccessEntry::key);
}

// Returns a pointer into entries_, or null for an unknown key; it is valid only as long as the
// table keeps its entries.
const CommandAccessEntry* CommandAccessTable::find(std::string_view key) const {
    const auto it = std::ranges::lower_bound(entries_, key, {},
                                             [](const CommandAccessEntry& e) -> std::string_view { return e.key; });
    // lower_bound yields the first key not less than the wanted one, which may be a different key
    // or the end, hence both checks.
    return it != entries_.end() && it->key == key ? &*it : nullptr;
}

// The label must match exactly, and the webviews list plays no part in the decision.
bool CommandAccessTable::allows(std::string_view key, std::string_view window_label, CallOrigin origin) const {
    const auto* entry = find(key);
    if (!entry || entry->context != origin) return false;
    return std::ranges::find(entry->windows, window_label) != entry->windows.end();
}

// Counts entries, not distinct keys.
std::size_t CommandAccessTable::count_for(std::string_view window_label) const {
    return static_cast<std::size_t>(std::ranges::count_if(entries_, [&](const CommandAccessEntry& e) {
        return std::ranges::find(e.windows, window_label) != e.windows.end();
    }));
}

// A row {"window", true, {"close"}} becomes the key "plugin:window|close" for "main" and "ticker";
// with false it would be for "main" alone. The context keeps its default, local, so remote calls
// fail for every entry built here.
CommandAccessTable build_command_access_table() {
    std::vector<CommandAccessEntry> entries;
    auto add = [&](std::string_view family, std::string_view command, bool ticker) {
        CommandAccessEntry e;
        e.key = tw::util::fmt("plugin:{}|{}", family, command);
        e.windows = ticker ? std::vector<std::string>{"main", "ticker"} : std::vector<std::string>{"main"};
        entries.push_back(std::move(e));
    };
    for (const auto& f : kFamilies)
        for (auto c : f.commands) add(f.family, c, f.ticker);
    UrlScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
    return CommandAccessTable(std::move(entries), std::move(scope));
}

std::string not_allowed_by_acl(std::string_view key) { return tw::util::fmt("Command {} not allowed by ACL", key); }
std::string command_not_found(std::string_view name) { return tw::util::fmt("Command {} not found", name); }
std::string not_allowed_to_open_url(std::string_view url) { return tw::util::fmt("Not allowed to open url {}", url); }

}  // namespace tw::config
