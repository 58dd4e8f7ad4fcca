// A window's remembered place as read back from its file: either two integers in range that format back to the
// same text, or nothing; placing it on monitors always lands on one of them.
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "shell/saved_position.hpp"

TIDEWELL_FUZZ_TARGET(saved_position) {
    using namespace tw;
    const std::string_view input = fuzz::as_text(data, size);
    const auto parsed = shell::parse_saved_position(input);
    if (!parsed) return 0;
    fuzz::require(
        parsed->x >= -1'000'000 && parsed->x <= 1'000'000 && parsed->y >= -1'000'000 && parsed->y <= 1'000'000,
        "a parsed place is in range");
    fuzz::require(shell::parse_saved_position(shell::format_saved_position(*parsed)) == parsed,
                  "a place formats back to itself");
    const std::vector<shell::Area> monitors{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    const auto placed = shell::place_on_monitors(*parsed, monitors, 120);
    bool on_one = false;
    for (const auto& m : monitors)
        on_one = on_one || (placed.x >= m.x && placed.x <= m.x + m.width - 120 && placed.y >= m.y &&
                            placed.y <= m.y + m.height - 120);
    fuzz::require(on_one, "a placed window keeps its corner on a monitor");
    return 0;
}
