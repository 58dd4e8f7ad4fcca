/*
 * Turns a window position into its one-line text and back, and pulls a remembered position onto a
 * monitor that exists. read_int takes one number off the front of the view, so parsing steps
 * through the text and succeeds only when nothing is left over.
 */
#include "shell/saved_position.hpp"

#include <algorithm>
#include <charconv>

#include "util/fmt.hpp"

namespace tw::shell {

namespace {

constexpr int kLimit = 1'000'000;

bool read_int(std::string_view& text, int& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin == end || !(*begin == '-' || (*begin >= '0' && *begin <= '9'))) return false;
    const auto [next, ec] = std::from_chars(begin, end, out);
    if (ec != std::errc{} || out < -kLimit || out > kLimit) return false;
    text.remove_prefix(static_cast<std::size_t>(next - begin));
    return true;
}

}  // namespace

std::optional<SavedPosition> parse_saved_position(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    SavedPosition p;
    if (!read_int(text, p.x) || !text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    if (!read_int(text, p.y) || !text.empty()) return std::nullopt;
    return p;
}

std::string format_saved_position(SavedPosition position) { return tw::util::fmt("{} {}\n", position.x, position.y); }

SavedPosition place_on_monitors(SavedPosition saved, const std::vector<Area>& monitors, int margin) {
    if (monitors.empty()) return saved;
    const auto holds = [&](const Area& m) {
        return saved.x >= m.x && saved.x < m.x + m.width && saved.y >= m.y && saved.y < m.y + m.height;
    };
    const auto it = std::ranges::find_if(monitors, holds);
    const Area& m = it != monitors.end() ? *it : monitors.front();
    // On a monitor at x 0, 1920 wide, with margin 100, a saved x of 1900 becomes 1820. The inner
    // max covers a margin larger than the monitor: std::clamp is undefined when its upper bound is
    // below its lower.
    return {std::clamp(saved.x, m.x, std::max(m.x, m.x + m.width - margin)),
            std::clamp(saved.y, m.y, std::max(m.y, m.y + m.height - margin))};
}

}  // namespace tw::shell
