/*
 * Reads size and position requests from JSON and writes sizes, positions and monitors back out.
 * Both readers take the unit first and then two finite numbers, and give nothing if one of the
 * three is missing or malformed.
 */
#include "shell/geometry.hpp"

#include "util/json_reader.hpp"

namespace tw::shell {

namespace {
// True for logical units, false for physical. The object check also covers number(), which runs
// only after this has accepted the value.
std::optional<bool> unit_of(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find("type");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    if (*it == "Logical") return true;
    if (*it == "Physical") return false;
    return std::nullopt;
}
std::optional<double> number(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    return util::json_finite_number(*it);
}
}  // namespace

std::optional<SizeRequest> size_from_json(const Json& j) {
    const auto logical = unit_of(j);
    // Tests for presence, not value: {"type":"Physical","width":800,"height":600} holds false here
    // and becomes {false, 800, 600}.
    if (!logical) return std::nullopt;
    const auto w = number(j, "width");
    const auto h = number(j, "height");
    if (!w || !h) return std::nullopt;
    return SizeRequest{*logical, *w, *h};
}

std::optional<PositionRequest> position_from_json(const Json& j) {
    const auto logical = unit_of(j);
    if (!logical) return std::nullopt;
    const auto x = number(j, "x");
    const auto y = number(j, "y");
    if (!x || !y) return std::nullopt;
    return PositionRequest{*logical, *x, *y};
}

Json to_json(const PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json to_json(const PhysicalPosition& p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json to_json(const Monitor& m) {
    Json j;
    j["name"] = m.name;
    j["size"] = to_json(m.size);
    j["position"] = to_json(m.position);
    j["scaleFactor"] = m.scale_factor;
    return j;
}

}  // namespace tw::shell
