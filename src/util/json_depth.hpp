#pragma once
// The nesting limit of every JSON text the program reads. The check is one pass over the bytes (strings skipped,
// no recursion), made before the text is parsed, so no deeper value is ever built, copied or written.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::util {

inline constexpr std::size_t kMaxJsonDepth = 512;

struct JsonDepthExcess {
    // The object keys leading to the level that passes the limit, outermost first (an array level adds none).
    std::vector<std::string> keys;
};

// Nothing when arrays and objects nest at most max_depth levels; the text need not be valid JSON.
std::optional<JsonDepthExcess> find_json_depth_excess(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

inline bool json_too_deep(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
    return find_json_depth_excess(text, max_depth).has_value();
}

// "nested deeper than 512 levels"
std::string json_depth_reason();

}  // namespace tw::util
