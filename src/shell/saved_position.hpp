#pragma once
// A window's remembered place: "x y" in the toolkit's screen coordinates, one line. The file is the program's own,
// but it is read back from disk, so reading accepts only that form.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

struct SavedPosition {
    int x = 0, y = 0;
    friend bool operator==(const SavedPosition&, const SavedPosition&) = default;
};

// Two decimal integers (a leading "-" allowed) within +-1,000,000, one blank between, an optional final line break.
std::optional<SavedPosition> parse_saved_position(std::string_view text);
std::string format_saved_position(SavedPosition position);

// The place kept on the monitor that holds it, else pulled onto `fallback`, with `margin` pixels of the window's
// top-left corner area on the monitor. Monitors in the same coordinates as the position.
struct Area {
    int x, y, width, height;
};
SavedPosition place_on_monitors(SavedPosition saved, const std::vector<Area>& monitors, int margin);

}  // namespace tw::shell
