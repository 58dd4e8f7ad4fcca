#pragma once
// Which edge of a frameless window a point is on, for resizing it without a window frame.
namespace tw::shell {

enum class ResizeEdge { none, north_west, north, north_east, west, east, south_west, south, south_east };

inline constexpr double kResizeBorder = 5;  // logical pixels along each edge

// Point and size in the window's logical pixels; corners win over sides.
constexpr ResizeEdge resize_edge_at(double x, double y, double width, double height, double border = kResizeBorder) {
    if (x < 0 || y < 0 || x >= width || y >= height) return ResizeEdge::none;
    const bool west = x < border, east = x >= width - border;
    const bool north = y < border, south = y >= height - border;
    if (north && west) return ResizeEdge::north_west;
    if (north && east) return ResizeEdge::north_east;
    if (south && west) return ResizeEdge::south_west;
    if (south && east) return ResizeEdge::south_east;
    if (north) return ResizeEdge::north;
    if (south) return ResizeEdge::south;
    if (west) return ResizeEdge::west;
    if (east) return ResizeEdge::east;
    return ResizeEdge::none;
}

}  // namespace tw::shell
