/*
 * Measures nesting by scanning the bytes with one entry per open bracket, building no value on the
 * way. Each object entry remembers its latest key, and these keys become the reported path when
 * one more bracket would pass the limit.
 */
#include "util/json_depth.hpp"

#include <algorithm>

#include "util/json.hpp"

namespace tw::util {
namespace {

// A key's text as written (escapes included) made into the key it names; the raw text when it does not parse.
std::string key_text(std::string_view raw) {
    const std::string quoted = "\"" + std::string(raw) + "\"";
    Json parsed = Json::parse(quoted, nullptr, false);
    if (parsed.is_string()) return parsed.get<std::string>();
    return std::string(raw);
}

struct Level {
    bool object = false;
    bool expect_key = false;  // in an object, the next string is a key
    std::string_view key;
};

}  // namespace

std::optional<JsonDepthExcess> find_json_depth_excess(std::string_view text, std::size_t max_depth) {
    std::vector<Level> levels;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = ++i;
            while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            // Only the first string after a brace or comma is a key; a string value must not
            // overwrite it.
            if (!levels.empty() && levels.back().object && levels.back().expect_key) {
                // A backslash as the last byte carries i one past the end, hence the min.
                levels.back().key = text.substr(start, std::min(i, n) - start);
                levels.back().expect_key = false;
            }
            ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            // Tested before the push: with a limit of 2, "[[" passes and a third "[" is reported.
            if (levels.size() >= max_depth) {
                JsonDepthExcess excess;
                for (const Level& level : levels)
                    if (level.object) excess.keys.push_back(key_text(level.key));
                return excess;
            }
            levels.push_back(Level{c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            // A stray closing bracket is ignored, since the text may be invalid.
            if (!levels.empty()) levels.pop_back();
        } else if (c == ',') {
            if (!levels.empty() && levels.back().object) levels.back().expect_key = true;
        }
        ++i;
    }
    return std::nullopt;
}

std::string json_depth_reason() { return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

}  // namespace tw::util
