#pragma once
// Sizes and positions of windows, and the monitor a window is on.
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tw::shell {

struct LogicalSize {
    double width = 0, height = 0;
};
struct PhysicalSize {
    double width = 0, height = 0;
};
struct LogicalPosition {
    double x = 0, y = 0;
};
struct PhysicalPosition {
    double x = 0, y = 0;
};

struct Monitor {
    std::string name;
    PhysicalSize size;
    PhysicalPosition position;
    double scale_factor = 1.0;
};

// Sizes and positions travel as {"type": "Logical"|"Physical", "width"/"height" or "x"/"y"}.
struct SizeRequest {
    bool logical = true;
    double width = 0, height = 0;
};
struct PositionRequest {
    bool logical = true;
    double x = 0, y = 0;
};

std::optional<SizeRequest> size_from_json(const Json& j);
std::optional<PositionRequest> position_from_json(const Json& j);
Json to_json(const Monitor& m);
Json to_json(const PhysicalSize& s);
Json to_json(const PhysicalPosition& p);

}  // namespace tw::shell
